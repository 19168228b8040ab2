// Overlay windows on X11: an override-redirect window with a 32-bit ARGB visual (a compositing
// manager blends it with per-pixel alpha); click-through by an empty input shape; without a
// compositing manager, a bounding shape cut from the alpha so the panel is never a black rectangle.
#include "platform/overlay_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <poll.h>

#include <cerrno>
#include <optional>

#include <string>
#include <vector>

#include "platform/x11/xdisplay.h"

namespace marvane::platform {

namespace {

class X11Overlay : public OverlayWindow {
 public:
  X11Overlay(Display* d, Window w, Visual* v, Colormap cm, bool clickThrough)
      : d_(d), w_(w), visual_(v), colormap_(cm), clickThrough_(clickThrough) {}
  ~X11Overlay() override {
    x11::ErrorTrap trap(d_);
    if (gc_) XFreeGC(d_, gc_);
    if (pixmap_) XFreePixmap(d_, pixmap_);
    XDestroyWindow(d_, w_);
    XFreeColormap(d_, colormap_);
    XFlush(d_);
  }

  bool present(const std::uint8_t* rgba, int w, int h, int x, int y) override {
    if (w <= 0 || h <= 0) return false;
    x11::ErrorTrap trap(d_);
    if (!rgba) {
      if (pixels_.empty()) return false;
      XMoveWindow(d_, w_, x, y);
      show();
      XFlush(d_);
      return !trap.failed();
    }
    // The picture lives in a pixmap that is the window's background, so the server repaints it
    // by itself whenever the window is exposed; the pixmap is made once per size.
    if (w != width_ || h != height_ || !pixmap_) {
      width_ = w, height_ = h;
      pixels_.assign(static_cast<size_t>(w) * h * 4, 0);
      if (gc_) XFreeGC(d_, gc_);
      if (pixmap_) XFreePixmap(d_, pixmap_);
      pixmap_ = XCreatePixmap(d_, w_, static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
      gc_ = XCreateGC(d_, pixmap_, 0, nullptr);
      XResizeWindow(d_, w_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    // RGBA to the visual's byte order (BGRA in memory on little-endian servers); alpha unchanged,
    // the colour stays premultiplied.
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) {
      const std::uint8_t* s = rgba + i * 4;
      std::uint8_t* o = pixels_.data() + i * 4;
      o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
    }
    XImage* img = XCreateImage(d_, visual_, 32, ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()),
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    if (img) {
      img->byte_order = LSBFirst;
      XPutImage(d_, pixmap_, gc_, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
      img->data = nullptr;  // the buffer is ours
      XDestroyImage(img);
    }
    XSetWindowBackgroundPixmap(d_, w_, pixmap_);
    XClearWindow(d_, w_);
    if (!composited()) shapeFromAlpha(rgba, w, h);
    XMoveWindow(d_, w_, x, y);
    show();
    XFlush(d_);
    return !trap.failed();
  }

  void hide() override {
    if (!mapped_) return;
    x11::ErrorTrap trap(d_);
    XUnmapWindow(d_, w_);
    XFlush(d_);
    mapped_ = false;
  }
  bool visible() const override { return mapped_; }
  unsigned long nativeId() const override { return w_; }

  void takeForeground() override {
    if (!mapped_) return;
    x11::ErrorTrap trap(d_);
    XRaiseWindow(d_, w_);
    XSetInputFocus(d_, w_, RevertToPointerRoot, CurrentTime);
    XFlush(d_);
  }
  void raise() override {
    if (!mapped_) return;
    x11::ErrorTrap trap(d_);
    XRaiseWindow(d_, w_);
    XFlush(d_);
  }

  std::vector<InputEvent> wait(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<InputEvent> out;
    for (;;) {
      XPending(d_);  // flushes our requests and reads what the server sent
      XEvent e;
      while (XCheckIfEvent(d_, &e, &X11Overlay::notForHotKeys, nullptr)) {
        if (e.type == MappingNotify) {
          XRefreshKeyboardMapping(&e.xmapping);
          continue;
        }
        if (e.xany.window != w_) continue;  // nothing else on this thread's connection wants it
        if (auto ev = translate(e)) out.push_back(*ev);
      }
      // A hot key's press waits in the queue for its HotKey: hand back so the caller reads it.
      if (!out.empty() || XEventsQueued(d_, QueuedAlready) > 0) return out;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return out;
    }
  }

 private:
  void show() {
    if (!mapped_) {
      XMapRaised(d_, w_);
      mapped_ = true;
    } else {
      XRaiseWindow(d_, w_);
    }
  }
  // Key events on the root window come from key grabs and belong to the thread's HotKey.
  static Bool notForHotKeys(Display*, XEvent* e, XPointer) {
    const bool rootKey = (e->type == KeyPress || e->type == KeyRelease) && e->xkey.window == e->xkey.root;
    return rootKey ? False : True;
  }
  static int keyCode(KeySym sym) {
    switch (sym) {
      case XK_Return: case XK_KP_Enter: return kKeyEnter;
      case XK_space: return kKeySpace;
      case XK_Escape: return kKeyEscape;
      case XK_Prior: case XK_KP_Prior: return kKeyPageUp;
      case XK_Next: case XK_KP_Next: return kKeyPageDown;
      case XK_Up: case XK_KP_Up: return kKeyUp;
      case XK_Down: case XK_KP_Down: return kKeyDown;
      case XK_v: case XK_V: return kKeyV;
      case XK_0: return kKeyZero;
      default: return 0;
    }
  }
  static std::optional<InputEvent> translate(XEvent& e) {
    switch (e.type) {
      case KeyPress:
        return InputEvent{InputEvent::kKey, keyCode(XLookupKeysym(&e.xkey, 0)), 0, 0, 0};
      case MotionNotify:
        return InputEvent{InputEvent::kMove, 0, e.xmotion.x, e.xmotion.y, 0};
      case ButtonPress:
        if (e.xbutton.button == Button1) return InputEvent{InputEvent::kClick, 0, e.xbutton.x, e.xbutton.y, 0};
        if (e.xbutton.button == Button4) return InputEvent{InputEvent::kWheel, 0, e.xbutton.x, e.xbutton.y, 120};
        if (e.xbutton.button == Button5) return InputEvent{InputEvent::kWheel, 0, e.xbutton.x, e.xbutton.y, -120};
        return std::nullopt;
      case FocusOut:
        // A key grab taking the keyboard for a moment (our own "0") is not a loss of focus, nor is
        // the focus moving between our window and the pointer's.
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) return std::nullopt;
        if (e.xfocus.detail == NotifyInferior || e.xfocus.detail == NotifyPointer) return std::nullopt;
        return InputEvent{InputEvent::kFocusLost, 0, 0, 0, 0};
      default:
        return std::nullopt;
    }
  }
  bool composited() {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d_));
    return XGetSelectionOwner(d_, XInternAtom(d_, name.c_str(), False)) != None;
  }
  // Without compositing the window is opaque: its shape keeps only the pixels at least half
  // covered. Fainter ones (soft glows, the outer half of anti-aliased edges) would show as dark
  // specks, their colour being premultiplied, rather than blend with the game.
  void shapeFromAlpha(const std::uint8_t* rgba, int w, int h) {
    auto solid = [&](int x, int y) { return rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] >= 128; };
    std::vector<XRectangle> runs;
    for (int y = 0; y < h; ++y) {
      int x = 0;
      while (x < w) {
        while (x < w && !solid(x, y)) ++x;
        int start = x;
        while (x < w && solid(x, y)) ++x;
        if (x > start)
          runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                    static_cast<unsigned short>(x - start), 1});
      }
    }
    XShapeCombineRectangles(d_, w_, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                            Unsorted);
  }

  Display* d_;
  Window w_;
  Visual* visual_;
  Colormap colormap_;
  bool clickThrough_;
  GC gc_ = nullptr;
  Pixmap pixmap_ = 0;
  bool mapped_ = false;
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<OverlayWindow> OverlayWindow::create(const OverlayOptions& options) {
  Display* d = x11::display();
  if (!d) return nullptr;
  x11::ErrorTrap trap(d);
  XVisualInfo vi{};
  if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return nullptr;
  Window root = DefaultRootWindow(d);
  XSetWindowAttributes a{};
  a.colormap = XCreateColormap(d, root, vi.visual, AllocNone);
  a.border_pixel = 0;
  a.background_pixel = 0;
  a.override_redirect = True;
  Window w = XCreateWindow(d, root, 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
                           CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &a);
  if (!w || trap.failed()) return nullptr;
  if (!options.title.empty()) XStoreName(d, w, options.title.c_str());
  if (options.clickThrough) XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  if (options.input)
    XSelectInput(d, w, KeyPressMask | ButtonPressMask | PointerMotionMask | FocusChangeMask);
  XSync(d, False);
  if (trap.failed()) return nullptr;
  return std::make_unique<X11Overlay>(d, w, vi.visual, a.colormap, options.clickThrough);
}

}  // namespace marvane::platform
