// The notification-area icon against a tray host and a notification server of the tests' own, on a
// private bus; the icon runs in this process.
#include "platform/tray.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "base/log.h"
#include "platform/tray_text.h"
#include "support/tray_host.h"

namespace {

using marvane::Log;
using marvane::platform::cutToField;
using marvane::platform::startTray;
using marvane::platform::stopTray;
using marvane::platform::TrayActions;
using marvane::platform::trayNotice;
using testsupport::waitUntil;

// Each notification body must equal this text byte for byte.
const char* kNoticeBody =
    "Ele fica aqui nos ícones ocultos. Clique no ícone para abrir; para fechar de vez, use Sair.";

// The bus name under which the icon appears. It ends in "-1" even after a stop and a new start, as
// the last test expects.
std::string itemName() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

// Log lines written while it lives.
class LogCapture {
 public:
  // Every log line goes to this capture until the destructor clears the sinks, so a capture must
  // not outlive its test. Lines may arrive from other threads, so each read also takes mu_.
  LogCapture() {
    Log::setSinks([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }, nullptr);
  }
  ~LogCapture() { Log::setSinks(nullptr, nullptr); }
  std::vector<std::string> matching(std::string_view part) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The field size is counted in UTF-16 units, and one unit is always kept free: field 128 keeps 127
// 'a'. Example: 62 'a' plus the emoji would need 62 + 2 = 64 units against 63 free, so the emoji
// is dropped whole, along with everything after it. With 61 'a', 61 + 2 = 63 fits. Fields of 1 and
// 0 leave nothing. An invalid byte 0xFF becomes U+FFFD (EF BF BD).
TEST(TrayText, CutsToTheFieldWithoutSplittingACharacter) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  struct Case {
    std::string text;
    size_t field;
    std::string want;
  };
  const Case cases[] = {
      {"Marvane", 128, "Marvane"},
      {std::string(200, 'a'), 128, std::string(127, 'a')},
      {std::string(200, 'a'), 64, std::string(63, 'a')},
      {std::string(300, 'a'), 256, std::string(255, 'a')},
      {std::string(127, 'a'), 128, std::string(127, 'a')},
      // Two-byte characters count one unit each.
      {[] { std::string s; for (int i = 0; i < 70; ++i) s += "é"; return s; }(), 64,
       [] { std::string s; for (int i = 0; i < 63; ++i) s += "é"; return s; }()},
      // A surrogate pair that would take the last free unit and one more is left out whole...
      {std::string(62, 'a') + smile + "b", 64, std::string(62, 'a')},
      // ...and kept when both of its units fit.
      {std::string(61, 'a') + smile + "b", 64, std::string(61, 'a') + smile},
      {"abc", 1, ""},
      {"abc", 0, ""},
      {"a\xFF" "b", 128, "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutToField(c.text, c.field), c.want) << "field " << c.field << " text of " << c.text.size() << " bytes";
  }
}

// The session bus address points at a socket path that does not exist. Exactly one log line is
// expected, and a notice and a stop after the failed start add none.
TEST(TrayStart, NoSessionBusMeansNoIconAndOneLogLine) {
  stopTray();  // never started: nothing happens
  testsupport::TempDir dir;
  const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("missing")).c_str(), 1);
  {
    LogCapture log;
    EXPECT_FALSE(startTray({}));
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(log.matching("bandeja: sem barramento de sessão: ").size(), 1u);
    trayNotice();
    stopTray();
    EXPECT_EQ(log.count(), 1u);
  }
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The actions count their calls in atomics because the tray runs them on its own threads. Open can
// be held on a shared future until releaseOpen, to show that the icon keeps answering while an
// action is busy.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a private dbus-daemon none of these tests can run, so they are skipped rather than
    // failed.
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    actions_.open = [this] {
      ++opened_;
      if (gated_) openGate_.wait();
    };
    actions_.quit = [this] { ++quits_; };
    actions_.autostartOn = [this] { return autostart_.load(); };
    actions_.toggleAutostart = [this] {
      autostart_ = !autostart_;
      ++toggles_;
    };
  }
  void TearDown() override {
    // The release must come before stopTray; otherwise a still-held open action would keep the
    // stop waiting.
    releaseOpen();  // a failed check must not leave the open action waiting through the stop
    stopTray();
  }
  // From now on the open action waits until releaseOpen.
  void gateOpen() {
    openGate_ = openRelease_.get_future().share();
    gated_ = true;
  }
  void releaseOpen() {
    // released_ ensures the promise is set at most once, since a second set_value would throw
    // std::future_error.
    if (gated_ && !released_) openRelease_.set_value();
    released_ = true;
  }

  // Starts the icon and waits until the watcher has it.
  void startRegistered(testsupport::FakeWatcher& watcher) {
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(startTray(actions_));
    // Waits until the watcher lists exactly this one item, so later checks do not race the
    // registration.
    ASSERT_TRUE(waitUntil([&] { return watcher.items() == std::vector<std::string>{itemName()}; }));
  }

  testsupport::PrivateBus bus_;
  TrayActions actions_;
  std::atomic<int> opened_{0}, quits_{0}, toggles_{0};
  std::atomic<bool> autostart_{false};
  std::promise<void> openRelease_;
  std::shared_future<void> openGate_;
  bool gated_ = false;
  bool released_ = false;
};

TEST_F(TrayTest, RegistersWithTheWatcherAndShowsItsProperties) {
  testsupport::FakeWatcher watcher(bus_.address());
  startRegistered(watcher);
  testsupport::TrayClient client(bus_.address());
  ASSERT_TRUE(client.ok());
  const std::string item = itemName();
  const char* path = "/StatusNotifierItem";
  const char* iface = "org.kde.StatusNotifierItem";
  EXPECT_EQ(client.stringProperty(item, path, iface, "Category"), "ApplicationStatus");
  EXPECT_EQ(client.stringProperty(item, path, iface, "Id"), "marvane");
  EXPECT_EQ(client.stringProperty(item, path, iface, "Title"), "Marvane");
  EXPECT_EQ(client.stringProperty(item, path, iface, "Status"), "Active");
  EXPECT_EQ(client.stringProperty(item, path, iface, "Menu"), "/MenuBar");
  EXPECT_EQ(client.boolProperty(item, path, iface, "ItemIsMenu"), false);
  EXPECT_EQ(client.uintProperty(item, "/MenuBar", "com.canonical.dbusmenu", "Version"), 3u);
  EXPECT_EQ(client.stringProperty(item, "/MenuBar", "com.canonical.dbusmenu", "Status"), "normal");

  auto tip = client.toolTip(item);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->title, "Marvane");

  auto pixmaps = client.iconPixmap(item);
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  for (const auto& p : *pixmaps) {
    sizes.push_back(p.width);
    ASSERT_EQ(p.width, p.height);
    ASSERT_EQ(p.argb.size(), size_t(p.width) * p.height * 4);
    auto pixel = [&](int x, int y) { return &p.argb[(size_t(y) * p.width + x) * 4]; };
    // Pixels are ARGB bytes, so byte 0 is alpha: the corner must be fully transparent.
    EXPECT_EQ(pixel(0, 0)[0], 0) << "corner of the rounded square is transparent at " << p.width;
    // Along the middle row there is the opaque background and the white letter.
    bool background = false, letter = false;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = pixel(x, p.height / 2);
      // Background means opaque with blue more than 60 above red. Letter means opaque with red,
      // green and blue all above 240.
      if (px[0] == 255 && px[3] > px[1] + 60) background = true;
      if (px[0] == 255 && px[1] > 240 && px[2] > 240 && px[3] > 240) letter = true;
    }
    EXPECT_TRUE(background && letter) << "size " << p.width;
  }
  // The pixmaps come in the sizes 22, 32 and 48, in that order.
  EXPECT_EQ(sizes, (std::vector<int>{22, 32, 48}));
}

TEST_F(TrayTest, MenuItemsAndTheCheckMarkFollowAutostartAtEachRead) {
  testsupport::FakeWatcher watcher(bus_.address());
  startRegistered(watcher);
  testsupport::TrayClient client(bus_.address());
  // autostart_ flips between reads, so a matching check state shows that the menu asks autostartOn
  // at each read instead of keeping an old answer.
  for (bool on : {false, true, false}) {
    autostart_ = on;
    auto menu = client.menu(itemName());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 4u);
    const auto& m = *menu;
    EXPECT_EQ(m[0].label, "Abrir o Marvane");
    EXPECT_TRUE(m[0].isDefault);
    EXPECT_EQ(m[1].label, "Iniciar com o sistema");
    EXPECT_FALSE(m[1].isDefault);
    EXPECT_EQ(m[1].toggleType, "checkmark");
    EXPECT_EQ(m[1].toggleState, on ? 1 : 0);
    EXPECT_EQ(m[2].type, "separator");
    EXPECT_EQ(m[3].label, "Sair");
    EXPECT_EQ(m[3].toggleState, -1);
    // Only the three clickable items are checked here; they carry ids 1, 2 and 3.
    EXPECT_EQ((std::vector<int32_t>{m[0].id, m[1].id, m[3].id}), (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST_F(TrayTest, ClicksRunTheirActionsOffTheBusThread) {
  testsupport::FakeWatcher watcher(bus_.address());
  gateOpen();
  startRegistered(watcher);
  testsupport::TrayClient client(bus_.address());
  const std::string item = itemName();

  // "open" blocks until released; the icon keeps answering meanwhile.
  ASSERT_TRUE(client.clicked(item, 1));
  ASSERT_TRUE(waitUntil([&] { return opened_ == 1; }));
  ASSERT_TRUE(client.activate(item, 10, 20));
  // The second open is counted while the first is still held, so open actions do not queue behind
  // a blocked one. The menu read below shows that the bus still answers.
  ASSERT_TRUE(waitUntil([&] { return opened_ == 2; }));
  EXPECT_TRUE(client.menu(item).has_value());
  releaseOpen();

  uint32_t before = 0, after = 0;
  // before and after receive the layout revision. A toggle must raise it and send a layout update.
  ASSERT_TRUE(client.menu(item, &before));
  ASSERT_TRUE(client.clicked(item, 2));
  ASSERT_TRUE(waitUntil([&] { return toggles_ == 1; }));
  // The changed check mark is announced, and the next read shows it.
  EXPECT_TRUE(waitUntil([&] { return client.layoutUpdates() >= 1; }));
  auto menu = client.menu(item, &after);
  ASSERT_TRUE(menu);
  EXPECT_GT(after, before);
  EXPECT_EQ((*menu)[1].toggleState, 1);

  ASSERT_TRUE(client.clicked(item, 3));
  ASSERT_TRUE(waitUntil([&] { return quits_ == 1; }));
  // Id 4 is the separator; clicking it leaves every counter unchanged.
  ASSERT_TRUE(client.clicked(item, 4));  // the separator does nothing
  EXPECT_EQ(opened_, 2);
  EXPECT_EQ(toggles_, 1);
  EXPECT_EQ(quits_, 1);
}

TEST_F(TrayTest, RegistersAgainWhenTheTrayHostRestarts) {
  testsupport::TrayClient client(bus_.address());
  auto watcher = std::make_unique<testsupport::FakeWatcher>(bus_.address());
  startRegistered(*watcher);
  // Destroying the watcher drops its bus name. Once the name is gone, a new watcher must receive
  // the item again without the tray being restarted.
  watcher.reset();
  ASSERT_TRUE(waitUntil([&] { return !client.nameHasOwner("org.kde.StatusNotifierWatcher"); }));
  watcher = std::make_unique<testsupport::FakeWatcher>(bus_.address());
  ASSERT_TRUE(watcher->ok());
  EXPECT_TRUE(waitUntil([&] { return watcher->items() == std::vector<std::string>{itemName()}; }));
}

TEST_F(TrayTest, NoWatcherMeansNoIconAndOneLogLine) {
  LogCapture log;
  // With no watcher on the bus, the start fails, the item name is never taken and exactly one line
  // is logged.
  EXPECT_FALSE(startTray(actions_));
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(log.matching("bandeja: nenhuma área de notificação (StatusNotifierWatcher) no barramento").size(), 1u);
  testsupport::TrayClient client(bus_.address());
  EXPECT_FALSE(client.nameHasOwner(itemName()));
  // A watcher appearing later changes nothing: there is no icon to register.
  testsupport::FakeWatcher watcher(bus_.address());
  // A notice after the failed start must not create or register an icon.
  trayNotice();
  EXPECT_TRUE(watcher.items().empty());
}

TEST_F(TrayTest, NoticeReachesTheNotificationServerOncePerCall) {
  testsupport::FakeWatcher watcher(bus_.address());
  LogCapture log;
  startRegistered(watcher);

  // Without a notification server the notice is logged and the icon goes on.
  trayNotice();
  // With no notification server, the notice is only logged, and the menu below shows the icon
  // still answers.
  ASSERT_TRUE(waitUntil([&] { return !log.matching("bandeja: aviso:").empty(); }));
  testsupport::TrayClient client(bus_.address());
  EXPECT_TRUE(client.menu(itemName()).has_value());

  testsupport::FakeNotifications notifications(bus_.address());
  ASSERT_TRUE(notifications.ok());
  trayNotice();
  trayNotice();
  // Two calls must produce exactly two notifications, each with these fields and a timeout of -1.
  ASSERT_TRUE(waitUntil([&] { return notifications.received().size() >= 2; }));
  const auto got = notifications.received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& n : got) {
    EXPECT_EQ(n.app, "Marvane");
    EXPECT_EQ(n.summary, "O Marvane continua aberto");
    EXPECT_EQ(n.body, kNoticeBody);
    EXPECT_EQ(n.timeout, -1);
  }
}

TEST_F(TrayTest, StopRemovesTheItemAndTheIconCanStartAgain) {
  testsupport::FakeWatcher watcher(bus_.address());
  testsupport::TrayClient client(bus_.address());
  startRegistered(watcher);
  trayNotice();  // posted right before the stop: must not hold the stop up
  stopTray();
  // This is checked right after stopTray returns, so the stop has already released the item's bus
  // name by then.
  EXPECT_FALSE(client.nameHasOwner(itemName()));
  EXPECT_TRUE(waitUntil([&] { return watcher.items().empty(); }));
  // A second stop, and a notice with no icon, do nothing. The following start registers the same
  // name again.
  stopTray();
  trayNotice();

  startRegistered(watcher);
  EXPECT_TRUE(client.nameHasOwner(itemName()));
}

}  // namespace
