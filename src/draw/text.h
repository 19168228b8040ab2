// Text on canvases: FreeType faces of the two embedded fonts (DejaVu Sans regular and bold),
// measuring, drawing and word wrapping, the cached face sets of the three overlay windows, and the
// one drawing lock.
//
// Faces are created with full hinting at 72 dots per inch, so a face's pixel size is its point
// size times the scale. Every width here is the text's advance measured in 26.6 fixed point and
// rounded up to whole pixels.
//
// Threads: a Face is not synchronised. The overlay windows render on different threads and share
// the cached face sets, so every render holds drawLock() for its whole length, and the face set
// functions below may be called only with it held.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "draw/canvas.h"

namespace draw {

enum class Font { kRegular, kBold };

class Face {
 public:
  // A face of the embedded font at points * scale pixels; a scale of 0 or less counts as 1.
  static marvane::Result<Face> open(Font font, double points, double scale);

  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  ~Face();

  // Ascent and descent (both positive) rounded up to whole pixels.
  int ascent() const;
  int descent() const;
  // Whether the font maps this code point to a glyph of its own.
  bool hasGlyph(char32_t codePoint) const;

  struct Impl;

 private:
  explicit Face(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend int textWidth(const Face&, std::string_view);
  friend void text(Canvas&, const Face&, std::string_view, int, int, std::uint32_t);
};

// The advance width of a UTF-8 string in whole pixels (invalid bytes count as U+FFFD).
int textWidth(const Face& face, std::string_view s);

// Draws s with its pen starting at (x, baseline y) in the packed colour (see pack()). Nothing is
// drawn for an empty string or a colour of alpha 0.
void text(Canvas& cv, const Face& face, std::string_view s, int x, int y, std::uint32_t color);

// Splits s into lines no wider than maxWidth where possible: words (separated by runs of white
// space) joined by single spaces; a word wider than maxWidth stands alone on its line, unbroken.
// An empty or all-blank string gives no lines.
std::vector<std::string> wrapText(const Face& face, std::string_view s, double maxWidth);

// The one lock around all drawing into overlay canvases and the shared face sets.
std::mutex& drawLock();

// The face sets of the three overlay windows, each built for one scale and rebuilt only when a
// different scale is asked for. Call with drawLock() held; the reference stays valid until the
// next call for the same set. Null when the embedded fonts cannot be read.
struct OverlayFaces {
  double scale = 0;
  Face pill;    // bold 12: situation pill
  Face cap;     // bold 9.5: key cap labels
  Face small;   // bold 8: button names, corner hint
};
struct MenuFaces {
  double scale = 0;
  Face title;   // bold 15
  Face list;    // bold 11.5: list names, arrows
  Face small;   // bold 9: small labels, key caps
  Face body;    // regular 9.5
};
struct NoticeFaces {
  double scale = 0;
  Face title;   // bold 15
  Face tip;     // bold 11.5
  Face small;   // bold 9: tag pill, key cap of the button
  Face body;    // regular 9.5
  Face keys;    // bold 11.5: key rows
};
const OverlayFaces* faces(double scale);
const MenuFaces* menuFaces(double scale);
const NoticeFaces* noticeFaces(double scale);

}  // namespace draw
