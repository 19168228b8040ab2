#include "draw/widgets.h"

#include <algorithm>
#include <cmath>

namespace draw {

namespace {

double scaleOf(double s) { return s > 0 ? s : 1; }

constexpr Color kCapTop{52, 26, 82, 245};
constexpr Color kPillText{18, 5, 26, 255};
constexpr Color kTickDark{10, 30, 22, 255};
constexpr Color kBangDark{40, 16, 4, 255};
constexpr Color kWhite{255, 255, 255, 255};

// Signed distance to a rounded box given by its centre, half size and corner radius.
double roundBox(double px, double py, double cx, double cy, double hw, double hh, double r) {
  double qx = std::abs(px - cx) - hw + r;
  double qy = std::abs(py - cy) - hh + r;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// Signed distance to a capsule from (ax, ay) to (bx, by) of radius r.
double capsule(double px, double py, double ax, double ay, double bx, double by, double r) {
  double pax = px - ax, pay = py - ay, bax = bx - ax, bay = by - ay;
  double t = std::clamp((pax * bax + pay * bay) / (bax * bax + bay * bay), 0.0, 1.0);
  return std::hypot(pax - bax * t, pay - bay * t) - r;
}

// Polynomial smooth minimum.
double smin(double a, double b, double k) {
  double h = std::max(k - std::abs(a - b), 0.0) / k;
  return std::min(a, b) - k * h * h / 4;
}

}  // namespace

double alignedLeft(Align align, double x, double width) {
  switch (align) {
    case Align::kRight: return x - width;
    case Align::kLeft: return x;
    case Align::kCentre: break;
  }
  return x - width / 2;
}

double keycapWidth(const Face& face, std::string_view label, double s) {
  s = scaleOf(s);
  return std::max(textWidth(face, label) + 9 * s, 16 * s);
}

double keycap(Canvas& cv, const Face& face, std::string_view label, Align align, double x, double cy, double s) {
  s = scaleOf(s);
  double tw = textWidth(face, label);
  double k = std::max(tw + 9 * s, 16 * s);
  double left = alignedLeft(align, x, k);
  double h = 15 * s, top = cy - 7.5 * s;
  roundRectF(cv, kCapShadow, left, top + 1.6 * s, k, h, 4.5 * s);
  roundRectF(cv, kCapEdge, left, top, k, h, 4.5 * s);
  roundRectGrad(cv, kCapTop, kCapFace, left + s, top + s, k - 2 * s, h - 2 * s, 3.6 * s, true);
  text(cv, face, label, int(std::trunc(left + (k - tw) / 2)), int(std::trunc(cy + 3.6 * s)), pack(kTextBright));
  return k;
}

double pill(Canvas& cv, const Face& face, std::string_view label, Color a, double x, double y, double s,
            std::uint32_t b) {
  s = scaleOf(s);
  double p = textWidth(face, label) + 16 * s;
  double h = 18 * s, r = 9 * s;
  glowRect(cv, a.withAlpha(70), x, y, p, h, r, 7 * s);
  roundRectGrad(cv, a, unpack(b), x, y, p, h, r, false);
  text(cv, face, label, int(std::trunc(x + 8 * s)), int(std::trunc(y + 13.2 * s)), pack(kPillText));
  return p;
}

void mouseGlyph(Canvas& cv, MousePart part, Color highlight, double x, double y, double s) {
  s = scaleOf(s);
  double w = 10 * s, h = 15 * s;
  roundRectF(cv, kCapShadow, x, y + 1.4 * s, w, h, 5 * s);
  roundRectF(cv, kCapEdge, x, y, w, h, 5 * s);
  roundRectF(cv, kCapFace, x + 1.1 * s, y + 1.1 * s, 7.8 * s, 12.8 * s, 4 * s);
  double mx = x + 5 * s;
  switch (part) {
    case MousePart::kLeft: roundRectF(cv, highlight, x + 1.6 * s, y + 1.6 * s, 3 * s, 5.5 * s, 2.5 * s); break;
    case MousePart::kRight: roundRectF(cv, highlight, mx + 0.4 * s, y + 1.6 * s, 3 * s, 5.5 * s, 2.5 * s); break;
    case MousePart::kWheel: roundRectF(cv, highlight, mx - 1 * s, y + 2 * s, 2 * s, 4 * s, 1 * s); break;
    case MousePart::kSide: roundRectF(cv, highlight, x - 1.2 * s, y + 6 * s, 2 * s, 4 * s, 1 * s); break;
    case MousePart::kNone: break;
  }
  if (part != MousePart::kWheel) line(cv, kCapEdge, mx, y + 1.5 * s, mx, y + 6.5 * s, 0.8 * s);
}

void faceSymbolC(Canvas& cv, std::string_view symbol, Color c, double cx, double cy, double g, double k) {
  double w = 1.7 * k, q = 0.75 * g;
  if (symbol == "circle") {
    ring(cv, c, cx, cy, 0.85 * g, w);
  } else if (symbol == "square") {
    line(cv, c, cx - q, cy - q, cx + q, cy - q, w);
    line(cv, c, cx + q, cy - q, cx + q, cy + q, w);
    line(cv, c, cx + q, cy + q, cx - q, cy + q, w);
    line(cv, c, cx - q, cy + q, cx - q, cy - q, w);
  } else if (symbol == "triangle") {
    tri(cv, c, cx, cy - g, cx - 0.95 * g, cy + 0.7 * g, cx + 0.95 * g, cy + 0.7 * g, w);
  } else if (symbol == "cross") {
    line(cv, c, cx - q, cy - q, cx + q, cy + q, w);
    line(cv, c, cx + q, cy - q, cx - q, cy + q, w);
  }
}

void checkMark(Canvas& cv, double cx, double cy, double r, double s) {
  s = scaleOf(s);
  glowDisc(cv, kOkGreen.withAlpha(70), cx, cy, r, 0.9 * r);
  disc(cv, kOkGreen, cx, cy, r);
  double w = 2.6 * s;
  line(cv, kTickDark, cx - 0.45 * r, cy, cx - 0.1 * r, cy + 0.38 * r, w);
  line(cv, kTickDark, cx - 0.1 * r, cy + 0.38 * r, cx + 0.5 * r, cy - 0.35 * r, w);
}

void bang(Canvas& cv, double cx, double cy, double r, double s) {
  s = scaleOf(s);
  glowDisc(cv, kWarnAmber.withAlpha(70), cx, cy, r, 0.9 * r);
  disc(cv, kWarnAmber, cx, cy, r);
  line(cv, kBangDark, cx, cy - 0.5 * r, cx, cy + 0.12 * r, 2.8 * s);
  disc(cv, kBangDark, cx, cy + 0.45 * r, 1.7 * s);
}

void vicePanel(Canvas& cv, double x, double y, double w, double h, double r, double s) {
  s = scaleOf(s);
  roundRectGrad(cv, kNeonPink.withAlpha(200), kSunsetOrange.withAlpha(170), x, y, w, h, r, false);
  double in = 1.4 * s;
  roundRectGrad(cv, Color{36, 18, 60, 228}, Color{14, 8, 26, 222}, x + in, y + in, w - 2 * in, h - 2 * in, r - in,
                true);
  roundRectGrad(cv, kWhite.withAlpha(0), kWhite.withAlpha(60), x + r, y + in, w - 2 * r, 1.2 * s, 0.6 * s, false);
  glowDisc(cv, kNeonPink.withAlpha(18), x + 0.85 * w, y + 0.05 * h, 0, 0.7 * h);
}

void controllerVice(Canvas& cv, double cx, double cy, double s) {
  s = scaleOf(s);
  const double k = 14 * s, reach = 9 * s;
  const Color glow{255, 61, 132, 46};
  const Color fillTop{214, 186, 255, 58}, fillBottom{255, 110, 180, 44};
  const Color edgeTop{255, 225, 245, 205}, edgeBottom{255, 140, 200, 150};
  // Only pixels near the silhouette can be touched: the union of the body and the grips spans
  // 87s either side of cx and from 34s above to 55s below cy; the smooth minimum brings the
  // distance at most k/4 lower, and nothing is drawn farther than `reach` out.
  const double margin = reach + k / 4 + 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - 87 * s - margin)));
  const int x1 = std::min(cv.width(), static_cast<int>(std::ceil(cx + 87 * s + margin)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - 34 * s - margin)));
  const int y1 = std::min(cv.height(), static_cast<int>(std::ceil(cy + 55 * s + margin)));
  for (int y = y0; y < y1; ++y) {
    double py = y + 0.5;
    double t = (py - (cy - 40 * s)) / (96 * s);
    Color fill = lerpC(fillTop, fillBottom, t);
    Color edge = lerpC(edgeTop, edgeBottom, t);
    for (int x = x0; x < x1; ++x) {
      double px = x + 0.5;
      // Body: the box from (cx - 72s, cy - 34s), 144s by 44s, corner radius 20s.
      double body = roundBox(px, py, cx, cy - 12 * s, 72 * s, 22 * s, 20 * s);
      double left = capsule(px, py, cx - 56 * s, cy - 4 * s, cx - 70 * s, cy + 38 * s, 17 * s);
      double right = capsule(px, py, cx + 56 * s, cy - 4 * s, cx + 70 * s, cy + 38 * s, 17 * s);
      double d = smin(smin(body, left, k), right, k);
      if (d > reach) continue;
      if (d > 0) {
        double f = 1 - d / reach;
        blend(cv, x, y, glow, f * f);
      }
      blend(cv, x, y, fill, 0.5 - d);
      blend(cv, x, y, edge, 0.65 * s - std::abs(d) + 0.5);
    }
  }
}

}  // namespace draw
