// Overlay windows on a private Xvfb display: the picture's pixels reach the window unchanged, a
// click-through window takes no input, and without a compositing manager the window's shape follows
// the picture's alpha.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/overlay_window.h"
#include "support/xvfb.h"

#undef Status

using namespace std::chrono_literals;
using marvane::platform::OverlayOptions;
using marvane::platform::OverlayWindow;

namespace {

class Overlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testsupport::XvfbDisplay("800x600x24"); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (xvfb->name().empty()) GTEST_SKIP() << "Xvfb not available";
    d_ = XOpenDisplay(xvfb->name().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  Display* d_ = nullptr;
  static inline testsupport::XvfbDisplay* xvfb = nullptr;
};

// A 4x2 picture: opaque red, half-transparent green (premultiplied), clear, opaque blue on top.
std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> px(4 * 2 * 4, 0);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = px.data() + (y * 4 + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  };
  set(0, 0, 255, 0, 0, 255);
  set(1, 0, 0, 64, 0, 128);
  set(3, 0, 0, 0, 255, 255);
  set(0, 1, 255, 0, 0, 255);
  set(1, 1, 255, 0, 0, 255);
  set(2, 1, 40, 0, 0, 40);  // a faint glow pixel
  return px;
}

}  // namespace

TEST_F(Overlay, ThePicturesPixelsReachTheWindow) {
  auto win = OverlayWindow::create(OverlayOptions{"teste", false});
  ASSERT_TRUE(win);
  auto px = picture();
  ASSERT_TRUE(win->present(px.data(), 4, 2, 100, 50));
  EXPECT_TRUE(win->visible());
  XSync(d_, False);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(d_, win->nativeId(), &a));
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.map_state, IsViewable);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d_, win->nativeId(), DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  XImage* img = XGetImage(d_, win->nativeId(), 0, 0, 4, 2, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(XGetPixel(img, 0, 0), 0xFFFF0000ul);  // ARGB
  EXPECT_EQ(XGetPixel(img, 1, 0), 0x80004000ul);
  EXPECT_EQ(XGetPixel(img, 3, 0), 0xFF0000FFul);
  XDestroyImage(img);
  // Moving without a picture keeps the last one.
  ASSERT_TRUE(win->present(nullptr, 4, 2, 200, 60));
  XSync(d_, False);
  XTranslateCoordinates(d_, win->nativeId(), DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, 200);
  win->hide();
  EXPECT_FALSE(win->visible());
}

TEST_F(Overlay, ClickThroughTakesNoInputAndTheShapeFollowsTheAlpha) {
  auto win = OverlayWindow::create(OverlayOptions{"", true});
  ASSERT_TRUE(win);
  auto px = picture();
  ASSERT_TRUE(win->present(px.data(), 4, 2, 10, 10));
  XSync(d_, False);
  int count = 0, order = 0;
  XRectangle* input = XShapeGetRectangles(d_, win->nativeId(), ShapeInput, &count, &order);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
  // Xvfb runs no compositing manager: the clear pixel (2, 0), the faint (2, 1) and the clear (3, 1)
  // are cut away; the half-covered (1, 0) stays.
  XRectangle* shape = XShapeGetRectangles(d_, win->nativeId(), ShapeBounding, &count, &order);
  int area = 0;
  bool coversClear = false;
  for (int i = 0; i < count; ++i) {
    area += shape[i].width * shape[i].height;
    if (shape[i].y == 0 && shape[i].x <= 2 && shape[i].x + shape[i].width > 2) coversClear = true;
  }
  if (shape) XFree(shape);
  EXPECT_EQ(area, 5);
  EXPECT_FALSE(coversClear);
}

TEST(OverlayNoDisplay, NoWindowWithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(OverlayWindow::create(OverlayOptions{}));
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}
