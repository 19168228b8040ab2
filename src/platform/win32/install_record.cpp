// The installed copy on Windows: the current user's uninstall key, as the installer writes it.
#include "platform/install_record.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

// The subkey under HKEY_CURRENT_USER; installRecordPlace spells out the same path with its root
// for display, so the two must change together.
constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MarvaneApp";

// The first call only asks for the size in bytes. The buffer gets one extra wide character so a
// terminator fits even when the stored value lacks one, and the resize trims the trailing NULs. A
// missing value or one that is not REG_SZ gives nullopt.
std::optional<std::string> readString(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  return win32::narrow(text);
}

// The byte count includes the terminating NUL: "1.2" is written as (3 + 1) * 2 = 8 bytes.
LSTATUS writeString(HKEY key, const wchar_t* name, const std::string& value) {
  std::wstring data = win32::wide(value);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

Status keyError(LSTATUS rc) { return fail("MarvaneApp: " + win32::errorText(static_cast<unsigned long>(rc))); }

}  // namespace

std::string installRecordPlace() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MarvaneApp";
}

// A missing key means nothing is installed. Missing values become empty strings, so a record with
// an empty folder is still returned.
std::optional<InstallRecord> readInstallRecord() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  InstallRecord r;
  r.folder = readString(key, L"InstallLocation").value_or("");
  r.version = readString(key, L"DisplayVersion").value_or("");
  RegCloseKey(key);
  return r;
}

// Creates the key when absent. DisplayVersion is written only after InstallLocation succeeded, and
// the key is closed on every path past the create.
Status writeInstallRecord(const InstallRecord& record) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return keyError(rc);
  rc = writeString(key, L"InstallLocation", record.folder);
  if (rc == ERROR_SUCCESS) rc = writeString(key, L"DisplayVersion", record.version);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? Status{} : keyError(rc);
}

// Opens the existing key only, so without a record this fails rather than making a record with
// just a version.
Status writeInstalledVersion(const std::string& version) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return keyError(rc);
  rc = writeString(key, L"DisplayVersion", version);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? Status{} : keyError(rc);
}

std::string defaultInstallDir() {
  return joinPath(joinPath(getenv("LOCALAPPDATA"), "Programs"), "Marvane");
}

std::string installedExeName() { return "marvane.exe"; }

}  // namespace marvane::platform
