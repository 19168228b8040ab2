#include "platform/hotkey.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/xdisplay.h"

namespace marvane::platform {

namespace {

// Num Lock and Caps Lock must not hide the key: it is grabbed with each combination of them.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11HotKey : public HotKey {
 public:
  X11HotKey(Display* d, KeyCode code) : d_(d), code_(code) {}
  ~X11HotKey() override {
    x11::ErrorTrap trap(d_);
    for (unsigned m : kLockMasks) XUngrabKey(d_, code_, m, DefaultRootWindow(d_));
    XFlush(d_);
  }
  int presses() override {
    int n = 0;
    x11::ErrorTrap trap(d_);
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress && e.xkey.keycode == code_) ++n;
    }
    return n;
  }

 private:
  Display* d_;
  KeyCode code_;
};

}  // namespace

std::unique_ptr<HotKey> HotKey::grab(const std::string& keyName) {
  Display* d = x11::display();
  if (!d) return nullptr;
  KeySym sym = XStringToKeysym(keyName.c_str());
  if (sym == NoSymbol) return nullptr;
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return nullptr;
  x11::ErrorTrap trap(d);
  for (unsigned m : kLockMasks) XGrabKey(d, code, m, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (trap.failed()) {  // another program holds it
    for (unsigned m : kLockMasks) XUngrabKey(d, code, m, DefaultRootWindow(d));
    XSync(d, False);
    return nullptr;
  }
  return std::make_unique<X11HotKey>(d, code);
}

}  // namespace marvane::platform
