// The notification-area icon on Linux: a StatusNotifierItem on the session D-Bus with its menu
// exported as com.canonical.dbusmenu, registered with the desktop's StatusNotifierWatcher.
//
// Implements: the item's properties (picture drawn here, tip, title, status), Activate (opens the
// interface), the menu "Abrir o Marvane" / "Iniciar com o sistema" (check mark read from the
// autostart entry whenever the menu is read) / "Sair", registering again when the watcher comes
// back (the tray host restarted), and the "still open" notice as a desktop notification.
// Lacks: attention and overlay icons, scrolling, menu icons and shortcuts (none are used).
//
// One thread owns the bus connection for the icon's whole life; every sd-bus call happens there.
// Other threads only post to it (the notice, the menu check after a toggle, the stop) and wake it
// through an eventfd, so a request is handled at once and no caller ever waits on the bus. Menu
// actions run on tasks of the icon's own group, so the bus thread never blocks on them.
#include "platform/tray.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/tasks.h"
#include "platform/dbus/tray_icon.h"
#include "platform/tray_text.h"

namespace marvane::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

constexpr const char* kTip = "Marvane";
constexpr const char* kNoticeTitle = "O Marvane continua aberto";
constexpr const char* kNoticeText =
    "Ele fica aqui nos ícones ocultos. Clique no ícone para abrir; para fechar de vez, use Sair.";

// Menu item identifiers; 0 is the root.
constexpr int32_t kOpenItem = 1;
constexpr int32_t kAutostartItem = 2;
constexpr int32_t kQuitItem = 3;
constexpr int32_t kSeparatorItem = 4;
constexpr int32_t kMenuOrder[] = {kOpenItem, kAutostartItem, kSeparatorItem, kQuitItem};

constexpr uint64_t kCallTimeoutUsec = 5'000'000;

std::string errorText(const sd_bus_error* e, int r) {
  if (e != nullptr && sd_bus_error_is_set(e))
    return fmt::format("{}: {}", e->name, e->message != nullptr ? e->message : "");
  return std::strerror(r < 0 ? -r : r);
}

using PropValue = std::variant<std::string, int32_t, bool>;
struct Prop {
  const char* name;
  PropValue value;
};

class Tray {
 public:
  explicit Tray(TrayActions actions) : actions_(std::move(actions)) {}
  ~Tray() { stop(); }

  bool start();
  void notice() { post([this] { ++notices_; }); }
  void stop();

  // sd-bus callbacks (userdata is the Tray).
  static int onActivate(sd_bus_message* m, void* self, sd_bus_error*);
  static int onNoOp(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int itemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* self, sd_bus_error*);
  static int menuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* self, sd_bus_error*);
  static int onGetLayout(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onGetProperty(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onEvent(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onEventGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onAboutToShow(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onAboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
  static int onRegistered(sd_bus_message* m, void*, sd_bus_error*);
  static int onNotified(sd_bus_message* m, void*, sd_bus_error*);

 private:
  template <class F>
  void post(F change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
  }

  void run(std::promise<bool>& started);
  bool setUp();
  void loop();
  void tearDown();
  void registerAgain();
  void sendNotice();
  void checkMenu();
  void click(int32_t id);
  std::vector<Prop> itemProps(int32_t id);
  int appendItem(sd_bus_message* m, int32_t id, const std::vector<std::string>& names, bool children);

  TrayActions actions_;
  std::thread thread_;
  TaskGroup tasks_{"bandeja"};
  int wakeFd_ = -1;

  std::mutex mu_;  // guards the posted requests below
  int notices_ = 0;
  bool menuCheck_ = false;
  bool stopping_ = false;

  // Touched only on the icon's thread.
  sd_bus* bus_ = nullptr;
  std::string name_;
  uint32_t revision_ = 1;
  bool lastCheck_ = false;
  bool lost_ = false;
};

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Tray::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Tray::onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Tray::onNoOp, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", Tray::onNoOp, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Tray::onNoOp, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", Tray::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", Tray::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Tray::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", Tray::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Tray::onGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Tray::onGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", Tray::onGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Tray::onEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Tray::onEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", Tray::onAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Tray::onAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// ---- start, loop, stop ----

bool Tray::start() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    logf("bandeja: eventfd: {}", std::strerror(errno));
    return false;
  }
  std::promise<bool> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
  if (ready.get()) return true;
  thread_.join();
  return false;
}

void Tray::run(std::promise<bool>& started) {
  if (!setUp()) {
    tearDown();
    started.set_value(false);
    return;
  }
  started.set_value(true);
  loop();
  tearDown();
}

bool Tray::setUp() {
  int r = sd_bus_open_user(&bus_);
  if (r < 0) {
    logf("bandeja: sem barramento de sessão: {}", std::strerror(-r));
    return false;
  }
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec);
  name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());

  if ((r = sd_bus_add_object_vtable(bus_, nullptr, kItemPath, kItemInterface, kItemVtable, this)) < 0 ||
      (r = sd_bus_add_object_vtable(bus_, nullptr, kMenuPath, kMenuInterface, kMenuVtable, this)) < 0) {
    logf("bandeja: objetos no barramento: {}", std::strerror(-r));
    return false;
  }
  // The watcher taking its name again means the tray host restarted: the icon registers anew.
  const std::string rule = fmt::format(
      "type='signal',sender='{}',path='{}',interface='{}',member='NameOwnerChanged',arg0='{}'", kBusName,
      kBusPath, kBusName, kWatcherName);
  if ((r = sd_bus_add_match(bus_, nullptr, rule.c_str(), &Tray::onOwnerChanged, this)) < 0) {
    logf("bandeja: sem barramento de sessão: {}", std::strerror(-r));
    return false;
  }

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus_, kBusName, kBusPath, kBusName, "NameHasOwner", &error, &reply, "s", kWatcherName);
  int hasWatcher = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &hasWatcher);
  sd_bus_message_unref(reply);
  if (r < 0) {
    logf("bandeja: sem barramento de sessão: {}", errorText(&error, r));
    sd_bus_error_free(&error);
    return false;
  }
  if (!hasWatcher) {
    logf("bandeja: nenhuma área de notificação (StatusNotifierWatcher) no barramento");
    return false;
  }

  if ((r = sd_bus_request_name(bus_, name_.c_str(), 0)) < 0) {
    logf("bandeja: nome {} no barramento: {}", name_, std::strerror(-r));
    return false;
  }
  lastCheck_ = actions_.autostartOn && actions_.autostartOn();
  r = sd_bus_call_method(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", &error,
                         nullptr, "s", name_.c_str());
  if (r < 0) {
    logf("bandeja: registro na área de notificação: {}", errorText(&error, r));
    sd_bus_error_free(&error);
    return false;
  }
  return true;
}

void Tray::loop() {
  for (;;) {
    while (!lost_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r == 0) break;
      if (r < 0) {
        logf("bandeja: barramento de sessão perdido: {}", std::strerror(-r));
        lost_ = true;
      }
    }
    int notices = 0;
    bool menuCheck = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      std::swap(notices, notices_);
      std::swap(menuCheck, menuCheck_);
    }
    if (!lost_) {
      for (int i = 0; i < notices; ++i) sendNotice();
      if (menuCheck) checkMenu();
      if (notices > 0 || menuCheck) continue;  // let sd-bus write what was just queued
    }

    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    int timeoutMs = -1;
    if (!lost_) {
      fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
      uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUsec = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
        timeoutMs = until <= nowUsec ? 0 : static_cast<int>((until - nowUsec + 999) / 1000);
      }
    }
    if (poll(fds, lost_ ? 1 : 2, timeoutMs) < 0 && errno != EINTR) {
      logf("bandeja: poll: {}", std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
    }
  }
}

void Tray::tearDown() {
  if (bus_ == nullptr) return;
  if (!lost_ && !name_.empty()) sd_bus_release_name(bus_, name_.c_str());  // the host drops the icon now
  bus_ = sd_bus_flush_close_unref(bus_);
}

void Tray::stop() {
  if (thread_.joinable()) {
    post([this] { stopping_ = true; });
    thread_.join();
  }
  tasks_.stopAll();  // a menu action that is still running finishes first
  if (wakeFd_ >= 0) {
    close(wakeFd_);
    wakeFd_ = -1;
  }
}

// ---- watcher, notice ----

void Tray::registerAgain() {
  const int r = sd_bus_call_method_async(bus_, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                         "RegisterStatusNotifierItem", &Tray::onRegistered, this, "s",
                                         name_.c_str());
  if (r < 0) logf("bandeja: registro na área de notificação: {}", std::strerror(-r));
}

int Tray::onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (newOwner != nullptr && *newOwner != '\0') static_cast<Tray*>(self)->registerAgain();
  return 0;
}

int Tray::onRegistered(sd_bus_message* m, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_error(m, nullptr))
    logf("bandeja: registro na área de notificação: {}", errorText(sd_bus_message_get_error(m), 0));
  return 0;
}

void Tray::sendNotice() {
  const std::string title = cutToField(kNoticeTitle, kTitleField);
  const std::string text = cutToField(kNoticeText, kTextField);
  const int r = sd_bus_call_method_async(
      bus_, nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", &Tray::onNotified, this, "susssasa{sv}i", "Marvane", 0u, "",
      title.c_str(), text.c_str(), 0, 0, -1);
  if (r < 0) logf("bandeja: aviso: {}", std::strerror(-r));
}

int Tray::onNotified(sd_bus_message* m, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_error(m, nullptr))
    logf("bandeja: aviso: {}", errorText(sd_bus_message_get_error(m), 0));
  return 0;
}

// ---- the item ----

int Tray::onActivate(sd_bus_message* m, void* self, sd_bus_error*) {
  static_cast<Tray*>(self)->click(kOpenItem);
  return sd_bus_reply_method_return(m, "");
}

int appendPixmaps(sd_bus_message* reply, const std::vector<IconImage>& images) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const auto& img : images) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", img.width, img.height);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', img.argb.data(), img.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int Tray::itemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "marvane");
  if (p == "Title") return sd_bus_message_append(reply, "s", "Marvane");
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap") {
    static const std::vector<IconImage> images = trayIconImages();
    return appendPixmaps(reply, images);
  }
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return appendPixmaps(reply, {});
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = appendPixmaps(reply, {});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", cutToField(kTip, kTipField).c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  return sd_bus_message_append(reply, "s", "");  // the icon, attention and overlay names: none
}

// ---- the menu ----

int Tray::menuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

bool knownItem(int32_t id) { return id >= 0 && id <= kSeparatorItem; }

std::vector<Prop> Tray::itemProps(int32_t id) {
  switch (id) {
    case 0:
      return {{"children-display", std::string("submenu")}};
    case kOpenItem:
      // dbusmenu has no default-item property; the primary click (Activate) runs this item, and
      // hosts that know the vendor property show it as the default.
      return {{"label", std::string("Abrir o Marvane")}, {"x-marvane-default", true}};
    case kAutostartItem: {
      const bool on = actions_.autostartOn && actions_.autostartOn();
      lastCheck_ = on;
      return {{"label", std::string("Iniciar com o sistema")},
              {"toggle-type", std::string("checkmark")},
              {"toggle-state", int32_t(on ? 1 : 0)}};
    }
    case kQuitItem:
      return {{"label", std::string("Sair")}};
    case kSeparatorItem:
      return {{"type", std::string("separator")}};
  }
  return {};
}

// Appends one item's properties a{sv}, keeping only the names asked for (all when none are).
int appendProps(sd_bus_message* m, const std::vector<Prop>& props, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& prop : props) {
    if (r < 0) break;
    if (!names.empty() && std::find(names.begin(), names.end(), prop.name) == names.end()) continue;
    if (auto s = std::get_if<std::string>(&prop.value))
      r = sd_bus_message_append(m, "{sv}", prop.name, "s", s->c_str());
    else if (auto i = std::get_if<int32_t>(&prop.value))
      r = sd_bus_message_append(m, "{sv}", prop.name, "i", *i);
    else
      r = sd_bus_message_append(m, "{sv}", prop.name, "b", int(std::get<bool>(prop.value)));
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// One layout node (ia{sv}av); the root lists the items when children is true.
int Tray::appendItem(sd_bus_message* m, int32_t id, const std::vector<std::string>& names, bool children) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = appendProps(m, itemProps(id), names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (id == 0 && children) {
    for (int32_t child : kMenuOrder) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = appendItem(m, child, names, false);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  char** list = nullptr;
  const int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  for (char** s = list; s != nullptr && *s != nullptr; ++s) {
    out.emplace_back(*s);
    free(*s);
  }
  free(list);
  return 0;
}

int readIds(sd_bus_message* m, std::vector<int32_t>& out) {
  const void* data = nullptr;
  size_t size = 0;
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  const auto* ids = static_cast<const int32_t*>(data);
  out.assign(ids, ids + size / sizeof(int32_t));
  return 0;
}

int Tray::onGetLayout(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto* tray = static_cast<Tray*>(self);
  int32_t parent = 0, depth = 0;
  std::vector<std::string> names;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r >= 0) r = readStrings(m, names);
  if (r < 0) return r;
  if (!knownItem(parent)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "unknown item %d", parent);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", tray->revision_);
  if (r >= 0) r = tray->appendItem(reply, parent, names, depth != 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int Tray::onGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* tray = static_cast<Tray*>(self);
  std::vector<int32_t> ids;
  std::vector<std::string> names;
  int r = readIds(m, ids);
  if (r >= 0) r = readStrings(m, names);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : ids) {
    if (!knownItem(id)) continue;
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = appendProps(reply, tray->itemProps(id), names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int Tray::onGetProperty(sd_bus_message* m, void* self, sd_bus_error* error) {
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  for (const auto& prop : static_cast<Tray*>(self)->itemProps(id)) {
    if (std::string_view(prop.name) != name) continue;
    if (auto s = std::get_if<std::string>(&prop.value)) return sd_bus_reply_method_return(m, "v", "s", s->c_str());
    if (auto i = std::get_if<int32_t>(&prop.value)) return sd_bus_reply_method_return(m, "v", "i", *i);
    return sd_bus_reply_method_return(m, "v", "b", int(std::get<bool>(prop.value)));
  }
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s on item %d", name, id);
}

int Tray::onEvent(sd_bus_message* m, void* self, sd_bus_error*) {
  int32_t id = 0;
  const char* event = nullptr;
  const int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  if (std::string_view(event) == "clicked") static_cast<Tray*>(self)->click(id);
  return sd_bus_reply_method_return(m, "");
}

int Tray::onEventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  std::vector<int32_t> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'r', "isvu");
    if (r <= 0) break;
    int32_t id = 0;
    const char* event = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) break;
    if ((r = sd_bus_message_skip(m, "vu")) < 0) break;
    if ((r = sd_bus_message_exit_container(m)) < 0) break;
    if (!knownItem(id))
      unknown.push_back(id);
    else if (std::string_view(event) == "clicked")
      static_cast<Tray*>(self)->click(id);
  }
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int Tray::onAboutToShow(sd_bus_message* m, void* self, sd_bus_error*) {
  static_cast<Tray*>(self)->checkMenu();  // the check mark may have changed outside the menu
  return sd_bus_reply_method_return(m, "b", 0);
}

int Tray::onAboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  static_cast<Tray*>(self)->checkMenu();
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

// Announces a new layout when the autostart check mark differs from the one last shown.
void Tray::checkMenu() {
  const bool on = actions_.autostartOn && actions_.autostartOn();
  if (on == lastCheck_) return;
  lastCheck_ = on;
  ++revision_;
  const int r = sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
  if (r < 0) logf("bandeja: menu: {}", std::strerror(-r));
}

void Tray::click(int32_t id) {
  switch (id) {
    case kOpenItem:
      if (actions_.open) tasks_.run("abrir", actions_.open);
      break;
    case kAutostartItem:
      tasks_.run("iniciar com o sistema", [this] {
        if (actions_.toggleAutostart) actions_.toggleAutostart();
        post([this] { menuCheck_ = true; });
      });
      break;
    case kQuitItem:
      if (actions_.quit) tasks_.run("sair", actions_.quit);
      break;
  }
}

std::mutex gTrayMu;  // guards gTray
std::unique_ptr<Tray> gTray;

}  // namespace

bool startTray(TrayActions actions) {
  std::lock_guard lock(gTrayMu);
  if (gTray) return true;
  auto tray = std::make_unique<Tray>(std::move(actions));
  if (!tray->start()) return false;
  gTray = std::move(tray);
  return true;
}

void trayNotice() {
  std::lock_guard lock(gTrayMu);
  if (gTray) gTray->notice();
}

void stopTray() {
  std::unique_ptr<Tray> tray;
  {
    std::lock_guard lock(gTrayMu);
    tray = std::move(gTray);
  }
  if (tray) tray->stop();
}

}  // namespace marvane::platform
