// The Windows edition end to end under Wine: marvane.exe against the Windows simulated engine (which
// serves a named pipe), on a private Xvfb display, driven from this side over loopback through the
// HTTP API: search, pair, play, stop. The test also acts as the X display's system tray (the XEmbed
// tray selection), so the icon the application adds with Shell_NotifyIcon arrives here as a dock
// request; it confirms the start notice with Enter, finds the key overlay's window, takes a
// screenshot of both, and checks that quitting ends the engine with the application.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "draw/canvas.h"
#include "draw/png.h"
#include "support/proc.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readAll;
using nlohmann::json;

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver";

// A Unix path as the Windows programs under Wine see it (drive Z: is the Unix root).
std::string windowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (auto& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Holds the display's system tray selection and collects the windows docked into it.
class TrayManager {
 public:
  explicit TrayManager(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (!x_) return;
    const int screen = DefaultScreen(x_);
    owner_ = XCreateSimpleWindow(x_, RootWindow(x_, screen), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Atom tray = XInternAtom(x_, selection.c_str(), False);
    opcode_ = XInternAtom(x_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(x_, tray, owner_, CurrentTime);
    // Announces the new tray to clients already waiting for one.
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = RootWindow(x_, screen);
    m.message_type = XInternAtom(x_, "MANAGER", False);
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = static_cast<long>(tray);
    m.data.l[2] = static_cast<long>(owner_);
    XSendEvent(x_, RootWindow(x_, screen), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XFlush(x_);
  }
  ~TrayManager() {
    if (x_) XCloseDisplay(x_);
  }
  // The number of dock requests received so far.
  int docked() {
    if (!x_) return 0;
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0) ++docked_;
    }
    return docked_;
  }

 private:
  Display* x_;
  Window owner_ = 0;
  Atom opcode_ = 0;
  int docked_ = 0;
};

// The root window as a canvas (opaque).
draw::Canvas screenshot(Display* x) {
  const int screen = DefaultScreen(x);
  const int w = DisplayWidth(x, screen), h = DisplayHeight(x, screen);
  XImage* img = XGetImage(x, RootWindow(x, screen), 0, 0, w, h, AllPlanes, ZPixmap);
  draw::Canvas cv(w, h);
  if (!img) return cv;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      const unsigned long p = XGetPixel(img, xx, yy);
      std::uint8_t* d = cv.data() + (static_cast<size_t>(yy) * w + xx) * 4;
      d[0] = static_cast<std::uint8_t>(p >> 16);
      d[1] = static_cast<std::uint8_t>(p >> 8);
      d[2] = static_cast<std::uint8_t>(p);
      d[3] = 255;
    }
  XDestroyImage(img);
  return cv;
}

// The simulated engine's window colour (a flat blue-grey).
constexpr std::uint8_t kGame[3] = {0x3a, 0x5f, 0x7a};

// Pixels in the rectangle that are neither the black of the empty screen nor the engine window's
// flat colour: what an overlay drew there.
int drawnPixels(const draw::Canvas& cv, const testsupport::ShownWindow& r) {
  int drawn = 0;
  for (int yy = std::max(0, r.y); yy < std::min(cv.height(), r.y + r.h); ++yy)
    for (int xx = std::max(0, r.x); xx < std::min(cv.width(), r.x + r.w); ++xx) {
      const std::uint8_t* d = cv.data() + (static_cast<size_t>(yy) * cv.width() + xx) * 4;
      const bool black = d[0] < 8 && d[1] < 8 && d[2] < 8;
      const bool game = d[0] == kGame[0] && d[1] == kGame[1] && d[2] == kGame[2];
      if (!black && !game) ++drawn;
    }
  return drawn;
}

// Processes whose command line names the program, among this user's processes.
int processesNamed(const std::string& needle) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readAll(e.path().string() + "/cmdline");
    if (cmd.find(needle) != std::string::npos) ++n;
  }
  return n;
}

class WineSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kWine)) GTEST_SKIP() << "Wine is not installed";
    // The Windows build's bin folder: given at configure time, or by MARVANE_WINDOWS_BIN_DIR.
    if (const char* b = std::getenv("MARVANE_WINDOWS_BIN_DIR"); b && *b) bin_ = b;
    if (!std::filesystem::exists(bin_ + "/marvane.exe")) GTEST_SKIP() << "no Windows build in " << bin_;
    // The prefix: the one the Windows test run made, else one of our own.
    if (const char* p = std::getenv("MARVANE_WINEPREFIX"); p && *p) prefix_ = p;
    else prefix_ = dir_.file("prefix");
  }
  void TearDown() override {
    if (!prefix_.empty() && prefix_.rfind(dir_.path(), 0) == 0) {
      std::string cmd = "WINEPREFIX='" + prefix_ + "' " + kWineServer + " -k 2>/dev/null";
      (void)std::system(cmd.c_str());
    }
  }

  testsupport::Proc start(const std::string& display, std::map<std::string, std::string> env = {}) {
    env.insert({{"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}, {"DISPLAY", display}});
    return testsupport::Proc(kWine,
                             {bin_ + "/marvane.exe", "--port=0", "--data-dir=" + windowsPath(dir_.file("data")),
                              "--no-open", "--no-remote-log", "--mock", "--engine-dir=" + windowsPath(bin_ + "/sim")},
                             env);
  }

  testsupport::TempDir dir_;
  std::string bin_ = WINDOWS_BIN_DIR;
  std::string prefix_;
};

TEST_F(WineSession, SearchPairPlayStopThroughTheApiWithTrayAndOverlays) {
  testsupport::XvfbDisplay xvfb("1280x720x24");
  if (xvfb.name().empty()) GTEST_SKIP() << "Xvfb not available";
  TrayManager tray(xvfb.name());
  Display* x = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(x, nullptr);

  const std::string data = dir_.file("data");
  testsupport::Proc app = start(xvfb.name(), {{"SIM_ENGINE_GAME_WINDOW", "1"}});
  // A fresh prefix is made on the first start, which takes a while.
  auto url = app.readLine(180s);
  ASSERT_TRUE(url) << app.stderrText();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/\r?$"))) << *url;
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  c.set_read_timeout(30s);
  const std::string log = data + "/tovra.log";

  auto page = c.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::smatch t;
  ASSERT_TRUE(std::regex_search(page->body, t, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]+)\"")));
  const httplib::Headers auth{{"X-TOVRA-Token", t[1].str()}};
  auto post = [&](const char* path, const json& body) {
    auto r = c.Post(path, auth, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    EXPECT_EQ(r ? r->status : 0, 200) << path << ": " << (r ? r->body : "") << "\n" << readAll(log);
  };
  auto state = [&] {
    auto r = c.Get("/api/state");
    return r ? json::parse(r->body, nullptr, false) : json();
  };
  auto waitFor = [&](auto&& done, std::chrono::milliseconds limit) {
    json s;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      s = state();
      if (s.is_object() && done(s)) return s;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << s.dump() << "\n" << readAll(log);
    return s;
  };

  // The engine, found in the given folder and started over the named pipe.
  waitFor([](const json& s) { return s["engine"]["running"] == true; }, 60s);
  // The icon reached the display's tray.
  for (int i = 0; i < 100 && tray.docked() == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_GE(tray.docked(), 1) << "no icon was docked into the tray";

  // Search, then pair.
  post("/api/discover", json::object());
  auto s = waitFor([](const json& s) { return s["consoles"].is_array() && !s["consoles"].empty(); }, 30s);
  EXPECT_EQ(s["consoles"][0]["id"], "sim-ps5") << s["consoles"];
  post("/api/pair", {{"console_id", "sim-ps5"}, {"account_id", "AbCdEfGhIj+="}, {"pin", "12345678"}});
  waitFor([](const json& s) { return s["consoles"].is_array() && !s["consoles"].empty() && s["consoles"][0]["paired"] == true; },
          30s);

  // Play: the start notice comes up over the game and is confirmed with Enter; the key overlay shows.
  post("/api/play", {{"console_id", "sim-ps5"}});
  std::optional<testsupport::ShownWindow> notice;
  for (int i = 0; i < 300 && !notice; ++i) {
    notice = testsupport::shownWindow(x, "Marvane");
    if (!notice) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(notice) << readAll(log);
  std::filesystem::create_directories(SHOT_DIR);
  std::this_thread::sleep_for(500ms);  // the first picture is drawn
  const auto noticeShot = screenshot(x);
  const std::string noticeFile = std::string(SHOT_DIR) + "/wine-start-notice.png";
  EXPECT_TRUE(draw::writePng(noticeFile, noticeShot));
  // Drawn where the display shows it, not left black or empty.
  EXPECT_GT(drawnPixels(noticeShot, *notice), notice->w * notice->h / 2) << noticeFile;

  for (int i = 0; i < 50 && testsupport::shownWindow(x, "Marvane"); ++i) {
    testsupport::pressKey(x, "Return");
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_FALSE(testsupport::shownWindow(x, "Marvane")) << "the notice stayed after Enter";
  EXPECT_NE(readAll(log).find("aviso de início de jogo: confirmado=true"), std::string::npos) << readAll(log);

  // The key overlay over the engine's window, once that has the focus back.
  std::optional<testsupport::ShownWindow> hud;
  for (int i = 0; i < 200 && !hud; ++i) {
    hud = testsupport::shownWindow(x, "TOVRA HUD");
    if (!hud) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(hud) << "the key overlay's window did not show\n" << readAll(log);
  std::this_thread::sleep_for(500ms);
  const auto hudShot = screenshot(x);
  const std::string hudFile = std::string(SHOT_DIR) + "/wine-key-overlay.png";
  EXPECT_TRUE(draw::writePng(hudFile, hudShot));
  // The overlay's picture covers much of its window over the engine's flat colour.
  EXPECT_GT(drawnPixels(hudShot, *hud), hud->w * hud->h / 10) << hudFile;
  waitFor([](const json& s) { return s["session"]["state"] == "connected"; }, 30s);

  // Stop, then quit: the engine ends with the application.
  post("/api/stop", json::object());
  waitFor([](const json& s) { return s["session"]["state"] == "idle"; }, 30s);
  EXPECT_EQ(processesNamed("stravo-engine.exe"), 1);
  post("/api/quit", json::object());
  EXPECT_EQ(app.wait(60s), 0) << app.stderrText();
  for (int i = 0; i < 100 && processesNamed("stravo-engine.exe") > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(processesNamed("stravo-engine.exe"), 0);
  const std::string text = readAll(log);
  EXPECT_NE(text.find("motor: processo iniciado"), std::string::npos) << text;
  XCloseDisplay(x);
}

// The application killed outright (no shutdown of its own), with an engine that does not watch its
// parent: only the job object the application put the engine in can end it, when the system closes
// the killed application's handles.
TEST_F(WineSession, AKilledApplicationTakesTheEngineWithIt) {
  testsupport::XvfbDisplay xvfb("1024x768x24");
  if (xvfb.name().empty()) GTEST_SKIP() << "Xvfb not available";
  const std::string data = dir_.file("data");
  testsupport::Proc app = start(xvfb.name(), {{"SIM_ENGINE_OUTLIVE_PARENT", "1"}});
  auto url = app.readLine(180s);
  ASSERT_TRUE(url) << app.stderrText();
  for (int i = 0; i < 300 && processesNamed("stravo-engine.exe") == 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(processesNamed("stravo-engine.exe"), 1) << readAll(data + "/tovra.log");
  app.signal(SIGKILL);
  app.wait(20s);
  for (int i = 0; i < 200 && processesNamed("stravo-engine.exe") > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(processesNamed("stravo-engine.exe"), 0);
}

}  // namespace
