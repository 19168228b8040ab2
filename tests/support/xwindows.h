// Test helpers on an X display: finding a shown top-level window by its title, and synthetic key
// presses and clicks through the XTEST extension. Include after the project's headers (Xlib defines
// macros such as Status).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <optional>

#undef Status

namespace testsupport {

struct ShownWindow {
  Window id = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// The viewable top-level window with that title, if any.
inline std::optional<ShownWindow> shownWindow(Display* d, const char* title) {
  Window root = DefaultRootWindow(d), r, p, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(d, root, &r, &p, &kids, &n);
  std::optional<ShownWindow> out;
  for (unsigned i = 0; i < n && !out; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      XWindowAttributes a{};
      if (std::strcmp(name, title) == 0 && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
        out = ShownWindow{kids[i], a.x, a.y, a.width, a.height};
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return out;
}

// Presses and releases the key of that keysym name ("Return", "0", "End").
inline void pressKey(Display* d, const char* keysym) {
  KeyCode k = XKeysymToKeycode(d, XStringToKeysym(keysym));
  XTestFakeKeyEvent(d, k, True, 0);
  XTestFakeKeyEvent(d, k, False, 0);
  XSync(d, False);
}

inline void clickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, 0, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

}  // namespace testsupport
