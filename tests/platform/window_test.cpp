// The game window: where it goes on another monitor, and the window search on a private Xvfb
// display, the window owned by a child process that names itself in _NET_WM_PID.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/display.h"
#include "platform/window.h"
#include "support/xvfb.h"

#undef Status

using namespace std::chrono_literals;
namespace platform = marvane::platform;

namespace {

struct Geometry {
  int x, y, w, h;
};

class XvfbWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testsupport::XvfbDisplay("3200x1080x24"); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (xvfb->name().empty()) GTEST_SKIP() << "Xvfb not available";
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  // A child process maps one window of that geometry carrying its own pid, and waits.
  pid_t spawnWindow(Geometry g) {
    child_ = fork();
    if (child_ == 0) {
      Display* d = XOpenDisplay(xvfb->name().c_str());
      if (!d) _exit(1);
      XSetWindowAttributes a{};
      a.override_redirect = False;
      Window w = XCreateWindow(d, DefaultRootWindow(d), g.x, g.y, static_cast<unsigned>(g.w),
                               static_cast<unsigned>(g.h), 0, CopyFromParent, InputOutput, CopyFromParent, 0, &a);
      unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
      XMapWindow(d, w);
      XSync(d, False);
      for (;;) pause();
    }
    for (int i = 0; i < 250 && !platform::gameWindowRect(child_); ++i) std::this_thread::sleep_for(20ms);
    return child_;
  }
  static Geometry rectOf(pid_t pid) {
    for (int i = 0; i < 50; ++i) {
      if (auto r = platform::gameWindowRect(pid)) return {r->left, r->top, r->right - r->left, r->bottom - r->top};
      std::this_thread::sleep_for(20ms);
    }
    return {-1, -1, -1, -1};
  }

  pid_t child_ = -1;
  static inline testsupport::XvfbDisplay* xvfb = nullptr;
};

}  // namespace

TEST(Placement, FullScreenTakesTheTargetAndOthersFitTheWorkArea) {
  using B = platform::Box;
  struct Case { B window, current, target, area, want; } cases[] = {
      // A borderless full-screen window takes the 2560x1440 monitor exactly.
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, {1920, 0, 4480, 1440}},
      // 1600x900 into a 1280x720 work area: that size, at the work area's corner.
      {{100, 50, 1700, 950}, {0, 0, 1920, 1080}, {-1280, 0, 0, 760}, {-1280, 0, 0, 720}, {-1280, 0, 0, 720}},
      // A smaller window keeps its size, centred (integer halves).
      {{10, 10, 811, 611}, {0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {1920, 40, 3840, 1080}, {2479, 259, 3280, 860}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::placeOnMonitor(c.window, c.current, c.target, c.area), c.want);
}

// Xvfb offers one RandR monitor ("screen", the whole 3200x1080 root here): moves between two
// monitors are shown by the placement table above; the window search and the errors run here.
TEST_F(XvfbWindow, AWindowAlreadyOnTheMonitorStays) {
  auto list = platform::enumerateMonitors();
  ASSERT_EQ(list.size(), 1u);
  pid_t pid = spawnWindow({1400, 50, 1600, 900});
  auto [found, err] = platform::moveToMonitor(pid, list[0].id);
  EXPECT_TRUE(found);
  EXPECT_EQ(err, "");
  Geometry g = rectOf(pid);
  EXPECT_EQ(g.x, 1400);
  EXPECT_EQ(g.w, 1600);
  EXPECT_EQ(g.h, 900);
}

TEST_F(XvfbWindow, AMonitorNoLongerAttachedLeavesTheWindowAlone) {
  pid_t pid = spawnWindow({1400, 50, 1600, 900});
  auto [found, err] = platform::moveToMonitor(pid, "HDMI-9");
  EXPECT_TRUE(found);
  EXPECT_EQ(err, "monitor HDMI-9 não está mais ligado");
  Geometry g = rectOf(pid);
  EXPECT_EQ(g.x, 1400);
  EXPECT_EQ(g.w, 1600);
}

TEST_F(XvfbWindow, SmallWindowsAreNeverTheGameWindow) {
  pid_t pid = spawnWindow({10, 10, 199, 400});
  EXPECT_FALSE(platform::gameWindowRect(pid));
  EXPECT_EQ(platform::moveToMonitor(pid, "MAIN"), std::make_pair(false, std::string()));
}

TEST(NoDisplay, EveryCallAnswersNoWindow) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(platform::moveToMonitor(1, "MAIN"), std::make_pair(false, std::string()));
  EXPECT_FALSE(platform::gameWindowRect(1));
  EXPECT_EQ(platform::foreground().first, 0);
  EXPECT_FALSE(platform::focusProcess(1));
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}
