// The installed copy of the application: where the installer put it (a small record the installer
// writes in the user's data folder, folder and version), whether the running executable is that copy,
// handing a loose copy's start over to it, and installing it with the signed setup program.
//
// The record is kept by the platform layer (platform/install_record.h: a JSON file on Linux, the
// uninstall key on Windows); without a usable record the folder is the platform's default one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/install_record.h"
#include "update/updater.h"

namespace marvane::update {

using InstallRecord = platform::InstallRecord;

std::string installRecordPath();
std::optional<InstallRecord> readInstallRecord();
Status writeInstallRecord(const InstallRecord& record);

std::string installDir();
std::string installedExe();
// Whether path (links resolved when possible) lies in the install folder.
bool isInstalledCopy(const std::string& path);
// Starts the installed copy with these arguments when this is a loose copy and one is installed;
// true when it was started (this process should then end).
bool handOffToInstalled(const std::vector<std::string>& args);
// For the installed copy: writes this version into the record when it differs. Errors are ignored.
void markInstalledVersion(const std::string& version);
// Downloads the signed setup program from base, runs it with "/S" (silently) within limit, and
// returns the installed executable.
Result<std::string> installViaSetup(Updater& updater, const std::string& base, const std::string& exe,
                                    std::chrono::milliseconds limit);

}  // namespace marvane::update
