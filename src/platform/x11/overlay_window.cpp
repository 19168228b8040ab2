// Overlay windows on X11: an override-redirect window with a 32-bit ARGB visual (a compositing
// manager blends it with per-pixel alpha); click-through by an empty input shape; without a
// compositing manager, a bounding shape cut from the alpha so the panel is never a black rectangle.
#include "platform/overlay_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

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

 private:
  void show() {
    if (!mapped_) {
      XMapRaised(d_, w_);
      mapped_ = true;
    } else {
      XRaiseWindow(d_, w_);
    }
  }
  bool composited() {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d_));
    return XGetSelectionOwner(d_, XInternAtom(d_, name.c_str(), False)) != None;
  }
  // Without compositing the window is opaque: its shape keeps only the pixels that have alpha.
  void shapeFromAlpha(const std::uint8_t* rgba, int w, int h) {
    std::vector<XRectangle> runs;
    for (int y = 0; y < h; ++y) {
      int x = 0;
      while (x < w) {
        while (x < w && rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] == 0) ++x;
        int start = x;
        while (x < w && rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] != 0) ++x;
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
  XSync(d, False);
  if (trap.failed()) return nullptr;
  return std::make_unique<X11Overlay>(d, w, vi.visual, a.colormap, options.clickThrough);
}

}  // namespace marvane::platform
