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

namespace {

// The controller's signed distance: the body and the two grips joined by the smooth minimum. With
// exact set, lengths are measured by hypot as the picture is defined; otherwise by the cheaper
// sqrt(x² + y²), which is within an ulp or two of it and serves to tell where a pixel certainly
// falls. Each part is a distance field (it changes by at most the distance moved), and so is their
// smooth minimum.
struct ControllerShape {
  double cx, cy, k;
  double bodyY, bodyHalfW, bodyHalfH, bodyR;
  double gripTopX, gripTopY, gripBottomX, gripBottomY, gripR;
  double inverseGripLength2;  // 1 / |grip axis|², for the cheap distance only

  ControllerShape(double cx_, double cy_, double s)
      : cx(cx_), cy(cy_), k(14 * s), bodyY(cy_ - 12 * s), bodyHalfW(72 * s), bodyHalfH(22 * s), bodyR(20 * s),
        gripTopX(56 * s), gripTopY(cy_ - 4 * s), gripBottomX(70 * s), gripBottomY(cy_ + 38 * s), gripR(17 * s) {
    double bax = (cx - gripBottomX) - (cx - gripTopX), bay = gripBottomY - gripTopY;
    inverseGripLength2 = 1 / (bax * bax + bay * bay);
  }

  template <bool exact>
  static double length(double x, double y) {
    if constexpr (exact) return std::hypot(x, y);
    return std::sqrt(x * x + y * y);
  }

  template <bool exact>
  double box(double px, double py) const {
    double qx = std::abs(px - cx) - bodyHalfW + bodyR;
    double qy = std::abs(py - bodyY) - bodyHalfH + bodyR;
    double mx = std::max(qx, 0.0), my = std::max(qy, 0.0);
    // hypot of a value and 0 is the value itself.
    double len = my == 0 ? mx : mx == 0 ? my : length<exact>(mx, my);
    return len + std::min(std::max(qx, qy), 0.0) - bodyR;
  }

  template <bool exact>
  double capsule(double px, double py, double ax, double ay, double bx, double by, double r) const {
    double pax = px - ax, pay = py - ay, bax = bx - ax, bay = by - ay;
    double dot = pax * bax + pay * bay;
    double t = std::clamp(exact ? dot / (bax * bax + bay * bay) : dot * inverseGripLength2, 0.0, 1.0);
    return length<exact>(pax - bax * t, pay - bay * t) - r;
  }

  template <bool exact>
  double distance(double px, double py) const {
    double body = box<exact>(px, py);
    double left = capsule<exact>(px, py, cx - gripTopX, gripTopY, cx - gripBottomX, gripBottomY, gripR);
    double right = capsule<exact>(px, py, cx + gripTopX, gripTopY, cx + gripBottomX, gripBottomY, gripR);
    return smin(smin(body, left, k), right, k);
  }
};

}  // namespace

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
  const ControllerShape shape(cx, cy, s);
  // Deep inside (d below -inner) only the fill is drawn, at full coverage; beyond reach nothing.
  // Both are found from the cheap distance with a margin far above its error, and since the
  // distance changes by at most one per pixel, one value answers for a run of pixels.
  const bool quick = std::abs(cx) < 1e5 && std::abs(cy) < 1e5 && s > 1e-3 && s < 1e3;
  const double inner = 0.65 * s + 0.5, tol = 1e-6, inverseReach = 1 / reach;
  // Between the outline and the reach only the glow is drawn, its coverage smooth in the distance:
  // there the cheap distance (within 1e-10 of the exact one) serves through tryPut.
  const bool smoothGlow = quick && s >= 0.1;
  const Ink glowInk(glow);
  for (int y = y0; y < y1; ++y) {
    double py = y + 0.5;
    double t = (py - (cy - 40 * s)) / (96 * s);
    const Ink fill(lerpC(fillTop, fillBottom, t));
    const Ink edge(lerpC(edgeTop, edgeBottom, t));
    std::uint8_t* row = cv.at(0, y);
    for (int x = x0; x < x1;) {
      double px = x + 0.5;
      if (quick) {
        double approx = shape.distance<false>(px, py);
        if (approx > reach + tol) {
          x += std::max(1, static_cast<int>(std::ceil(approx - reach - tol)));
          continue;
        }
        if (approx < -inner - tol) {
          int n = std::min(x1 - x, std::max(1, static_cast<int>(std::ceil(-inner - tol - approx))));
          for (int i = 0; i < n; ++i) fill.putFull(row + 4 * (x + i));
          x += n;
          continue;
        }
        if (smoothGlow && approx > inner + tol && approx < reach - tol) {
          double f = 1 - approx * inverseReach;
          if (glowInk.tryPut(row + 4 * x, f * f)) {
            ++x;
            continue;
          }
        }
      }
      double d = shape.distance<true>(px, py);
      std::uint8_t* p = row + 4 * x;
      ++x;
      if (d > reach) continue;
      if (d > 0) {
        double f = 1 - d / reach;
        glowInk.put(p, f * f);
      }
      fill.put(p, 0.5 - d);
      edge.put(p, 0.65 * s - std::abs(d) + 0.5);
    }
  }
}

}  // namespace draw
