// The autostart entry on Windows: the value "Marvane" of the current user's Run key, holding the
// executable's path in double quotes followed by " --background".
#include "platform/autostart.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Marvane";

}  // namespace

std::string autostartEntryPath() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Marvane";
}

bool autostartEnabled() {
  DWORD size = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

Status setAutostart(bool on, const std::string& exe) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail("Run: " + win32::errorText(static_cast<unsigned long>(rc)));
  if (on) {
    // A quote cannot be part of a Windows path; one here would change what the command line runs.
    if (exe.empty() || exe.find('"') != std::string::npos || exe.find_first_of("\r\n") != std::string::npos) {
      RegCloseKey(key);
      return fail("caminho do executável inválido: " + exe);
    }
    std::wstring data = L"\"" + win32::wide(exe) + L"\" --background";
    rc = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kValue);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail("Run: " + win32::errorText(static_cast<unsigned long>(rc)));
  return {};
}

}  // namespace marvane::platform
