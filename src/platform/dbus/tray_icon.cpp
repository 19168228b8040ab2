// Draws the icon with 4x4 samples per pixel: coverage of a rounded square, and of a thick
// polyline for the letter. Straight alpha (not premultiplied), as StatusNotifierItem hosts expect.
#include "platform/dbus/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace marvane::platform {
namespace {

struct Point {
  double x, y;
};

// The "M", in units of the icon's side.
constexpr Point kLetter[] = {{0.28, 0.72}, {0.28, 0.30}, {0.50, 0.56}, {0.72, 0.30}, {0.72, 0.72}};

double segmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool inRoundedSquare(Point p, double inset, double radius) {
  const double lo = inset + radius, hi = 1.0 - inset - radius;
  const double cx = std::clamp(p.x, lo, hi), cy = std::clamp(p.y, lo, hi);
  return std::hypot(p.x - cx, p.y - cy) <= radius;
}

bool inLetter(Point p, double halfWidth) {
  for (size_t i = 0; i + 1 < std::size(kLetter); ++i)
    if (segmentDistance(p, kLetter[i], kLetter[i + 1]) <= halfWidth) return true;
  return false;
}

IconImage draw(int size) {
  IconImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  constexpr int kSamples = 4;
  const double inset = 0.5 / size;  // keeps the edge pixels half covered at every size
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int square = 0, letter = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point p{(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
          if (!inRoundedSquare(p, inset, 0.22)) continue;
          ++square;
          if (inLetter(p, 0.065)) ++letter;
        }
      }
      const double cover = square / double(kSamples * kSamples);
      const double white = square ? letter / double(square) : 0.0;
      // Background: violet, lighter at the top.
      const double shade = double(y) / std::max(1, size - 1);
      const double bgR = 0x7a - 0x30 * shade, bgG = 0x52 - 0x28 * shade, bgB = 0xff - 0x38 * shade;
      uint8_t* px = &img.argb[(static_cast<size_t>(y) * size + x) * 4];
      px[0] = static_cast<uint8_t>(std::lround(cover * 255));
      px[1] = static_cast<uint8_t>(std::lround(bgR + (255 - bgR) * white));
      px[2] = static_cast<uint8_t>(std::lround(bgG + (255 - bgG) * white));
      px[3] = static_cast<uint8_t>(std::lround(bgB + (255 - bgB) * white));
    }
  }
  return img;
}

}  // namespace

std::vector<IconImage> trayIconImages() { return {draw(22), draw(32), draw(48)}; }

}  // namespace marvane::platform
