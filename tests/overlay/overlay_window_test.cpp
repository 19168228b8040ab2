// The control overlay's loop on a private Xvfb display: it shows the panel 24 px inside the game
// window's bottom-right corner, follows the window, and hides when the game is not in front.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "overlay/control_overlay.h"
#include "support/xvfb.h"

#undef Status

using namespace std::chrono_literals;
using namespace marvane::overlay;

namespace {

// One Xvfb server serves the whole suite, and each test opens its own X connection to it.
class OverlayLoop : public ::testing::Test {
 protected:
  // Started once per suite at 1920×1080 with 24-bit depth, and deleted in TearDownTestSuite.
  static void SetUpTestSuite() { xvfb = new testsupport::XvfbDisplay("1920x1080x24"); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    // An empty display name means the server could not start, so the test is skipped instead of
    // failing.
    if (xvfb->name().empty()) GTEST_SKIP() << "Xvfb not available";
    d_ = XOpenDisplay(xvfb->name().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  // The overlay's window, found by its title: viewable, and its position.
  bool overlayAt(int& x, int& y) {
    // Only the direct children of the root window are searched.
    Window root = DefaultRootWindow(d_), r, p, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d_, root, &r, &p, &kids, &n);
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, kids[i], &name) && name) {
        if (std::strcmp(name, "TOVRA HUD") == 0) {
          XWindowAttributes a{};
          XGetWindowAttributes(d_, kids[i], &a);
          // An unmapped window counts as not shown, which is how the tests detect hiding.
          if (a.map_state == IsViewable) {
            Window c;
            // Converts the window's origin to root coordinates to get its absolute position.
            XTranslateCoordinates(d_, kids[i], root, 0, 0, &x, &y, &c);
            found = true;
          }
        }
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  // Polls up to 150 times, 20 ms apart, for roughly 3 s in total.
  bool waitFor(const std::function<bool()>& ok) {
    for (int i = 0; i < 150; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  Display* d_ = nullptr;
  static inline testsupport::XvfbDisplay* xvfb = nullptr;
};

}  // namespace

TEST_F(OverlayLoop, FollowsTheGameWindowAndHidesWhenItIsNotInFront) {
  std::mutex mu;
  // The game is 1600×1080, so the scale is 1 and the panel is 300×176: x = 1700 − 324 and y = 1080
  // − 200.
  GameRect game{100, 0, 1700, 1080, true};
  OverlayHooks hooks;
  std::atomic<bool> show{true};
  std::atomic<int> toggles{0};
  hooks.state = [&] { return OverlayState{"on_foot", "{}", show.load(), 4242, false}; };
  hooks.toggle = [&] {
    ++toggles;
    show = !show;
  };
  // Only pid 4242 has a window; game is read under mu because the test changes it while the loop
  // thread reads it.
  hooks.gameWindow = [&](int pid) -> std::optional<GameRect> {
    std::lock_guard lock(mu);
    if (pid != 4242) return std::nullopt;
    return game;
  };
  hooks.keyLabel = [](std::string_view k) { return std::string(k); };
  // The jthread requests stop and joins when it is destroyed at the end of the test, which ends
  // the loop.
  std::jthread loop([&](std::stop_token st) { runControlOverlay(hooks, st, 20ms); });
  int x = 0, y = 0;
  ASSERT_TRUE(waitFor([&] { return overlayAt(x, y) && x == 1700 - 324; }));
  EXPECT_EQ(y, 1080 - 200);
  {
    std::lock_guard lock(mu);
    // Height 540 gives scale 0.75, so the panel is 225×132 with an 18 px margin.
    game = GameRect{0, 0, 1000, 540, true};  // moved and smaller: scale 0.75
  }
  ASSERT_TRUE(waitFor([&] { return overlayAt(x, y) && x == 1000 - 225 - 18; }));
  EXPECT_EQ(y, 540 - 132 - 18);
  // End while the game is in front hides the overlay and brings it back.
  auto pressEnd = [&] {
    // XTest fakes a press and release of End, and XSync flushes both events to the server.
    KeyCode end = XKeysymToKeycode(d_, XStringToKeysym("End"));
    XTestFakeKeyEvent(d_, end, True, 0);
    XTestFakeKeyEvent(d_, end, False, 0);
    XSync(d_, False);
  };
  pressEnd();
  ASSERT_TRUE(waitFor([&] { return toggles.load() == 1 && !overlayAt(x, y); }));
  pressEnd();
  ASSERT_TRUE(waitFor([&] { return toggles.load() == 2 && overlayAt(x, y); }));
  {
    std::lock_guard lock(mu);
    // With foreground false the overlay is expected to hide without any toggle.
    game.foreground = false;
  }
  EXPECT_TRUE(waitFor([&] { return !overlayAt(x, y); }));
}
