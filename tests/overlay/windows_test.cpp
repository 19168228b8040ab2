// The overlay windows for real on a private Xvfb display, over a stand-in game window owned by a
// child process: the key overlay following the game and letting clicks through, hiding when another
// window takes the front and toggled by End; the start notice confirmed by keys and a click; the
// cheat menu opened by "0". Each test leaves a screenshot in the shots folder (MARVANE_SHOTS_DIR, or
// marvane-overlay-shots in the temporary folder).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "base/embedded.h"
#include "core/profile_info.h"
#include "draw/png.h"
#include "overlay/cheat_menu.h"
#include "overlay/control_overlay.h"
#include "overlay/start_notice.h"
#include "platform/window.h"
#include "support/proc.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

using namespace std::chrono_literals;
using namespace marvane;
using namespace marvane::overlay;

namespace {

// Adapts platform::gameWindowRect to a GameRect, passing left, top, right, bottom and the
// foreground flag; it returns nullopt when the pid has no window.
std::optional<GameRect> realGameWindow(int pid) {
  auto w = platform::gameWindowRect(pid);
  if (!w) return std::nullopt;
  return GameRect{w->left, w->top, w->right, w->bottom, w->foreground};
}

using Seen = testsupport::ShownWindow;

// On top of the shared Xvfb server, each test starts a fake game process and keeps that process's
// window id.
class RealWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testsupport::XvfbDisplay("1920x1080x24"); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (xvfb->name().empty()) GTEST_SKIP() << "Xvfb not available";
    d_ = XOpenDisplay(xvfb->name().c_str());
    ASSERT_NE(d_, nullptr);
    // The arguments are the game window's x, y, width and height.
    game_ = std::make_unique<testsupport::Proc>(FAKE_GAME_BIN, std::vector<std::string>{"200", "100", "1280", "720"});
    auto ready = game_->readLine(10s);
    // Waits up to 10 s for the child's first line, which must start with "ready ".
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << (ready ? *ready : "nothing");
    // The window id is the number after the six characters of "ready ".
    gameWin_ = std::stoul(ready->substr(6));
  }
  void TearDown() override {
    // The child process is released before the display connection is closed.
    game_.reset();
    if (d_) XCloseDisplay(d_);
  }

  std::optional<Seen> shown(const char* title) { return testsupport::shownWindow(d_, title); }
  // Works against a deadline and checks once more after it, so a condition met during the last
  // sleep still counts.
  bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit = 5s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (ok()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return ok();
  }
  // Returns the window that holds the X input focus, for comparison with a shown window's id.
  Window focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  void press(const char* keysym) { testsupport::pressKey(d_, keysym); }
  void click(int x, int y) { testsupport::clickAt(d_, x, y); }
  void focusGame() {
    // XSync makes the focus change reach the server before the next step runs.
    XSetInputFocus(d_, gameWin_, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  // The whole screen as a PNG in the shots folder.
  void screenshot(const std::string& name) {
    const char* env = std::getenv("MARVANE_SHOTS_DIR");
    std::filesystem::path dir = env ? env : std::filesystem::temp_directory_path() / "marvane-overlay-shots";
    std::filesystem::create_directories(dir);
    // Grabs the whole 1920×1080 root window. Bits 16–23, 8–15 and 0–7 of each pixel go to the
    // first three channels, and alpha is set opaque.
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    draw::Canvas cv(1920, 1080);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        std::uint8_t* o = cv.at(x, y);
        o[0] = std::uint8_t(px >> 16), o[1] = std::uint8_t(px >> 8), o[2] = std::uint8_t(px), o[3] = 255;
      }
    XDestroyImage(img);
    EXPECT_TRUE(draw::writePng(dir / (name + ".png"), cv));
  }
  int gamePid() const { return game_->pid(); }

  Display* d_ = nullptr;
  std::unique_ptr<testsupport::Proc> game_;
  Window gameWin_ = 0;
  static inline testsupport::XvfbDisplay* xvfb = nullptr;
};

}  // namespace

TEST_F(RealWindows, KeyOverlayFollowsTheGameLetsClicksThroughAndHidesBehindOthers) {
  auto profile = embedded::read("profiles/gta-vi/0.7.4.json");
  ASSERT_TRUE(profile);
  std::atomic<bool> show{true};
  std::atomic<int> toggles{0};
  OverlayHooks hooks;
  // The state passes the full GTA VI profile and the fake game's pid.
  hooks.state = [&] { return OverlayState{"on_foot", std::string(*profile), show.load(), gamePid(), false}; };
  hooks.toggle = [&] {
    ++toggles;
    show = !show;
  };
  // Uses the real lookup, so positions come from the X server.
  hooks.gameWindow = realGameWindow;
  hooks.keyLabel = [](std::string_view k) { return keyLabel(k); };
  std::jthread loop([&](std::stop_token st) { runControlOverlay(hooks, st, 50ms); });

  // Expected positions come from panelPosition and overlayScale, with the game's height of 720.
  auto expectAt = [&](int left, int top) {
    GameRect g{left, top, left + 1280, top + 720, true};
    return panelPosition(g, overlayScale(720));
  };
  auto at = expectAt(200, 100);
  ASSERT_TRUE(waitFor([&] {
    auto s = shown("TOVRA HUD");
    return s && s->x == at.first && s->y == at.second;
  }));
  screenshot("key-overlay-over-game");

  // A click on the panel reaches the game below it.
  auto panel = shown("TOVRA HUD");
  // Clicks the panel centre; the fake game reports "click x y" on its output, which shows the
  // click passed through to it.
  click(panel->x + panel->w / 2, panel->y + panel->h / 2);
  auto line = game_->readLine(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "click " + std::to_string(panel->x + panel->w / 2) + " " + std::to_string(panel->y + panel->h / 2));

  // The game moves: the panel follows.
  XMoveWindow(d_, gameWin_, 500, 300);
  XSync(d_, False);
  at = expectAt(500, 300);
  ASSERT_TRUE(waitFor([&] {
    auto s = shown("TOVRA HUD");
    return s && s->x == at.first && s->y == at.second;
  }));

  // End, pressed while the game is in front, hides the panel and brings it back.
  focusGame();
  press("End");
  ASSERT_TRUE(waitFor([&] { return toggles.load() == 1 && !shown("TOVRA HUD"); }));
  press("End");
  ASSERT_TRUE(waitFor([&] { return toggles.load() == 2 && shown("TOVRA HUD"); }));

  // Another window takes the front: the panel hides, and comes back with the game.
  XSetWindowAttributes a{};
  // An override-redirect window is mapped raised and given focus, taking the front without a
  // window manager.
  a.override_redirect = True;
  Window other = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
  XMapRaised(d_, other);
  XSync(d_, False);
  XSetInputFocus(d_, other, RevertToPointerRoot, CurrentTime);
  XSync(d_, False);
  EXPECT_TRUE(waitFor([&] { return !shown("TOVRA HUD"); }));
  focusGame();
  EXPECT_TRUE(waitFor([&] { return shown("TOVRA HUD").has_value(); }));
  XDestroyWindow(d_, other);
}

TEST_F(RealWindows, StartNoticeTakesTheFocusAndIsConfirmedByEnterSpaceOrItsButton) {
  auto profile = embedded::read("profiles/gta-vi/0.7.4.json");
  ASSERT_TRUE(profile);
  const StartNotice notice = buildStartNotice(*profile, false);
  // The notice scale comes from the game's height of 720.
  const double s = noticeScale(720);
  const NoticeLayout layout = noticeLayout(notice, s);

  auto showAsync = [&](int pid, std::stop_token cancel) {
    // Runs showStartNotice on its own thread and returns its bool through a future; notice is
    // captured by reference and lives through every block below.
    return std::async(std::launch::async, [=, &notice] { return showStartNotice(pid, realGameWindow, cancel, notice); });
  };
  // A source that is never stopped, for the cases confirmed by the user.
  std::stop_source never;
  {
    auto result = showAsync(gamePid(), never.get_token());
    std::optional<Seen> seen;
    // Waits until the "Marvane" window exists and holds the focus.
    ASSERT_TRUE(waitFor([&] { return (seen = shown("Marvane")) && focused() == seen->id; }));
    // Centred over the game.
    EXPECT_EQ(seen->x, 200 + (1280 - layout.width) / 2);
    EXPECT_EQ(seen->y, 100 + (720 - layout.height) / 2);
    EXPECT_EQ(seen->w, layout.width);
    screenshot("start-notice-over-game");
    // Other keys and a click beside the button do nothing; the click brings the focus back.
    press("a");
    focusGame();
    click(seen->x + 10, seen->y + 10);
    EXPECT_TRUE(waitFor([&] { return focused() == seen->id; }));
    // No result after 300 ms shows that the notice is still waiting.
    EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
    press("Return");
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(shown("Marvane"));
  }
  {
    auto result = showAsync(gamePid(), never.get_token());
    ASSERT_TRUE(waitFor([&] { return shown("Marvane").has_value(); }));
    press("space");
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
  {
    auto result = showAsync(gamePid(), never.get_token());
    std::optional<Seen> seen;
    ASSERT_TRUE(waitFor([&] { return (seen = shown("Marvane")).has_value(); }));
    // The button centre is at 250 design units across and buttonTop + 20 down, both scaled by s.
    const int bx = seen->x + int(250 * s), by = seen->y + int((layout.buttonTop + 20) * s);
    XTestFakeMotionEvent(d_, 0, bx, by, 0);  // hover lights the button; the click confirms
    XSync(d_, False);
    std::this_thread::sleep_for(100ms);
    click(bx, by);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
  {
    // Without a game window: centred on the screen at its own scale; withdrawn by the caller.
    std::stop_source cancel;
    // Pid 0 finds no game window, so the notice is centred on the 1920×1080 screen at
    // noticeScale(1080).
    auto result = showAsync(0, cancel.get_token());
    std::optional<Seen> seen;
    ASSERT_TRUE(waitFor([&] { return (seen = shown("Marvane")).has_value(); }));
    const NoticeLayout full = noticeLayout(notice, noticeScale(1080));
    EXPECT_EQ(seen->x, (1920 - full.width) / 2);
    EXPECT_EQ(seen->y, (1080 - full.height) / 2);
    // A stop request from the caller ends the notice with false and removes its window.
    cancel.request_stop();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(shown("Marvane"));
  }
}

TEST_F(RealWindows, CheatMenuOpensWithZeroOverTheGameAndSendsTheChosenCheat) {
  std::mutex mu;
  std::vector<std::string> calls;
  // log and called share mu because the hooks run on the menu thread.
  auto log = [&](std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  };
  auto called = [&](const std::string& s) {
    std::lock_guard lock(mu);
    return std::count(calls.begin(), calls.end(), s);
  };
  CheatHooks hooks;
  hooks.check = [] { return std::pair<bool, std::string>{true, ""}; };
  hooks.open = [&] {
    log("open");
    return true;
  };
  // Reports four progress steps 100 ms apart, stops early on a stop request, and returns an empty
  // Status.
  hooks.play = [&](std::stop_token st, const std::string& id, std::function<void(int, int)> progress) -> marvane::Status {
    log("play " + id);
    for (int i = 0; i < 4 && !st.stop_requested(); ++i) {
      progress(i, 4);
      std::this_thread::sleep_for(100ms);
    }
    return {};
  };
  // The flag passed to close is logged, so the test can count closes that report true.
  hooks.close = [&](bool wasOn) { log(wasOn ? "close on" : "close off"); };
  // slow starts as false, and setSlow only records each change.
  hooks.slow = [] { return false; };
  hooks.setSlow = [&](bool v) { log(v ? "slow on" : "slow off"); };
  auto state = [&] { return MenuState{gamePid(), true}; };
  std::jthread loop([&](std::stop_token st) { runCheatMenu(hooks, state, realGameWindow, st); });

  focusGame();
  // "0" is taken once the menu has seen the game in front; press until the menu shows.
  std::optional<Seen> seen;
  ASSERT_TRUE(waitFor([&] {
    if ((seen = shown("Trapaças")).has_value()) return true;
    // The menu is checked before each press, so no further "0" is sent once it is showing.
    press("0");
    std::this_thread::sleep_for(150ms);
    return (seen = shown("Trapaças")).has_value();
  }));
  const double s = menuScale(720);
  // The menu is 470×552 design units, scaled and rounded half up with trunc(x + 0.5), then centred
  // on the game.
  EXPECT_EQ(seen->x, 200 + (1280 - int(std::trunc(470 * s + 0.5))) / 2);
  EXPECT_EQ(seen->y, 100 + (720 - int(std::trunc(552 * s + 0.5))) / 2);
  EXPECT_TRUE(waitFor([&] { return focused() == seen->id; }));
  EXPECT_EQ(called("open"), 1);
  // Down moves the selection to catalogue index 1, which Return later sends; "v" is expected to
  // switch slow on exactly once.
  press("Down");
  press("v");
  EXPECT_TRUE(waitFor([&] { return called("slow on") == 1; }));
  std::this_thread::sleep_for(200ms);
  screenshot("cheat-menu-over-game");
  press("Return");
  EXPECT_TRUE(waitFor([&] { return called("play " + cheats::catalogue()[1].id) == 1; }));
  std::this_thread::sleep_for(150ms);
  screenshot("cheat-menu-sending");
  // Sent: the menu closes by itself and control goes back.
  EXPECT_TRUE(waitFor([&] { return !shown("Trapaças") && called("close on") == 1; }, 8s));

  // Open again and close with Escape.
  focusGame();
  ASSERT_TRUE(waitFor([&] {
    press("0");
    std::this_thread::sleep_for(150ms);
    return shown("Trapaças").has_value();
  }));
  // Escape closes the menu, and the second close must again report true.
  press("Escape");
  EXPECT_TRUE(waitFor([&] { return !shown("Trapaças") && called("close on") == 2; }));
}
