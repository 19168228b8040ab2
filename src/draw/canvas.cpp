#include "draw/canvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// The pixels of `within` whose centre i + 0.5 lies in [lo, hi]; empty when there are none.
Span centresWithin(double lo, double hi, Span within) {
  if (!(lo <= hi) || within.begin >= within.end) return Span{within.begin, within.begin};
  auto start = [&](double v) {  // the first pixel whose centre is at or after v
    int i = int(std::clamp(std::ceil(v - 0.5), double(within.begin), double(within.end)));
    while (i > within.begin && (i - 1) + 0.5 >= v) --i;
    while (i < within.end && i + 0.5 < v) ++i;
    return i;
  };
  auto stop = [&](double v) {  // one past the last pixel whose centre is at or before v
    int i = int(std::clamp(std::floor(v - 0.5) + 1, double(within.begin), double(within.end)));
    while (i < within.end && i + 0.5 <= v) ++i;
    while (i > within.begin && (i - 1) + 0.5 > v) --i;
    return i;
  };
  int b = start(lo), e = stop(hi);
  return Span{b, std::max(b, e)};
}

// Shapes take the quick paths below only for coordinates of a sane size, where no sum overflows and
// a small margin is far above every rounding error; anything else goes pixel by pixel.
bool tame(double v) { return std::abs(v) < 1e6; }
constexpr double kMargin = 1e-6;

// Distance from the rectangle shrunk by r on every side: hypot(dx, dy) outside it, and minus the
// depth inside it. Subtracting r gives the signed distance to the rounded rectangle's edge.
// The depth matters only for corner radii below 0.5: with larger ones a centre inside the shrunk
// rectangle is covered fully anyway, but without it a square-cornered rectangle (r = 0) would paint
// its whole interior at half coverage. Beside a straight edge one of dx, dy is 0, and hypot of a
// value and 0 is that value exactly, so only the corners pay for hypot.
double cornerDistance(double px, double py, double x, double y, double w, double h, double r) {
  double dx = std::max({x + r - px, px - (x + w - r), 0.0});
  double dy = std::max({y + r - py, py - (y + h - r), 0.0});
  if (dx > 0 || dy > 0) return dy == 0 ? dx : dx == 0 ? dy : std::hypot(dx, dy);
  return -std::max(0.0, std::min({px - (x + r), (x + w - r) - px, py - (y + r), (y + h - r) - py}));
}

// The rows of a rounded rectangle (x, y, w, h, r) in three parts: the columns whose centre lies
// between x + r and x + w - r, where the horizontal distance dx is 0 and the row's distance alone
// decides, and the columns left and right of them, measured pixel by pixel.
struct RectRows {
  double x, y, w, h, r;
  Span xs, ys;
  bool quick;  // sane numbers: the middle part may be taken as a whole

  RectRows(double x_, double y_, double w_, double h_, double r_, Span xs_, Span ys_)
      : x(x_), y(y_), w(w_), h(h_), r(r_), xs(xs_), ys(ys_),
        quick(tame(x) && tame(y) && tame(w) && tame(h) && tame(r)) {}

  // Calls edge(px, cy) for each outer column and middle(begin, end, dy, cy) once for the middle
  // part of row py (cy: the row's pixel centre; dy: its vertical distance, 0 inside the shrunk
  // rectangle). Without the quick path every column is an outer one.
  template <class Edge, class Middle>
  void row(int py, Edge&& edge, Middle&& middle) const {
    const double cy = py + 0.5;
    Span mid{xs.begin, xs.begin};
    double dy = 0;
    if (quick) {
      mid = centresWithin(x + r, x + w - r, xs);
      dy = std::max({y + r - cy, cy - (y + h - r), 0.0});
    }
    for (int px = xs.begin; px < mid.begin; ++px) edge(px, cy);
    if (mid.begin < mid.end) middle(mid.begin, mid.end, dy, cy);
    for (int px = mid.end; px < xs.end; ++px) edge(px, cy);
  }
};

// Scratch for per-column colours, kept between calls.
std::vector<Ink>& columnInks() {
  thread_local std::vector<Ink> inks;
  return inks;
}

// The results of full-coverage compositing of one colour over every old byte value, per channel:
// exactly what Ink::putFull computes. Kept per thread for the last colour asked for, since long runs
// of one colour come row after row.
struct FullTable {
  bool valid = false;
  Color key;
  std::uint8_t out[4][256];
};

const FullTable& fullTable(const Ink& ink) {
  thread_local FullTable table;
  if (table.valid && table.key == ink.c) return table;
  const double add[4] = {ink.fr, ink.fg, ink.fb, ink.fa};
  for (int ch = 0; ch < 4; ++ch)
    for (int v = 0; v < 256; ++v) table.out[ch][v] = std::uint8_t(v * ink.fullKeep + add[ch]);
  table.key = ink.c;
  table.valid = true;
  return table;
}

}  // namespace

void Ink::putFullRun(std::uint8_t* p, int n) const {
  if (c.a == 0) return;  // old * 1 + value * 0: nothing changes
  if (n < 64) {
    for (int i = 0; i < n; ++i, p += 4) putFull(p);
    return;
  }
  const FullTable& t = fullTable(*this);
  for (int i = 0; i < n; ++i, p += 4) {
    p[0] = t.out[0][p[0]];
    p[1] = t.out[1][p[1]];
    p[2] = t.out[2][p[2]];
    p[3] = t.out[3][p[3]];
  }
}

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

// Round shapes measure a distance to a centre per pixel. Where that distance is far from every
// threshold, the cheaper sqrt(dx² + dy²) (within an ulp or two of hypot) decides; near a threshold
// the exact hypot is taken, so each pixel gets exactly the value it always had.

void disc(Canvas& cv, Color c, double cx, double cy, double r) {
  Span ys = inclusive(cy - r - 1, cy + r + 1, cv.height());
  Span xs = inclusive(cx - r - 1, cx + r + 1, cv.width());
  const Ink ink(c);
  const bool quick = tame(cx) && tame(cy) && tame(r);
  for (int y = ys.begin; y < ys.end; ++y) {
    std::uint8_t* row = cv.at(0, y);
    for (int x = xs.begin; x < xs.end; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (quick) {
        const double approx = std::sqrt(dx * dx + dy * dy);
        if (approx > r + 0.5 + kMargin) continue;  // coverage <= 0
        if (approx < r - 0.5 - kMargin) {          // coverage >= 1
          ink.putFull(row + 4 * x);
          continue;
        }
      }
      ink.put(row + 4 * x, r - std::hypot(dx, dy) + 0.5);
    }
  }
}

void ring(Canvas& cv, Color c, double cx, double cy, double r, double w) {
  double reach = r + w + 1;
  Span ys = inclusive(cy - reach, cy + reach, cv.height());
  Span xs = inclusive(cx - reach, cx + reach, cv.width());
  const Ink ink(c);
  const bool quick = tame(cx) && tame(cy) && tame(r) && tame(w);
  const double half = 0.5 * w + 0.5;  // coverage is half - |d - r|
  for (int y = ys.begin; y < ys.end; ++y) {
    std::uint8_t* row = cv.at(0, y);
    for (int x = xs.begin; x < xs.end; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (quick && std::abs(std::sqrt(dx * dx + dy * dy) - r) > half + kMargin) continue;
      const double d = std::hypot(dx, dy);
      ink.put(row + 4 * x, 0.5 * w - std::abs(d - r) + 0.5);
    }
  }
}

void roundRectF(Canvas& cv, Color c, double x, double y, double w, double h, double r) {
  if (c.a == 0) return;
  Span ys = halfOpen(y, y + h, cv.height());
  Span xs = halfOpen(x, x + w, cv.width());
  const Ink ink(c);
  const RectRows rows(x, y, w, h, r, xs, ys);
  for (int py = ys.begin; py < ys.end; ++py) {
    std::uint8_t* row = cv.at(0, py);
    auto one = [&](int px, double cy) { ink.put(row + 4 * px, r - cornerDistance(px + 0.5, cy, x, y, w, h, r) + 0.5); };
    rows.row(py, one, [&](int b, int e, double dy, double cy) {
      if (dy > 0) {
        // cornerDistance is hypot(0, dy) = dy all along the middle part.
        ink.putSpan(row + 4 * b, e - b, r - dy + 0.5);
      } else if (r >= 0.5) {
        // Inside the shrunk rectangle the distance is at most 0: coverage r - d + 0.5 >= 1.
        ink.putSpan(row + 4 * b, e - b, 1);
      } else {
        for (int px = b; px < e; ++px) one(px, cy);
      }
    });
  }
}

void roundRectGrad(Canvas& cv, Color a, Color b, double x, double y, double w, double h, double r, bool vertical) {
  Span ys = halfOpen(y, y + h, cv.height());
  Span xs = halfOpen(x, x + w, cv.width());
  // The colour depends on the column (or the row) alone: worked out once per column.
  std::vector<Ink>& columns = columnInks();
  columns.clear();
  if (!vertical)
    for (int px = xs.begin; px < xs.end; ++px) columns.emplace_back(lerpC(a, b, w != 0 ? (px + 0.5 - x) / w : 0));
  const RectRows rows(x, y, w, h, r, xs, ys);
  for (int py = ys.begin; py < ys.end; ++py) {
    const double cy = py + 0.5;
    std::uint8_t* row = cv.at(0, py);
    // A zero extent has no gradient: the start colour.
    const Ink rowInk = vertical ? Ink(lerpC(a, b, h != 0 ? (cy - y) / h : 0)) : Ink();
    auto inkAt = [&](int px) -> const Ink& { return vertical ? rowInk : columns[std::size_t(px - xs.begin)]; };
    auto one = [&](int px, double) {
      double e = cornerDistance(px + 0.5, cy, x, y, w, h, r) - r;
      if (e > 0.5) return;
      inkAt(px).put(row + 4 * px, 0.5 - e);
    };
    rows.row(py, one, [&](int b, int e, double dy, double) {
      double coverage;
      if (dy > 0) {
        const double edge = dy - r;  // hypot(0, dy) - r
        if (edge > 0.5) return;
        coverage = 0.5 - edge;
      } else if (r >= 0.5) {
        coverage = 1;  // 0.5 - (-depth - r) >= 0.5 + r
      } else {
        for (int px = b; px < e; ++px) one(px, cy);
        return;
      }
      if (vertical) {
        rowInk.putSpan(row + 4 * b, e - b, coverage);
      } else if (coverage >= 1) {
        for (int px = b; px < e; ++px) inkAt(px).putFull(row + 4 * px);
      } else {
        for (int px = b; px < e; ++px) inkAt(px).put(row + 4 * px, coverage);
      }
    });
  }
}

void glowRect(Canvas& cv, Color c, double x, double y, double w, double h, double r, double m) {
  Span ys = halfOpen(y - m, y + h + m, cv.height());
  Span xs = halfOpen(x - m, x + w + m, cv.width());
  const Ink ink(c);
  const RectRows rows(x, y, w, h, r, xs, ys);
  for (int py = ys.begin; py < ys.end; ++py) {
    std::uint8_t* row = cv.at(0, py);
    auto one = [&](int px, double cy) {
      double e = cornerDistance(px + 0.5, cy, x, y, w, h, r) - r;
      if (e > 0 && e <= m) {
        double f = 1 - e / m;
        ink.put(row + 4 * px, f * f);
      }
    };
    rows.row(py, one, [&](int b, int e, double dy, double cy) {
      if (dy > 0) {
        const double edge = dy - r;  // the same for the whole middle part
        if (edge > 0 && edge <= m) {
          double f = 1 - edge / m;
          ink.putSpan(row + 4 * b, e - b, f * f);
        }
      } else if (!(r >= 0)) {
        for (int px = b; px < e; ++px) one(px, cy);
      }
      // Otherwise inside the rectangle: -depth - r <= 0, nothing to draw.
    });
  }
}

void glowDisc(Canvas& cv, Color c, double cx, double cy, double r, double m) {
  Span ys = inclusive(cy - r - m, cy + r + m, cv.height());
  Span xs = inclusive(cx - r - m, cx + r + m, cv.width());
  const Ink ink(c);
  // Distances stay below some 1e4 here, so the cheap one is within 1e-11 of hypot and a result
  // computed from it within 1e-8 of the exact one: far inside tryPut's margin.
  const bool quick = std::abs(cx) < 5e3 && std::abs(cy) < 5e3 && std::abs(r) < 5e3 && std::abs(m) < 5e3;
  const double inverseM = 1 / m;
  // Pixels farther than this from the centre are untouched: each row visits only the columns that
  // can lie inside it (a pixel left out is one the distance test below would skip anyway).
  const double reach = r + m + kMargin + 1;
  for (int y = ys.begin; y < ys.end; ++y) {
    std::uint8_t* row = cv.at(0, y);
    int xb = xs.begin, xe = xs.end;
    if (quick) {
      const double dy = y + 0.5 - cy;
      if (reach <= 0 || dy * dy > reach * reach) continue;
      const double half = std::sqrt(reach * reach - dy * dy);
      xb = std::max(xb, int(std::floor(cx - half - 0.5)));
      xe = std::min(xe, int(std::ceil(cx + half - 0.5)) + 1);
    }
    for (int x = xb; x < xe; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double approx = 0;
      if (quick) {
        approx = std::sqrt(dx * dx + dy * dy) - r;
        if (approx > m + kMargin) continue;
        if (approx < -kMargin) {
          ink.putFull(row + 4 * x);
          continue;
        }
      }
      if (quick && m >= 1) {
        // Between the solid middle and the rim the coverage changes smoothly with the distance,
        // so the cheap one serves unless a result lands next to a whole number.
        if (approx > kMargin && approx < m - kMargin) {
          const double f = 1 - approx * inverseM;
          if (ink.tryPut(row + 4 * x, f * f)) continue;
        }
      }
      double e = std::hypot(dx, dy) - r;
      if (e > m) continue;
      double f = e <= 0 ? 1 : 1 - e / m;
      ink.put(row + 4 * x, e <= 0 ? 1 : f * f);
    }
  }
}

void line(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double w) {
  Span ys = inclusive(std::min(y1, y2) - w, std::max(y1, y2) + w, cv.height());
  Span xs = inclusive(std::min(x1, x2) - w, std::max(x1, x2) + w, cv.width());
  double vx = x2 - x1, vy = y2 - y1;
  double len2 = vx * vx + vy * vy;
  const Ink ink(c);
  const bool quick = tame(x1) && tame(y1) && tame(x2) && tame(y2) && tame(w);
  const double half = 0.5 * w + 0.5;  // coverage is half - d
  for (int y = ys.begin; y < ys.end; ++y) {
    std::uint8_t* row = cv.at(0, y);
    for (int x = xs.begin; x < xs.end; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double t = len2 == 0 ? 0 : std::clamp(((px - x1) * vx + (py - y1) * vy) / len2, 0.0, 1.0);
      const double ex = px - (x1 + t * vx), ey = py - (y1 + t * vy);
      if (quick) {
        const double approx = std::sqrt(ex * ex + ey * ey);
        if (approx > half + kMargin) continue;
        if (approx < half - 1 - kMargin) {
          ink.putFull(row + 4 * x);
          continue;
        }
      }
      ink.put(row + 4 * x, 0.5 * w - std::hypot(ex, ey) + 0.5);
    }
  }
}

void tri(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double x3, double y3, double w) {
  line(cv, c, x1, y1, x2, y2, w);
  line(cv, c, x2, y2, x3, y3, w);
  line(cv, c, x3, y3, x1, y1, w);
}

}  // namespace draw
