// The game window as the overlay windows see it: where it is and whether it is in front.
#pragma once

#include <functional>
#include <optional>

namespace marvane::overlay {

struct GameRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool foreground = false;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The engine's game window for a process id; nothing when it has none.
using GameWindowFn = std::function<std::optional<GameRect>(int pid)>;

}  // namespace marvane::overlay
