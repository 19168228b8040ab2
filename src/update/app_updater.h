// The update driver of the running application: periodic checks, the automatic download and install
// while nothing is connected, the local API's check and apply actions, installing a loose copy with
// the setup program, and the restart into the new executable on the same port, so that the open
// interface reconnects by itself.
//
// Threads: loop() runs on its own task for the life of the process; check() and apply() run on API
// workers and may overlap with it (the updater serialises its own work). restartInto() happens at
// most once; a second caller waits until the first has ended the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/hub.h"
#include "update/updater.h"

namespace marvane::update {

struct AppUpdaterTimes {
  std::chrono::milliseconds firstCheck{20000};
  std::chrono::milliseconds tick{30000};
  std::chrono::milliseconds every{3 * 3600 * 1000};
  std::chrono::milliseconds checkLimit{60000};
  std::chrono::milliseconds longLimit{20 * 60 * 1000};  // downloads, the installer
  std::chrono::milliseconds pause{600};                 // before a restart
  std::chrono::milliseconds startWatch{2000};           // a new executable that ends this soon failed
};

// What restartInto needs from the application, given once it listens.
struct RestartHooks {
  std::function<void()> shutdown;       // the backend's shutdown
  std::function<void()> closeListener;  // frees the port
  int port = 0;
  std::vector<std::string> args;        // this process's arguments, program excluded
  std::function<void(int code)> exitProcess;
};

class AppUpdater {
 public:
  // base: the lookup base URL; key: the update key; afterUpdate: this process was started by a
  // restart (a failed new version is then reported).
  AppUpdater(Hub& hub, std::string base, std::string exe, std::string key, std::int64_t current, bool afterUpdate,
             AppUpdaterTimes times = {});

  Updater& updater() { return *updater_; }
  void setRestart(RestartHooks hooks);

  bool idle();
  bool autoUpdate();
  Status check();
  Status apply();
  void loop(std::stop_token stop);
  void restartInto(const std::string& target);

  // The successor's arguments: exactly one "--port=" and one "--after-update", then the others
  // without any port, after-update or no-open argument.
  static std::vector<std::string> successorArgs(int port, const std::vector<std::string>& args);

 private:
  // Runs fn on a thread of its own, stopped and joined when the driver is destroyed.
  void later(std::function<void(std::stop_token)> fn);

  Hub& hub_;
  const std::string base_;
  const std::string exe_;
  const AppUpdaterTimes times_;
  std::unique_ptr<Updater> updater_;
  std::mutex mu_;
  RestartHooks hooks_;
  std::once_flag restartOnce_;
  std::vector<std::jthread> later_;
};

}  // namespace marvane::update
