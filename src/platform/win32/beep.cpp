// The system's default beep on Windows: the sound file named by the default value of the current
// user's key AppEvents\Schemes\Apps\.Default\.Default\.Current; an empty value silences it.
#include "platform/beep.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {
constexpr const wchar_t* kKey = L"AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";
}

Result<std::string> readBeep() {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return std::string();
  if (rc != ERROR_SUCCESS) return fail("beep: " + win32::errorText(static_cast<unsigned long>(rc)));
  DWORD size = 0;
  rc = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS)
    rc = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(),
                      &size);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) return std::string();  // a missing value counts as empty
  if (rc != ERROR_SUCCESS) return fail("beep: " + win32::errorText(static_cast<unsigned long>(rc)));
  value.resize(wcsnlen(value.c_str(), value.size()));
  return win32::narrow(value);
}

Status writeBeep(const std::string& value) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail("beep: " + win32::errorText(static_cast<unsigned long>(rc)));
  std::wstring data = win32::wide(value);
  rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail("beep: " + win32::errorText(static_cast<unsigned long>(rc)));
  return {};
}

}  // namespace marvane::platform
