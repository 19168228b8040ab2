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
  // Takes only this key's events (and keyboard mapping changes), so a window of the same thread
  // keeps its own input.
  int presses() override {
    int n = 0;
    x11::ErrorTrap trap(d_);
    XPending(d_);
    XEvent e;
    while (XCheckIfEvent(d_, &e, &X11HotKey::mine, reinterpret_cast<XPointer>(this))) {
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      else if (e.type == KeyPress) ++n;
    }
    return n;
  }

 private:
  static Bool mine(Display*, XEvent* e, XPointer self) {
    if (e->type == MappingNotify) return True;
    return (e->type == KeyPress || e->type == KeyRelease) && e->xkey.window == e->xkey.root &&
                   e->xkey.keycode == reinterpret_cast<X11HotKey*>(self)->code_
               ? True
               : False;
  }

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
