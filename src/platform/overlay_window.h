// A borderless window floating over the game that shows a premultiplied RGBA picture with per-pixel
// alpha. Each window belongs to the thread that created it; every call comes from that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace marvane::platform {

struct OverlayOptions {
  std::string title;
  bool clickThrough = false;  // mouse input passes to the window below
};

class OverlayWindow {
 public:
  // Null without a display.
  static std::unique_ptr<OverlayWindow> create(const OverlayOptions& options);
  virtual ~OverlayWindow() = default;

  // Shows w×h pixels (premultiplied RGBA, 4 bytes each, rows without padding) at screen position
  // (x, y), on top. Without pixels the last picture moves to (x, y) (nothing when there is none).
  virtual bool present(const std::uint8_t* rgba, int w, int h, int x, int y) = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // The native window id, for tests and for focus handling.
  virtual unsigned long nativeId() const = 0;
};

}  // namespace marvane::platform
