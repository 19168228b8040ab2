// The X11 side of the platform layer, on a private Xvfb display.
#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/beep.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/ui.h"
#include "platform/x11/xdisplay.h"
#include "support/proc.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#undef Status  // Xlib's macro hides the project's type

using namespace std::chrono_literals;

namespace {

// Starts one Xvfb server for the whole suite and keeps its display name for every test; an empty
// name makes each test of the fixture skip instead of failing.
class Xvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The 1280x720 screen size is what the monitor checks below expect, as width 1280 and height
    // 720.
    server = new testsupport::XvfbDisplay("1280x720x24");
    display = server->name();
  }
  // Runs after the last test of the suite, so every test shares the same server.
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (display.empty()) GTEST_SKIP() << "Xvfb not available";
  }
  static inline testsupport::XvfbDisplay* server = nullptr;
  static inline std::string display;
};

// The window is created but never mapped, so it is not viewable until some other code maps it; the
// title goes into _NET_WM_NAME as UTF-8.
Window makeWindow(Display* d, const char* title) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, netName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(strlen(title)));
  // Flushing sends the window and its title to the server, so a lookup on another connection can
  // already find it.
  XFlush(d);
  return w;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a;
  // The round trip makes this connection's earlier requests finish first; a failed query, as for a
  // destroyed window, also gives false.
  XSync(d, False);
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A window id that named a real window a moment ago.
Window destroyedWindow(Display* d) {
  // Creating and then destroying the window yields an id the server no longer knows, so any later
  // request on it fails with BadWindow.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, w);
  // The sync makes sure the destroy is done before the id is used on another connection.
  XSync(d, False);
  return w;
}

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // Setting the sinks replaces the global ones, so only one capture should live at a time; the
    // second sink is left empty.
    marvane::Log::setSinks([this](std::string_view line) { add(line); }, {});
  }
  // Clears both sinks, so log lines written after the capture ends go nowhere and do not reach the
  // destroyed object.
  ~LogCapture() { marvane::Log::setSinks({}, {}); }
  std::vector<std::string> lines() {
    // The lock is needed because log lines may be added from other threads while the test reads
    // them.
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

namespace x11 = marvane::platform::x11;

}  // namespace

TEST_F(Xvfb, FocusFindsOnlyTheExactTitleAndShowsTheWindow) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  // A title that only starts with the wanted one must not match, so focusUi fails and this window
  // stays unmapped.
  Window other = makeWindow(d, "MARVANE 2");
  EXPECT_FALSE(marvane::platform::focusUi());
  EXPECT_FALSE(viewable(d, other));
  Window ui = makeWindow(d, "MARVANE");
  EXPECT_FALSE(viewable(d, ui));
  // Once the exact title exists, focusUi finds it and maps it, which makes it viewable.
  EXPECT_TRUE(marvane::platform::focusUi());
  EXPECT_TRUE(viewable(d, ui));
  XCloseDisplay(d);
}

TEST_F(Xvfb, MonitorsOfTheDisplay) {
  auto list = marvane::platform::enumerateMonitors();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 1280);
  EXPECT_EQ(list[0].height, 720);
  EXPECT_FALSE(list[0].id.empty());
}

TEST_F(Xvfb, BeepVolumeRoundTrip) {
  ASSERT_TRUE(marvane::platform::writeBeep("30"));
  EXPECT_EQ(marvane::platform::readBeep().value_or(""), "30");
  // An empty value is stored and read back as "0".
  ASSERT_TRUE(marvane::platform::writeBeep(""));
  EXPECT_EQ(marvane::platform::readBeep().value_or(""), "0");
}

TEST_F(Xvfb, TrapRecordsTheErrorOfAVanishedWindow) {
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_NE(other, nullptr);
  // The id is made on a second connection, so the layer's own connection has never seen it.
  Window gone = destroyedWindow(other);
  Display* d = x11::display();
  ASSERT_NE(d, nullptr);
  {
    x11::ErrorTrap outer(d);
    {
      x11::ErrorTrap inner(d);
      XWindowAttributes a;
      // GetWindowAttributes has a reply, so its error reaches the inner trap at once.
      EXPECT_FALSE(XGetWindowAttributes(d, gone, &a));
      XMapWindow(d, gone);  // a second failure, without a reply: the first one is kept
      auto e = inner.error();
      EXPECT_EQ(e.code, BadWindow);
      EXPECT_EQ(e.request, X_GetWindowAttributes);
      EXPECT_EQ(e.resource, gone);
      EXPECT_FALSE(e.lost);
    }
    // The inner trap took the error; a request without a reply fails after the inner one ended.
    EXPECT_FALSE(outer.failed());
    // This unmap is sent after the inner trap ended, so its error belongs to the outer trap.
    XUnmapWindow(d, gone);
    EXPECT_EQ(outer.error().request, X_UnmapWindow);
  }
  // A trap does not see errors of requests made before it.
  XMapWindow(d, gone);
  x11::ErrorTrap late(d);
  // The map request above was sent before this trap existed, so its error is not counted here.
  EXPECT_FALSE(late.failed());
  XCloseDisplay(other);
}

TEST_F(Xvfb, UntrappedErrorIsLoggedAndTheProcessGoesOn) {
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_NE(other, nullptr);
  Window gone = destroyedWindow(other);
  XCloseDisplay(other);
  LogCapture log;
  Display* d = x11::display();
  ASSERT_NE(d, nullptr);
  XMapWindow(d, gone);
  // Without a sync the error of the map request, which has no reply, would not have arrived yet.
  XSync(d, False);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("BadWindow"), std::string::npos) << lines[0];
  // The window id is expected in the log line in 0x-prefixed hex, for example 0x400001.
  EXPECT_NE(lines[0].find(fmt::format("{:#x}", gone)), std::string::npos) << lines[0];
  EXPECT_EQ(marvane::platform::enumerateMonitors().size(), 1u);  // the connection still works
}

TEST_F(Xvfb, ThreadsUseTheLayerAtOnceWithTheirOwnConnections) {
  Display* mine = XOpenDisplay(display.c_str());
  ASSERT_NE(mine, nullptr);
  Window ui = makeWindow(mine, "MARVANE");
  Window gone = destroyedWindow(mine);
  constexpr int kRounds = 40;
  struct Outcome {
    Display* first = nullptr;
    bool sameConnection = true;
    int monitorsRight = 0, focused = 0, trapsRight = 0;
  };
  // Each thread traps its own errors: one thread fails a query every round, the other never does,
  // and neither trap may see the other's errors.
  auto run = [&](Outcome& out, bool failing) {
    for (int i = 0; i < kRounds; ++i) {
      // Each thread gets its own connection from the layer, and within one thread it is the same
      // connection every round.
      Display* d = x11::display();
      if (!out.first) out.first = d;
      out.sameConnection = out.sameConnection && d == out.first;
      auto list = marvane::platform::enumerateMonitors();
      out.monitorsRight += list.size() == 1 && list[0].width == 1280;
      out.focused += marvane::platform::focusUi();
      x11::ErrorTrap trap(d);
      XWindowAttributes a;
      XGetWindowAttributes(d, failing ? gone : DefaultRootWindow(d), &a);
      // A round counts only when the trap reports failure exactly for the thread that queried the
      // gone window.
      out.trapsRight += trap.failed() == failing;
    }
  };
  Outcome a, b;
  std::thread ta(run, std::ref(a), true);
  std::thread tb(run, std::ref(b), false);
  ta.join();
  tb.join();
  for (const Outcome* o : {&a, &b}) {
    EXPECT_TRUE(o->sameConnection);
    EXPECT_EQ(o->monitorsRight, kRounds);
    EXPECT_EQ(o->focused, kRounds);
    EXPECT_EQ(o->trapsRight, kRounds);
  }
  // The two threads must have been given different connections.
  EXPECT_NE(a.first, b.first);
  EXPECT_TRUE(viewable(mine, ui));
  XCloseDisplay(mine);
}

TEST_F(Xvfb, ThreadConnectionClosesWhenTheThreadEnds) {
  int fd = -1;
  // The thread only reads the descriptor of its connection; once the thread has been joined, that
  // connection must be closed.
  std::thread([&] {
    if (Display* d = x11::display()) fd = ConnectionNumber(d);
  }).join();
  ASSERT_GE(fd, 0);
  errno = 0;
  // fcntl on a closed descriptor returns -1 and sets errno to EBADF.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Xvfb, LostServerAnswersNothingThenTheNextDisplayIsUsed) {
  {
    // A second server, started by hand so the test can kill it and lose the connection.
    testsupport::Proc second("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    // With -displayfd 1 the server writes its display number to its standard output; the wait is
    // up to 15 seconds.
    auto n = second.readLine(15s);
    ASSERT_TRUE(n);
    setenv("DISPLAY", (":" + *n).c_str(), 1);
    auto list = marvane::platform::enumerateMonitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 800);
    second.signal(SIGKILL);
    second.wait();
    // After the server is killed, every call answers nothing instead of failing.
    EXPECT_TRUE(marvane::platform::enumerateMonitors().empty());
    EXPECT_FALSE(marvane::platform::focusUi());
    EXPECT_FALSE(marvane::platform::readBeep());
  }
  // Putting DISPLAY back shows that the layer connects again to the new value once the old
  // connection is lost.
  setenv("DISPLAY", display.c_str(), 1);
  auto list = marvane::platform::enumerateMonitors();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 1280);
}

TEST(NoDisplay, WindowFunctionsAnswerNothing) {
  const char* saved = std::getenv("DISPLAY");
  // An empty saved value is treated as unset when DISPLAY is restored at the end.
  std::string keep = saved ? saved : "";
  // Unset, and a display with no server behind it (connection refused).
  for (const char* name : {"", ":4093"}) {
    SCOPED_TRACE(name);
    if (*name)
      setenv("DISPLAY", name, 1);
    else
      unsetenv("DISPLAY");
    EXPECT_EQ(x11::display(), nullptr);
    EXPECT_FALSE(marvane::platform::focusUi());
    EXPECT_TRUE(marvane::platform::enumerateMonitors().empty());
    EXPECT_FALSE(marvane::platform::readBeep());
    EXPECT_FALSE(marvane::platform::writeBeep("40"));
  }
  if (!keep.empty())
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

TEST(Device, StableHexIdentifier) {
  const std::string& id = marvane::platform::deviceId();
  // 64 lowercase hex characters.
  ASSERT_EQ(id.size(), 64u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  // Each call returns the same stored string, not a new copy.
  EXPECT_EQ(&id, &marvane::platform::deviceId());
}
