#include "support/tray_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty() || sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, 5'000'000);
  return bus;
}

int readPixmaps(sd_bus_message* m, std::vector<Pixmap>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "iiay")) > 0) {
    Pixmap p;
    const void* data = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read(m, "ii", &p.width, &p.height)) < 0) return r;
    if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
    p.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    out.push_back(std::move(p));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// One menu item's a{sv} into entry.
int readItemProps(sd_bus_message* m, MenuEntry& entry) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
    const std::string k = key;
    if (std::strcmp(contents, "s") == 0) {
      const char* s = nullptr;
      if ((r = sd_bus_message_read(m, "s", &s)) < 0) return r;
      if (k == "label") entry.label = s;
      if (k == "type") entry.type = s;
      if (k == "toggle-type") entry.toggleType = s;
    } else if (std::strcmp(contents, "i") == 0) {
      int32_t i = 0;
      if ((r = sd_bus_message_read(m, "i", &i)) < 0) return r;
      if (k == "toggle-state") entry.toggleState = i;
    } else if (std::strcmp(contents, "b") == 0) {
      int b = 0;
      if ((r = sd_bus_message_read(m, "b", &b)) < 0) return r;
      if (k == "x-marvane-default") entry.isDefault = b != 0;
    } else if ((r = sd_bus_message_skip(m, contents)) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ---- PrivateBus ----

PrivateBus::PrivateBus() {
  // Our own configuration: a socket in the test's folder and no service directories, so nothing on
  // the machine is ever started by activation.
  const std::string conf = dir_.file("bus.conf");
  writeAll(conf,
           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" + dir_.path() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n");
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
  daemon_ = std::make_unique<Proc>("/usr/bin/dbus-daemon",
                                   std::vector<std::string>{"--config-file=" + conf, "--nofork", "--print-address=1"});
  if (auto line = daemon_->readLine(std::chrono::seconds(15))) address_ = *line;
  if (address_.empty()) return;
  if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) oldAddress_ = old;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  if (!address_.empty()) {
    if (oldAddress_)
      setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  daemon_.reset();
}

// ---- BusService ----

void BusService::serve(const std::string& address, const char* name, const char* path, const char* interface,
                       const sd_bus_vtable* vtable, void* userdata, const std::function<void(sd_bus*)>& setUp) {
  bus_ = connect(address);
  if (bus_ == nullptr) return;
  if (sd_bus_add_object_vtable(bus_, nullptr, path, interface, vtable, userdata) < 0) return;
  if (setUp) setUp(bus_);
  if (sd_bus_request_name(bus_, name, 0) < 0) return;
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return;
  ok_ = true;
  thread_ = std::thread([this] { loop(); });
}

void BusService::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
  if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);  // the name goes with the connection
}

BusService::~BusService() { stop(); }

void BusService::loop() {
  for (;;) {
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}};
    if (poll(fds, 2, 100) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
  }
}

// ---- FakeWatcher ----

namespace {

const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", FakeWatcher::onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", FakeWatcher::onRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", FakeWatcher::property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", FakeWatcher::property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", FakeWatcher::property, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kNotificationsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", FakeNotifications::onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", FakeNotifications::onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

FakeWatcher::FakeWatcher(const std::string& address) {
  serve(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        kWatcherVtable, this, [this](sd_bus* bus) {
          // An item whose connection goes away is dropped, as a real watcher does.
          sd_bus_add_match(bus, nullptr, "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'",
                           &FakeWatcher::onOwnerChanged, this);
        });
}

FakeWatcher::~FakeWatcher() { stop(); }

std::vector<std::string> FakeWatcher::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

int FakeWatcher::onRegister(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<FakeWatcher*>(self);
  const char* service = nullptr;
  int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  // A path alone names an object of the caller's connection.
  std::string item = service[0] == '/' ? std::string(sd_bus_message_get_sender(m)) + service : service;
  {
    std::lock_guard lock(w->mu_);
    w->items_.push_back(item);
  }
  sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                     "StatusNotifierItemRegistered", "s", item.c_str());
  return sd_bus_reply_method_return(m, "");
}

int FakeWatcher::onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int FakeWatcher::onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* w = static_cast<FakeWatcher*>(self);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || *newOwner != '\0') return 0;
  bool removed = false;
  {
    std::lock_guard lock(w->mu_);
    std::erase_if(w->items_, [&](const std::string& item) {
      const bool gone = item == name || item.starts_with(std::string(name) + "/");
      removed = removed || gone;
      return gone;
    });
  }
  if (removed)
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemUnregistered", "s", name);
  return 0;
}

int FakeWatcher::property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                          sd_bus_error*) {
  auto* w = static_cast<FakeWatcher*>(self);
  const std::string_view p = property;
  if (p == "IsStatusNotifierHostRegistered") return sd_bus_message_append(reply, "b", 1);
  if (p == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const auto& item : w->items()) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", item.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// ---- FakeNotifications ----

FakeNotifications::FakeNotifications(const std::string& address) {
  serve(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        kNotificationsVtable, this, {});
}

FakeNotifications::~FakeNotifications() { stop(); }

std::vector<Notification> FakeNotifications::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

int FakeNotifications::onNotify(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* n = static_cast<FakeNotifications*>(self);
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  Notification note;
  int r = sd_bus_message_read(m, "susss", &app, &note.replaces, &icon, &summary, &body);
  if (r >= 0) r = sd_bus_message_skip(m, "asa{sv}");
  if (r >= 0) r = sd_bus_message_read(m, "i", &note.timeout);
  if (r < 0) return r;
  note.app = app;
  note.summary = summary;
  note.body = body;
  uint32_t id;
  {
    std::lock_guard lock(n->mu_);
    n->received_.push_back(std::move(note));
    id = n->next_++;
  }
  return sd_bus_reply_method_return(m, "u", id);
}

int FakeNotifications::onCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "as", 1, "body");
}

// ---- TrayClient ----

TrayClient::TrayClient(const std::string& address) {
  bus_ = connect(address);
  if (bus_ != nullptr)
    sd_bus_match_signal(bus_, nullptr, nullptr, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                        &TrayClient::onLayoutUpdated, this);
}

TrayClient::~TrayClient() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

int TrayClient::onLayoutUpdated(sd_bus_message*, void* self, sd_bus_error*) {
  ++static_cast<TrayClient*>(self)->layoutUpdates_;
  return 0;
}

int TrayClient::layoutUpdates() {
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  return layoutUpdates_;
}

bool TrayClient::nameHasOwner(const std::string& name) {
  sd_bus_message* reply = nullptr;
  int has = 0;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", nullptr, &reply, "s", name.c_str());
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return r >= 0 && has != 0;
}

std::optional<std::string> TrayClient::stringProperty(const std::string& dest, const char* path,
                                                      const char* interface, const char* name) {
  // Texts and object paths alike: the variant's own type says which.
  sd_bus_message* reply = nullptr;
  const char* value = nullptr;
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_call_method(bus_, dest.c_str(), path, "org.freedesktop.DBus.Properties", "Get", nullptr, &reply,
                             "ss", interface, name);
  if (r >= 0) r = sd_bus_message_peek_type(reply, &type, &contents);
  if (r >= 0 && std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) r = -EINVAL;
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'v', contents);
  if (r >= 0) r = sd_bus_message_read_basic(reply, contents[0], &value);
  std::optional<std::string> out;
  if (r >= 0) out = value;
  sd_bus_message_unref(reply);
  return out;
}

std::optional<bool> TrayClient::boolProperty(const std::string& dest, const char* path, const char* interface,
                                             const char* name) {
  int value = 0;
  if (sd_bus_get_property_trivial(bus_, dest.c_str(), path, interface, name, nullptr, 'b', &value) < 0) return {};
  return value != 0;
}

std::optional<uint32_t> TrayClient::uintProperty(const std::string& dest, const char* path, const char* interface,
                                                 const char* name) {
  uint32_t value = 0;
  if (sd_bus_get_property_trivial(bus_, dest.c_str(), path, interface, name, nullptr, 'u', &value) < 0) return {};
  return value;
}

std::optional<std::vector<Pixmap>> TrayClient::iconPixmap(const std::string& dest) {
  sd_bus_message* reply = nullptr;
  std::vector<Pixmap> out;
  int r = sd_bus_get_property(bus_, dest.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                              nullptr, &reply, "a(iiay)");
  if (r >= 0) r = readPixmaps(reply, out);
  sd_bus_message_unref(reply);
  if (r < 0) return {};
  return out;
}

std::optional<ToolTip> TrayClient::toolTip(const std::string& dest) {
  sd_bus_message* reply = nullptr;
  ToolTip tip;
  const char *icon = nullptr, *title = nullptr, *text = nullptr;
  int r = sd_bus_get_property(bus_, dest.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                              nullptr, &reply, "(sa(iiay)ss)");
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_read(reply, "s", &icon);
  if (r >= 0) r = readPixmaps(reply, tip.icons);
  if (r >= 0) r = sd_bus_message_read(reply, "ss", &title, &text);
  if (r >= 0) {
    tip.iconName = icon;
    tip.title = title;
    tip.text = text;
  }
  sd_bus_message_unref(reply);
  if (r < 0) return {};
  return tip;
}

bool TrayClient::activate(const std::string& dest, int32_t x, int32_t y) {
  return sd_bus_call_method(bus_, dest.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            nullptr, nullptr, "ii", x, y) >= 0;
}

std::optional<std::vector<MenuEntry>> TrayClient::menu(const std::string& dest, uint32_t* revision) {
  sd_bus_message* reply = nullptr;
  std::vector<MenuEntry> out;
  uint32_t rev = 0;
  int32_t rootId = -1;
  int r = sd_bus_call_method(bus_, dest.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", nullptr, &reply,
                             "iias", 0, -1, 0);
  if (r >= 0) r = sd_bus_message_read(reply, "u", &rev);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_read(reply, "i", &rootId);
  if (r >= 0) r = sd_bus_message_skip(reply, "a{sv}");
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "v");
  while (r >= 0) {
    r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)");
    if (r <= 0) break;
    MenuEntry entry;
    if ((r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av")) < 0) break;
    if ((r = sd_bus_message_read(reply, "i", &entry.id)) < 0) break;
    if ((r = readItemProps(reply, entry)) < 0) break;
    if ((r = sd_bus_message_skip(reply, "av")) < 0) break;
    if ((r = sd_bus_message_exit_container(reply)) < 0) break;
    if ((r = sd_bus_message_exit_container(reply)) < 0) break;
    if (entry.type.empty()) entry.type = "standard";
    out.push_back(std::move(entry));
  }
  sd_bus_message_unref(reply);
  if (r < 0 || rootId != 0) return {};
  if (revision != nullptr) *revision = rev;
  return out;
}

bool TrayClient::clicked(const std::string& dest, int32_t id) {
  return sd_bus_call_method(bus_, dest.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", nullptr, nullptr,
                            "isvu", id, "clicked", "i", 0, 0u) >= 0;
}

}  // namespace testsupport
