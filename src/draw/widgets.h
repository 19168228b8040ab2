// The overlay's themed pieces, built from the shapes of canvas.h and the text of text.h: key caps,
// pills, the mouse glyph, the PlayStation face symbols, the success and warning badges, the panel
// background and the controller silhouette.
//
// Every size is given in design units and multiplied by the scale s; a scale of 0 or less counts
// as 1. Positions are in pixels (already scaled).
#pragma once

#include <string_view>

#include "draw/canvas.h"
#include "draw/text.h"

namespace draw {

// Where an item goes relative to x: centred on it, its right edge at it, or its left edge at it.
enum class Align { kCentre = 0, kRight = 1, kLeft = 2 };

// The left edge of an item of the given width placed at x.
double alignedLeft(Align align, double x, double width);

// The width of a key cap: max(text width + 9s, 16s).
double keycapWidth(const Face& face, std::string_view label, double s);
// A key cap 15s high with its vertical centre at cy, placed at x by align; returns its width.
double keycap(Canvas& cv, const Face& face, std::string_view label, Align align, double x, double cy, double s);
// A pill 18s high from x, top y, shaded from a to the packed colour b; returns its width
// (text width + 16s).
double pill(Canvas& cv, const Face& face, std::string_view label, Color a, double x, double y, double s,
            std::uint32_t b);

// Which part of the mouse glyph is highlighted.
enum class MousePart { kNone = 0, kLeft = 1, kRight = 2, kWheel = 3, kSide = 4 };
// A mouse 10s wide and 15s high at left x, top y.
void mouseGlyph(Canvas& cv, MousePart part, Color highlight, double x, double y, double s);

// A PlayStation face symbol: "circle", "square", "triangle" or "cross"; any other name draws
// nothing. g is its size and k its stroke (the line drawn is 1.7k wide).
void faceSymbolC(Canvas& cv, std::string_view symbol, Color c, double cx, double cy, double g, double k);

// The green success badge with a tick, radius r.
void checkMark(Canvas& cv, double cx, double cy, double r, double s);
// The amber warning badge with an exclamation mark, radius r.
void bang(Canvas& cv, double cx, double cy, double r, double s);
// The panel background: gradient rim, dark body, top highlight and a soft pink spot.
void vicePanel(Canvas& cv, double x, double y, double w, double h, double r, double s);
// The controller silhouette centred at (cx, cy), evaluated at every pixel of the canvas.
void controllerVice(Canvas& cv, double cx, double cy, double s);

}  // namespace draw
