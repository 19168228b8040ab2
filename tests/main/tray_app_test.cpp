// The notification-area icon of the real binary, on a private session bus with the tests' own tray
// host and notification server: the icon registered, autostart switched on once and following the
// menu's check mark across restarts, a left click opening the interface (a stand-in browser records
// how it was started), the notice once the interface has gone away, and "Sair" ending the process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/proc.h"
#include "support/tempdir.h"
#include "support/tray_host.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class TrayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    for (const char* sub : {"rt", "home", "config", "xdg", "bin"}) fs::create_directories(d.file(sub));
    // The interface opens in the first browser found on PATH: this one only records its arguments.
    const std::string browser = d.file("bin/chromium");
    testsupport::writeAll(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + d.file("browser.txt") + "'\n");
    ::chmod(browser.c_str(), 0755);
  }
  std::map<std::string, std::string> env() {
    return {{"XDG_RUNTIME_DIR", d.file("rt")}, {"HOME", d.file("home")},     {"XDG_CONFIG_HOME", d.file("config")},
            {"XDG_DATA_HOME", d.file("xdg")},  {"DISPLAY", ""},              {"PATH", d.file("bin") + ":/usr/bin:/bin"},
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  }
  // Starts the application and waits until its icon is registered.
  void start() {
    app = std::make_unique<testsupport::Proc>(
        MARVANE_BIN,
        std::vector<std::string>{"--mock", "--engine-dir=" SIM_ENGINE_DIR, "--port=0", "--no-open", "--no-remote-log",
                                 "--data-dir=" + d.file("data")},
        env());
    auto line = app->readLine();
    ASSERT_TRUE(line) << app->stderrText();
    url = *line;
    item = "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1";
    ASSERT_TRUE(testsupport::waitUntil([&] { return watcher->items() == std::vector<std::string>{item}; })) << log();
  }
  std::optional<int32_t> autostartMark() {
    auto menu = client->menu(item);
    if (!menu) return std::nullopt;
    for (const auto& e : *menu)
      if (e.id == 2) return e.toggleState;
    return std::nullopt;
  }
  std::string entry() { return d.file("config/autostart/marvane.desktop"); }
  std::string log() { return testsupport::readAll(d.file("data/tovra.log")); }
  void quitFromTheMenu() {
    ASSERT_TRUE(client->clicked(item, 3));
    EXPECT_EQ(app->wait(20s), 0) << log();
    EXPECT_TRUE(testsupport::waitUntil([&] { return watcher->items().empty() || !client->nameHasOwner(item); }));
  }

  testsupport::TempDir d;
  testsupport::PrivateBus bus;
  std::unique_ptr<testsupport::FakeWatcher> watcher;
  std::unique_ptr<testsupport::FakeNotifications> notices;
  std::unique_ptr<testsupport::TrayClient> client;
  std::unique_ptr<testsupport::Proc> app;
  std::string url, item;
};

}  // namespace

TEST_F(TrayApp, IconAutostartOpenNoticeAndQuit) {
  watcher = std::make_unique<testsupport::FakeWatcher>(bus.address());
  notices = std::make_unique<testsupport::FakeNotifications>(bus.address());
  client = std::make_unique<testsupport::TrayClient>(bus.address());
  ASSERT_TRUE(watcher->ok() && notices->ok() && client->ok());
  ASSERT_NO_FATAL_FAILURE(start());

  // First start with an icon: autostart on, starting this executable in the background.
  // (the marker is written right after the entry)
  ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(d.file("data/autostart-definido")); })) << log();
  EXPECT_NE(testsupport::readAll(entry()).find("\nExec=\"" + std::string(MARVANE_BIN) + "\" --background\n"),
            std::string::npos);
  EXPECT_EQ(testsupport::readAll(d.file("data/autostart-definido")), "1");
  EXPECT_EQ(autostartMark(), 1);

  // A left click on the icon opens the interface as an app window (no window of it exists).
  ASSERT_TRUE(client->activate(item, 0, 0));
  ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(d.file("browser.txt")); }));
  ASSERT_TRUE(testsupport::waitUntil([&] {
    return testsupport::readAll(d.file("browser.txt")) == "--app=" + url + "\n--window-size=1040,760\n";
  })) << testsupport::readAll(d.file("browser.txt"));

  // The interface is seen, then goes away: one notice that the application is still running.
  httplib::Client page("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  ASSERT_TRUE(page.Get("/api/state"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !notices->received().empty(); }, 30s)) << log();
  auto got = notices->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "O Marvane continua aberto");
  EXPECT_EQ(got[0].body, "Ele fica aqui nos ícones ocultos. Clique no ícone para abrir; para fechar de vez, use Sair.");

  // Unchecked from the menu: the entry goes, and a later start does not bring it back.
  ASSERT_TRUE(client->clicked(item, 2));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !fs::exists(entry()); }));
  EXPECT_EQ(autostartMark(), 0);
  ASSERT_NO_FATAL_FAILURE(quitFromTheMenu());
  EXPECT_EQ(notices->received().size(), 1u);

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostartMark(), 0);
  ASSERT_NO_FATAL_FAILURE(quitFromTheMenu());

  // Without the marker the default applies again.
  fs::remove(d.file("data/autostart-definido"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(entry()); })) << log();
  ASSERT_NO_FATAL_FAILURE(quitFromTheMenu());
}

TEST_F(TrayApp, WithoutATrayHostTheApplicationRunsOnAndSaysWhyOnce) {
  app = std::make_unique<testsupport::Proc>(
      MARVANE_BIN,
      std::vector<std::string>{"--mock", "--engine-dir=" SIM_ENGINE_DIR, "--port=0", "--no-open", "--no-remote-log",
                               "--data-dir=" + d.file("data")},
      env());
  auto line = app->readLine();
  ASSERT_TRUE(line) << app->stderrText();
  httplib::Client page("127.0.0.1", std::stoi(line->substr(line->rfind(':') + 1)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return log().find("bandeja: ") != std::string::npos; })) << log();
  auto r = page.Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::string text = log();
  size_t lines = 0;
  for (size_t at = text.find("bandeja: "); at != std::string::npos; at = text.find("bandeja: ", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << text;
  // No icon, so no autostart either.
  EXPECT_FALSE(fs::exists(entry()));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(20s), 0);
}
