// The device identifier on Windows: SHA-256 of the machine GUID that Windows keeps under
// HKLM\SOFTWARE\Microsoft\Cryptography (read from the 64-bit view), else of the computer name.
#include "platform/device.h"

#include <windows.h>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/win32/wide.h"

namespace marvane::platform {

const std::string& deviceId() {
  static const std::string id = [] {
    std::string seed;
    wchar_t buf[128];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) == ERROR_SUCCESS)
      seed = std::string(trimSpace(win32::narrow(buf)));
    if (seed.empty()) {
      wchar_t host[MAX_COMPUTERNAME_LENGTH + 1];
      DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
      seed = "host:" + (GetComputerNameW(host, &n) ? win32::narrow(std::wstring_view(host, n)) : std::string());
    }
    return hexLower(sha256(seed));
  }();
  return id;
}

}  // namespace marvane::platform
