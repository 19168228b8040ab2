// Software drawing into an in-memory picture: the canvas, the pixel blender and the anti-aliased
// shapes every overlay picture is made of. No window system here: a finished canvas is handed to
// the platform layer, which shows it on a layered window.
//
// Every shape composites each pixel it touches through blend() with an analytic coverage value
// measured from the pixel's centre (x + 0.5, y + 0.5). Coverage at or below 0 draws nothing and
// coverage above 1 counts as 1, so a shape's interior paints its colour exactly at its alpha.
// Shapes visit only their bounding box, cut to the canvas; nothing is written outside the canvas.
//
// Canvases are plain values and not synchronised; the overlays draw under drawLock() (text.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace draw {

// A colour as passed to the primitives: 8 bits per channel, not premultiplied.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Color&) const = default;
  constexpr Color withAlpha(std::uint8_t alpha) const { return Color{r, g, b, alpha}; }
};

// A colour packed into one value: R in bits 0-7, G 8-15, B 16-23, A 24-31.
constexpr std::uint32_t pack(Color c) {
  return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}
constexpr Color unpack(std::uint32_t v) {
  return Color{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The overlay theme, fixed for the life of the program.
inline constexpr Color kNeonPink{255, 61, 132, 255};
inline constexpr Color kSunsetOrange{255, 158, 61, 255};
inline constexpr Color kViolet{155, 77, 255, 255};
inline constexpr Color kCyan{34, 200, 229, 255};
inline constexpr Color kTextDim{200, 185, 228, 210};
inline constexpr Color kTextBright{250, 246, 252, 250};
inline constexpr Color kCapFace{30, 15, 48, 240};
inline constexpr Color kCapEdge{255, 122, 192, 190};
inline constexpr Color kCapShadow{255, 61, 132, 110};
inline constexpr Color kOkGreen{47, 196, 138, 255};
inline constexpr Color kWarnAmber{255, 170, 90, 255};

// An RGBA picture, 8 bits per channel, premultiplied alpha, origin top-left. A new canvas is fully
// transparent (all bytes zero). Negative sizes count as 0.
class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }  // bytes per row
  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::size_t size() const { return pixels_.size(); }

  // The four bytes R, G, B, A (premultiplied) of pixel (x, y), which must lie inside.
  std::uint8_t* at(int x, int y) { return pixels_.data() + std::size_t(y) * stride() + std::size_t(x) * 4; }
  const std::uint8_t* at(int x, int y) const {
    return pixels_.data() + std::size_t(y) * stride() + std::size_t(x) * 4;
  }
  // Back to fully transparent.
  void clear();

  bool operator==(const Canvas&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Composites colour c over pixel (x, y) with the given coverage: premultiplied source-over with
// a = min(coverage, 1) * A / 255; each channel becomes trunc(old * (1 - a) + value * a), alpha
// counting as 255. Pixels outside the canvas and coverage <= 0 are ignored.
inline void blend(Canvas& cv, int x, int y, Color c, double coverage) {
  if (x < 0 || y < 0 || x >= cv.width() || y >= cv.height() || !(coverage > 0)) return;
  double a = std::min(coverage, 1.0) * c.a / 255.0;
  double keep = 1 - a;
  std::uint8_t* p = cv.at(x, y);
  p[0] = std::uint8_t(p[0] * keep + c.r * a);
  p[1] = std::uint8_t(p[1] * keep + c.g * a);
  p[2] = std::uint8_t(p[2] * keep + c.b * a);
  p[3] = std::uint8_t(p[3] * keep + 255 * a);
}

// A colour prepared for compositing many pixels: the factors of full coverage are worked out once.
// put(p, coverage) gives exactly what blend() gives (the same operations in the same order) for the
// four bytes at p, which must be a pixel inside the canvas; putFull(p) is put(p, 1) and costs no
// more than a copy over a transparent pixel.
struct Ink {
  Color c;
  double full = 0, fullKeep = 1;
  double fr = 0, fg = 0, fb = 0, fa = 0;  // channel * full, as blend() computes it
  std::uint8_t clear[4] = {0, 0, 0, 0};    // the result over a fully transparent pixel

  Ink() = default;
  explicit Ink(Color colour) : c(colour) {
    full = std::min(1.0, 1.0) * c.a / 255.0;
    fullKeep = 1 - full;
    fr = c.r * full, fg = c.g * full, fb = c.b * full, fa = 255 * full;
    clear[0] = std::uint8_t(0 * fullKeep + fr);
    clear[1] = std::uint8_t(0 * fullKeep + fg);
    clear[2] = std::uint8_t(0 * fullKeep + fb);
    clear[3] = std::uint8_t(0 * fullKeep + fa);
  }

  void putFull(std::uint8_t* p) const {
    if ((p[0] | p[1] | p[2] | p[3]) == 0) {
      p[0] = clear[0], p[1] = clear[1], p[2] = clear[2], p[3] = clear[3];
      return;
    }
    p[0] = std::uint8_t(p[0] * fullKeep + fr);
    p[1] = std::uint8_t(p[1] * fullKeep + fg);
    p[2] = std::uint8_t(p[2] * fullKeep + fb);
    p[3] = std::uint8_t(p[3] * fullKeep + fa);
  }
  void put(std::uint8_t* p, double coverage) const {
    if (!(coverage > 0)) return;
    if (coverage >= 1) return putFull(p);
    double a = coverage * c.a / 255.0;
    double keep = 1 - a;
    p[0] = std::uint8_t(p[0] * keep + c.r * a);
    p[1] = std::uint8_t(p[1] * keep + c.g * a);
    p[2] = std::uint8_t(p[2] * keep + c.b * a);
    p[3] = std::uint8_t(p[3] * keep + 255 * a);
  }
  // For a coverage in (0, 1) worked out from a cheaper, slightly inexact distance: composites as
  // put() would unless one of the four results lies within a millionth of a whole number, where the
  // exact coverage might truncate the other way; then nothing is written and the answer is false.
  // The caller keeps the inexactness far below that (under 1e-8 in each result).
  bool tryPut(std::uint8_t* p, double coverage) const {
    double a = coverage * full;
    double keep = 1 - a;
    const double v0 = p[0] * keep + c.r * a, v1 = p[1] * keep + c.g * a, v2 = p[2] * keep + c.b * a,
                 v3 = p[3] * keep + 255 * a;
    // Adding and taking away 1.5 * 2^52 rounds a small value to the nearest whole number.
    constexpr double kRound = 6755399441055744.0;
    auto nearWhole = [](double v) { return std::abs(v - ((v + kRound) - kRound)) < 1e-6; };
    if (nearWhole(v0) | nearWhole(v1) | nearWhole(v2) | nearWhole(v3)) return false;
    p[0] = std::uint8_t(v0), p[1] = std::uint8_t(v1), p[2] = std::uint8_t(v2), p[3] = std::uint8_t(v3);
    return true;
  }
  // n pixels from p at full coverage; long runs go through a table of the 256 results per channel.
  void putFullRun(std::uint8_t* p, int n) const;
  // n pixels from p, all at one coverage.
  void putSpan(std::uint8_t* p, int n, double coverage) const {
    if (!(coverage > 0) || n <= 0) return;
    if (coverage >= 1) return putFullRun(p, n);
    double a = coverage * c.a / 255.0;
    double keep = 1 - a;
    const double r = c.r * a, g = c.g * a, b = c.b * a, al = 255 * a;
    for (int i = 0; i < n; ++i, p += 4) {
      p[0] = std::uint8_t(p[0] * keep + r);
      p[1] = std::uint8_t(p[1] * keep + g);
      p[2] = std::uint8_t(p[2] * keep + b);
      p[3] = std::uint8_t(p[3] * keep + al);
    }
  }
};

// Channel-wise interpolation: t clamped to [0, 1], each channel trunc(a + (b - a) * t).
Color lerpC(Color a, Color b, double t);

// Filled circle: coverage r - d + 0.5.
void disc(Canvas& cv, Color c, double cx, double cy, double r);
// Circle outline of stroke width w: coverage 0.5w - |d - r| + 0.5.
void ring(Canvas& cv, Color c, double cx, double cy, double r, double w);
// Filled rounded rectangle; does nothing for a colour of alpha 0.
void roundRectF(Canvas& cv, Color c, double x, double y, double w, double h, double r);
// Rounded rectangle shaded from a to b, top to bottom when vertical, else left to right.
void roundRectGrad(Canvas& cv, Color a, Color b, double x, double y, double w, double h, double r, bool vertical);
// Glow fading over m pixels outside a rounded rectangle; the rectangle itself is not touched.
void glowRect(Canvas& cv, Color c, double x, double y, double w, double h, double r, double m);
// Solid circle of radius r with a glow fading over m pixels around it; r = 0 gives a soft spot.
void glowDisc(Canvas& cv, Color c, double cx, double cy, double r, double m);
// Segment of width w with rounded ends.
void line(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double w);
// Triangle outline: three segments of width w.
void tri(Canvas& cv, Color c, double x1, double y1, double x2, double y2, double x3, double y3, double w);

}  // namespace draw
