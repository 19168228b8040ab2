#include "draw/canvas.h"

#include <vector>

#include <algorithm>
#include <cmath>

namespace draw {

namespace {

// A half-open span of pixel indices [begin, end), already cut to [0, limit). The bounds of a shape
// come in as reals (possibly huge or not a number); they are cut before any conversion to int.
struct Span {
  int begin = 0;
  int end = 0;
};

Span cut(double first, double endExclusive, int limit) {
  if (!(first < endExclusive)) return {};  // also catches NaN
  double b = std::clamp(first, 0.0, double(limit));
  double e = std::clamp(endExclusive, 0.0, double(limit));
  return Span{int(b), int(e)};
}

// trunc(lo) .. trunc(hi) inclusive.
Span inclusive(double lo, double hi, int limit) { return cut(std::trunc(lo), std::trunc(hi) + 1, limit); }
// trunc(lo) up to but excluding ceil(hi).
Span halfOpen(double lo, double hi, int limit) { return cut(std::trunc(lo), std::ceil(hi), limit); }

// Distance from the rectangle shrunk by r on every side: hypot(dx, dy) outside it, and minus the
// depth inside it. Subtracting r gives the signed distance to the rounded rectangle's edge.
// The depth matters only for corner radii below 0.5: with larger ones a centre inside the shrunk
// rectangle is covered fully anyway, but without it a square-cornered rectangle (r = 0) would paint
// its whole interior at half coverage.
double cornerDistance(double px, double py, double x, double y, double w, double h, double r) {
  double dx = std::max({x + r - px, px - (x + w - r), 0.0});
  double dy = std::max({y + r - py, py - (y + h - r), 0.0});
  if (dx > 0 || dy > 0) return std::hypot(dx, dy);
  return -std::max(0.0, std::min({px - (x + r), (x + w - r) - px, py - (y + r), (y + h - r) - py}));
}

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(std::size_t(width_) * std::size_t(height_) * 4, 0) {}

void Canvas::clear() { std::fill(pixels_.begin(), pixels_.end(), std::uint8_t(0)); }

Color lerpC(Color a, Color b, double t) {
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](std::uint8_t u, std::uint8_t v) { return std::uint8_t(std::trunc(u + (double(v) - u) * t)); };
  return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

void disc(Canvas& cv, Color c, double cx, double cy, double r) {
  Span ys = inclusive(cy - r - 1, cy + r + 1, cv.height());
  Span xs = inclusive(cx - r - 1, cx + r + 1, cv.width());
  for (int y = ys.begin; y < ys.end; ++y)
    for (int x = xs.begin; x < xs.end; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      blend(cv, x, y, c, r - d + 0.5);
    }
}

void ring(Canvas& cv, Color c, double cx, double cy, double r, double w) {
  double reach = r + w + 1;
  Span ys = inclusive(cy - reach, cy + reach, cv.height());
  Span xs = inclusive(cx - reach, cx + reach, cv.width());
  for (int y = ys.begin; y < ys.end; ++y)
    for (int x = xs.begin; x < xs.end; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      blend(cv, x, y, c, 0.5 * w - std::abs(d - r) + 0.5);
    }
}

void roundRectF(Canvas& cv, Color c, double x, double y, double w, double h, double r) {
  if (c.a == 0) return;
  Span ys = halfOpen(y, y + h, cv.height());
  Span xs = halfOpen(x, x + w, cv.width());
  for (int py = ys.begin; py < ys.end; ++py)
    for (int px = xs.begin; px < xs.end; ++px)
      blend(cv, px, py, c, r - cornerDistance(px + 0.5, py + 0.5, x, y, w, h, r) + 0.5);
}

void roundRectGrad(Canvas& cv, Color a, Color b, double x, double y, double w, double h, double r, bool vertical) {
  Span ys = halfOpen(y, y + h, cv.height());
  Span xs = halfOpen(x, x + w, cv.width());
  // The colour depends on the column (or the row) alone: computed once per column.
  std::vector<Color> columns;
  if (!vertical && xs.end > xs.begin) {
    columns.reserve(static_cast<size_t>(xs.end - xs.begin));
    for (int px = xs.begin; px < xs.end; ++px) columns.push_back(lerpC(a, b, w != 0 ? (px + 0.5 - x) / w : 0));
  }
  for (int py = ys.begin; py < ys.end; ++py) {
    const double cy = py + 0.5;
    // A zero extent has no gradient: the start colour.
    const Color rowColour = vertical ? lerpC(a, b, h != 0 ? (cy - y) / h : 0) : a;
    for (int px = xs.begin; px < xs.end; ++px) {
      double e = cornerDistance(px + 0.5, cy, x, y, w, h, r) - r;
      if (e > 0.5) continue;
      blend(cv, px, py, vertical ? rowColour : columns[static_cast<size_t>(px - xs.begin)], 0.5 - e);
    }
  }
}

void glowRect(Canvas& cv, Color c, double x, double y, double w, double h, double r, double m) {
  Span ys = halfOpen(y - m, y + h + m, cv.height());
  Span xs = halfOpen(x - m, x + w + m, cv.width());
  for (int py = ys.begin; py < ys.end; ++py)
    for (int px = xs.begin; px < xs.end; ++px) {
      double e = cornerDistance(px + 0.5, py + 0.5, x, y, w, h, r) - r;
      if (e > 0 && e <= m) {
        double f = 1 - e / m;
        blend(cv, px, py, c, f * f);
      }
    }
}

void glowDisc(Canvas& cv, Color c, double cx, double cy, double r, double m) {
  Span ys = inclusive(cy - r - m, cy + r + m, cv.height());
  Span xs = inclusive(cx - r - m, cx + r + m, cv.width());
  for (int y = ys.begin; y < ys.end; ++y)
    for (int x = xs.begin; x < xs.end; ++x) {
      double e = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
      if (e > m) continue;
      double f = e <= 0 ? 1 : 1 - e / m;
      blend(cv, x, y, c, e <= 0 ? 1 : f * f);
    }
}

void line(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double w) {
  Span ys = inclusive(std::min(y1, y2) - w, std::max(y1, y2) + w, cv.height());
  Span xs = inclusive(std::min(x1, x2) - w, std::max(x1, x2) + w, cv.width());
  double vx = x2 - x1, vy = y2 - y1;
  double len2 = vx * vx + vy * vy;
  for (int y = ys.begin; y < ys.end; ++y)
    for (int x = xs.begin; x < xs.end; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double t = len2 == 0 ? 0 : std::clamp(((px - x1) * vx + (py - y1) * vy) / len2, 0.0, 1.0);
      double d = std::hypot(px - (x1 + t * vx), py - (y1 + t * vy));
      blend(cv, x, y, c, 0.5 * w - d + 0.5);
    }
}

void tri(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double x3, double y3, double w) {
  line(cv, c, x1, y1, x2, y2, w);
  line(cv, c, x2, y2, x3, y3, w);
  line(cv, c, x3, y3, x1, y1, w);
}

}  // namespace draw
