// Where a window goes on another monitor; the same rule on every system.
#include <algorithm>

#include "platform/window.h"

namespace marvane::platform {

Box placeOnMonitor(const Box& window, const Box& current, const Box& target, const Box& area) {
  if (window == current) return target;
  int width = std::min(window.width(), area.width()), height = std::min(window.height(), area.height());
  int left = area.left + (area.width() - width) / 2, top = area.top + (area.height() - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace marvane::platform
