// A borderless window floating over the game that shows a premultiplied RGBA picture with per-pixel
// alpha. Each window belongs to the thread that created it; every call comes from that thread.
//
// The key overlay lets every click through to the game. The start notice and the cheat menu take
// the keyboard focus and receive keys and mouse input through wait().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marvane::platform {

struct OverlayOptions {
  std::string title;
  bool clickThrough = false;  // mouse input passes to the window below
  bool input = false;         // the window can take the focus and receives keys and mouse input
};

// Key codes of InputEvent::key: the virtual-key numbers of the keys the windows act on.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyPageUp = 33;
inline constexpr int kKeyPageDown = 34;
inline constexpr int kKeyUp = 38;
inline constexpr int kKeyDown = 40;
inline constexpr int kKeyZero = 0x30;
inline constexpr int kKeyV = 86;

struct InputEvent {
  enum Kind {
    kKey,        // a key pressed: key holds its code above, 0 for any other key
    kMove,       // the pointer moved: x, y within the window
    kClick,      // the left button pressed at x, y
    kWheel,      // the wheel turned: delta > 0 away from the user (up), < 0 towards
    kFocusLost,  // another window took the keyboard focus
  };
  Kind kind = kKey;
  int key = 0;
  int x = 0, y = 0;
  int delta = 0;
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

  // Brings the shown window to the top and gives it the keyboard focus (input windows only).
  virtual void takeForeground() = 0;
  // Puts the window back on top of the others without taking the focus.
  virtual void raise() = 0;
  // Waits up to timeout for input and returns what arrived, oldest first (empty at the timeout).
  // Hot key presses stay with their HotKey on the same thread; wait() returns when one arrives.
  virtual std::vector<InputEvent> wait(std::chrono::milliseconds timeout) = 0;
};

}  // namespace marvane::platform
