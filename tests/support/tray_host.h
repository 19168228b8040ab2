// A tray host of the tests' own, on a private D-Bus:
// - PrivateBus: a dbus-daemon of the test's own (its socket in a temporary folder, no service
//   activation), with DBUS_SESSION_BUS_ADDRESS pointed at it while it lives;
// - FakeWatcher: owns "org.kde.StatusNotifierWatcher" and records the items that register; destroying
//   it releases the name, constructing another takes it again (a restarted tray host);
// - FakeNotifications: owns "org.freedesktop.Notifications" and records Notify calls;
// - TrayClient: reads an item's properties and menu and clicks, as a host's panel would.
// Services run on their own thread and connection; every wait is bounded.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/proc.h"
#include "support/tempdir.h"

namespace testsupport {

// Polls pred until it holds or the timeout passes; the last answer of pred.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<Proc> daemon_;
  std::string address_;
  std::optional<std::string> oldAddress_;
};

// A connection served on its own thread until destroyed.
class BusService {
 public:
  BusService() = default;
  virtual ~BusService();
  // Whether the connection is up and the name is owned.
  bool ok() const { return ok_; }

 protected:
  // Connects, exports the object, runs setUp, takes the name and starts serving (called by the
  // derived class once its own members exist).
  void serve(const std::string& address, const char* name, const char* path, const char* interface,
             const sd_bus_vtable* vtable, void* userdata, const std::function<void(sd_bus*)>& setUp);
  // Ends serving and closes the connection, which releases the name (derived destructors call it
  // before their members go).
  void stop();

 private:
  void loop();
  sd_bus* bus_ = nullptr;
  int stopFd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

class FakeWatcher : public BusService {
 public:
  explicit FakeWatcher(const std::string& address);
  ~FakeWatcher() override;
  std::vector<std::string> items() const;
  static int onRegister(sd_bus_message* m, void* self, sd_bus_error*);
  static int onRegisterHost(sd_bus_message* m, void* self, sd_bus_error*);
  static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
  static int property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                      sd_bus_error*);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
};

struct Notification {
  std::string app;
  uint32_t replaces = 0;
  std::string summary;
  std::string body;
  int32_t timeout = 0;
};

class FakeNotifications : public BusService {
 public:
  explicit FakeNotifications(const std::string& address);
  ~FakeNotifications() override;
  std::vector<Notification> received() const;
  static int onNotify(sd_bus_message* m, void* self, sd_bus_error*);
  static int onCapabilities(sd_bus_message* m, void*, sd_bus_error*);

 private:
  mutable std::mutex mu_;
  std::vector<Notification> received_;
  uint32_t next_ = 1;
};

struct Pixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};

struct ToolTip {
  std::string iconName;
  std::vector<Pixmap> icons;
  std::string title;
  std::string text;
};

struct MenuEntry {
  int32_t id = 0;
  std::string type;         // "standard" unless given
  std::string label;
  std::string toggleType;
  int32_t toggleState = -1;  // -1 when not given
  bool isDefault = false;
};

// Synchronous calls from the test's thread on a connection of its own.
class TrayClient {
 public:
  explicit TrayClient(const std::string& address);
  ~TrayClient();
  bool ok() const { return bus_ != nullptr; }

  bool nameHasOwner(const std::string& name);
  std::optional<std::string> stringProperty(const std::string& dest, const char* path, const char* interface,
                                            const char* name);
  std::optional<bool> boolProperty(const std::string& dest, const char* path, const char* interface, const char* name);
  std::optional<uint32_t> uintProperty(const std::string& dest, const char* path, const char* interface,
                                       const char* name);
  std::optional<std::vector<Pixmap>> iconPixmap(const std::string& dest);
  std::optional<ToolTip> toolTip(const std::string& dest);
  bool activate(const std::string& dest, int32_t x, int32_t y);
  // The menu's items under the root (with the layout revision).
  std::optional<std::vector<MenuEntry>> menu(const std::string& dest, uint32_t* revision = nullptr);
  bool clicked(const std::string& dest, int32_t id);
  // LayoutUpdated signals of the menu seen so far (the connection is processed while waiting).
  int layoutUpdates();

 private:
  static int onLayoutUpdated(sd_bus_message*, void* self, sd_bus_error*);
  sd_bus* bus_ = nullptr;
  int layoutUpdates_ = 0;
};

}  // namespace testsupport
