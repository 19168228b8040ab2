// Where the installer records the installed copy: its folder and version. On Linux a small JSON
// file in the user's data folder, "<data home>/marvane/instalacao.json" ({"folder", "version"}, data
// home being $XDG_DATA_HOME or ~/.local/share); on Windows the current user's uninstall key
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\MarvaneApp" with InstallLocation and
// DisplayVersion.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace marvane::platform {

struct InstallRecord {
  std::string folder;
  std::string version;
};

// The record's place, for messages.
std::string installRecordPlace();
std::optional<InstallRecord> readInstallRecord();
Status writeInstallRecord(const InstallRecord& record);
// Writes only the version; an error when there is no record.
Status writeInstalledVersion(const std::string& version);
// The folder without a usable record: "<data home>/marvane/app", or %LOCALAPPDATA%\Programs\Marvane.
std::string defaultInstallDir();
// The installed executable's file name: "marvane", or "marvane.exe".
std::string installedExeName();

}  // namespace marvane::platform
