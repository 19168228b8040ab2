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
