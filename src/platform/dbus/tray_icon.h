// The notification-area icon's picture, drawn here at the sizes trays ask for.
#pragma once

#include <cstdint>
#include <vector>

namespace marvane::platform {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;  // ARGB32 in network byte order: A, R, G, B per pixel, rows top down
};

// The icon at 22, 32 and 48 pixels: a violet rounded square with a white "M".
std::vector<IconImage> trayIconImages();

}  // namespace marvane::platform
