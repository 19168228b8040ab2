// Monitors and the H.265 decoder on Windows: the display monitors with their device names and the
// adapter's description as a friendly name (generic descriptions left out), and Microsoft's HEVC
// video extension among the user's installed app packages.
#include "platform/display.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The description of the monitor's display device, unless it says nothing ("Generic PnP Monitor").
std::string friendlyName(const wchar_t* device) {
  DISPLAY_DEVICEW dd{};
  dd.cb = sizeof dd;
  if (!EnumDisplayDevicesW(device, 0, &dd, 0)) return {};
  std::string name(trimSpace(win32::narrow(dd.DeviceString)));
  std::string l = lower(name);
  for (const char* word : {"generic", "genérico", "pnp"})
    if (l.find(word) != std::string::npos) return {};
  return name;
}

}  // namespace

std::vector<DisplayMonitor> enumerateMonitors() {
  using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  DPI_AWARENESS_CONTEXT previous = set ? set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) : nullptr;
  static std::mutex mu;  // one enumeration at a time
  std::vector<DisplayMonitor> out;
  {
    std::lock_guard lock(mu);
    EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR m, HDC, LPRECT, LPARAM list) -> BOOL {
      MONITORINFOEXW info{};
      info.cbSize = sizeof info;
      if (!GetMonitorInfoW(m, &info)) return TRUE;  // left out
      DisplayMonitor d;
      d.id = win32::narrow(info.szDevice);
      d.name = friendlyName(info.szDevice);
      d.width = info.rcMonitor.right - info.rcMonitor.left;
      d.height = info.rcMonitor.bottom - info.rcMonitor.top;
      d.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
      d.x = info.rcMonitor.left;
      reinterpret_cast<std::vector<DisplayMonitor>*>(list)->push_back(std::move(d));
      return TRUE;
    }, reinterpret_cast<LPARAM>(&out));
  }
  if (set && previous) set(previous);
  return out;
}

std::pair<bool, bool> hevcInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\"
                    L"Repository\\Packages",
                    0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
    return {false, false};
  bool found = false;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    if (lower(win32::narrow(std::wstring_view(name, len))).starts_with("microsoft.hevcvideoextension")) {
      found = true;
      break;
    }
  }
  RegCloseKey(key);
  return {found, true};
}

}  // namespace marvane::platform
