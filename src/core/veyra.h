// Veyra, an outside NVIDIA video tool that testers (devices with app.labs) can install and open from
// the updates screen. It is not one of the vendor's signed packages: the archive comes from its
// author's public release address and is accepted only when its size and SHA-256 are the fixed ones
// of this build. It is extracted into "veyra.new", stamped with its version and moved over "veyra"
// in the engine data root.
//
// Threads: install() and open() run on API request tasks and return at once; the download and the
// wait for an opened Veyra run on this part's own tasks, joined (a download stopped) when it is
// destroyed.
// Locks: mu_ guards downloading_ and is a leaf; it is never held across the download, a hub update
// or a process start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/tasks.h"
#include "core/hub.h"

namespace marvane {

// The Veyra release this build installs. The digest of the published archive is a release setting;
// while it is empty nothing is downloaded (an unverified program is never installed).
inline constexpr const char* kVeyraVersion = "2.1.9";
inline constexpr const char* kVeyraUrl =
    "https://github.com/veyra-video/veyra/releases/download/v2.1.9/Veyra-2.1.9-win64.zip";
inline constexpr std::uint64_t kVeyraSize = 731012476;
inline constexpr const char* kVeyraSha256 = "";

// Where Veyra comes from and goes (tests point it at a loopback stand-in and a folder of their own).
struct VeyraSource {
  std::string url = kVeyraUrl;
  std::string sha256 = kVeyraSha256;
  std::uint64_t size = kVeyraSize;
  std::string version = kVeyraVersion;
  std::string root;  // the folder holding "veyra"; empty: the engine data root
  std::chrono::milliseconds timeout{std::chrono::minutes(30)};  // the whole download
};

// The "veyra" folder under the source's root.
std::string veyraFolder(const VeyraSource& source);
// The Veyra executable in folder: the first "veyra.exe" (any letter case) found walking it, else the
// first file whose lower-case name starts with "veyra", ends with ".exe" and has no "unins".
std::optional<std::string> findVeyraExecutable(const std::string& folder);
// The installed version ("VERSION" trimmed), empty when not installed.
std::string veyraInstalledVersion(const std::string& folder);

// Downloads, checks and installs Veyra; progress gets whole percentages.
Status fetchVeyra(const VeyraSource& source, const std::function<void(int)>& progress, std::stop_token stop = {});

class VeyraControl {
 public:
  VeyraControl(Hub& hub, VeyraSource source);
  ~VeyraControl();
  VeyraControl(const VeyraControl&) = delete;
  VeyraControl& operator=(const VeyraControl&) = delete;

  // Start-up: on a labs device the document gets the installed version.
  void startUp();
  // Starts the download unless one runs; 403 without app.labs.
  Status install();
  // Starts the installed Veyra in its own folder; 403 without app.labs, 409 "VEYRA" otherwise.
  Status open();

 private:
  bool labs();

  Hub& hub_;
  const VeyraSource source_;
  std::mutex mu_;             // guards downloading_; a leaf
  bool downloading_ = false;  // a download runs
  TaskGroup tasks_{"veyra"};  // last: joined first
};

}  // namespace marvane
