// The engine's game window on Windows: found by the engine's process id among the top-level windows
// every time (never kept), moved between monitors, and given the keyboard focus. Coordinates are
// physical pixels: the calls that read or move rectangles run per-monitor DPI aware.
#include "platform/window.h"

#include <windows.h>
#include <psapi.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

// Enumerations run one at a time in the process.
std::mutex& enumLock() {
  // The one mutex shared by topWindows and monitorList.
  static std::mutex mu;
  return mu;
}

std::vector<HWND> topWindows() {
  std::lock_guard lock(enumLock());
  std::vector<HWND> out;
  EnumWindows([](HWND w, LPARAM list) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&out));
  return out;
}

DWORD pidOf(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

Box boxOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Per-monitor DPI awareness (version 2) for the calling thread while it lives, where the system has it.
class DpiAware {
 public:
  DpiAware() {
    using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    set_ = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
    // The lookup at run time lets this run where user32 lacks the function; then the awareness is
    // simply left unchanged.
    if (set_) previous_ = set_(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  ~DpiAware() {
    if (set_ && previous_) set_(previous_);
  }

 private:
  DPI_AWARENESS_CONTEXT(WINAPI* set_)(DPI_AWARENESS_CONTEXT) = nullptr;
  DPI_AWARENESS_CONTEXT previous_ = nullptr;
};

// The largest visible top-level window without owner of the process, at least 200 × 150.
HWND gameWindow(int pid) {
  HWND best = nullptr;
  long long bestArea = 0;
  for (HWND w : topWindows()) {
    // Owned windows such as dialogs are skipped, as are hidden windows.
    if (static_cast<int>(pidOf(w)) != pid || !IsWindowVisible(w) || GetWindow(w, GW_OWNER)) continue;
    RECT r;
    if (!GetWindowRect(w, &r)) continue;
    long long width = r.right - r.left, height = r.bottom - r.top;
    if (width < 200 || height < 150) continue;
    // The comparison is strict, so among windows of equal area the first in Z order wins.
    if (width * height > bestArea) {
      best = w;
      bestArea = width * height;
    }
  }
  return best;
}

// The first window of the process in Z order that is visible and more than 7 pixels each way.
HWND topWindow(int pid) {
  for (HWND w : topWindows()) {
    if (static_cast<int>(pidOf(w)) != pid || !IsWindowVisible(w)) continue;
    RECT r;
    // Topmost in Z order comes first; the 7-pixel limit skips zero-size and tiny helper windows.
    if (GetWindowRect(w, &r) && r.right - r.left > 7 && r.bottom - r.top > 7) return w;
  }
  return nullptr;
}

struct MonitorInfo {
  std::string device;
  Box rect, work;
};

std::vector<MonitorInfo> monitorList() {
  std::lock_guard lock(enumLock());
  std::vector<MonitorInfo> out;
  EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR m, HDC, LPRECT, LPARAM list) -> BOOL {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(m, &info))
      reinterpret_cast<std::vector<MonitorInfo>*>(list)->push_back(
          {win32::narrow(info.szDevice), boxOf(info.rcMonitor), boxOf(info.rcWork)});
    return TRUE;
  }, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string className(HWND w) {
  if (!w) return "-";
  wchar_t name[65];
  int n = GetClassNameW(w, name, 65);
  return n > 0 ? win32::narrow(std::wstring_view(name, static_cast<size_t>(n))) : "-";
}

std::string exeBaseName(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return "?";
  wchar_t path[MAX_PATH];
  // In and out: on success it holds the number of characters written, without the zero, which
  // gives the view its length.
  DWORD size = MAX_PATH;
  std::string out = "?";
  if (QueryFullProcessImageNameW(h, 0, path, &size)) {
    std::wstring_view p(path, size);
    auto slash = p.find_last_of(L"\\/");
    out = win32::narrow(slash == std::wstring_view::npos ? p : p.substr(slash + 1));
  }
  CloseHandle(h);
  return out;
}

// Attaches the calling thread's input to other threads for the life of the object (undone last
// first), as taking the foreground from another program requires.
class InputAttach {
 public:
  void to(DWORD thread) {
    DWORD self = GetCurrentThreadId();
    // Thread 0 and the calling thread itself are never attached.
    if (!thread || thread == self) return;
    for (DWORD t : attached_)
      if (t == thread) return;
    // Only attachments that succeeded are recorded, so the destructor undoes only those.
    if (AttachThreadInput(self, thread, TRUE)) attached_.push_back(thread);
  }
  ~InputAttach() {
    for (auto it = attached_.rbegin(); it != attached_.rend(); ++it) AttachThreadInput(GetCurrentThreadId(), *it, FALSE);
  }

 private:
  std::vector<DWORD> attached_;
};

}  // namespace

std::pair<bool, std::string> moveToMonitor(int pid, const std::string& monitorId) {
  DpiAware dpi;
  HWND w = gameWindow(pid);
  if (!w) return {false, ""};
  auto monitors = monitorList();
  const MonitorInfo* target = nullptr;
  // Names are compared ordinally, ignoring case; when several monitors match, the last one wins.
  for (const auto& m : monitors)
    if (CompareStringOrdinal(win32::wide(m.device).c_str(), -1, win32::wide(monitorId).c_str(), -1, TRUE) == CSTR_EQUAL)
      target = &m;
  // Still (true, …): the window was found, but the monitor was not.
  if (!target) return {true, "monitor " + monitorId + " não está mais ligado"};
  MONITORINFOEXW now{};
  now.cbSize = sizeof now;
  if (GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &now) &&
      CompareStringOrdinal(now.szDevice, -1, win32::wide(target->device).c_str(), -1, TRUE) == CSTR_EQUAL)
    return {true, ""};
  RECT r;
  GetWindowRect(w, &r);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // A window exactly covering its monitor is treated as borderless full screen; for example, a
  // window at (0,0,1920,1080) on that monitor takes the target's whole rectangle.
  if (boxOf(r) == boxOf(now.rcMonitor)) {
    const Box& t = target->rect;
    SetWindowPos(w, nullptr, t.left, t.top, t.width(), t.height(), flags);
    return {true, ""};
  }
  const bool maximised = IsZoomed(w);
  // A maximised window is restored first so that its normal rectangle is the one placed; it is
  // maximised again on the target monitor.
  if (maximised) {
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
  }
  Box to = placeOnMonitor(boxOf(r), boxOf(now.rcMonitor), target->rect, target->work);
  SetWindowPos(w, nullptr, to.left, to.top, to.width(), to.height(), flags);
  if (maximised) ShowWindow(w, SW_MAXIMIZE);
  return {true, ""};
}

std::optional<WindowRect> gameWindowRect(int pid) {
  DpiAware dpi;
  HWND w = gameWindow(pid);
  if (!w || IsIconic(w)) return std::nullopt;
  RECT r;
  if (!GetWindowRect(w, &r)) return std::nullopt;
  HWND front = GetForegroundWindow();
  return WindowRect{r.left, r.top, r.right, r.bottom, front && static_cast<int>(pidOf(front)) == pid};
}

std::pair<int, std::string> foreground() {
  HWND w = GetForegroundWindow();
  if (!w) return {0, "(nenhuma janela)"};
  DWORD pid = pidOf(w);
  wchar_t title[129];
  // Titles longer than 128 characters are cut.
  int n = GetWindowTextW(w, title, 129);
  std::string text = exeBaseName(pid) + " \"" + win32::narrow(std::wstring_view(title, n > 0 ? n : 0)) + "\" [" +
                     className(w) + "]";
  return {static_cast<int>(pid), text};
}

std::pair<bool, std::string> focusState(int pid) {
  auto [frontPid, text] = foreground();
  HWND front = GetForegroundWindow();
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  // The focused window of the foreground window's thread; it is null when there is no foreground
  // window or GetGUIThreadInfo fails.
  HWND focus = front && GetGUIThreadInfo(GetWindowThreadProcessId(front, nullptr), &gui) ? gui.hwndFocus : nullptr;
  HWND top = topWindow(pid);
  // The process must own the foreground, its top window must be that foreground window, and the
  // focus must rest on it.
  bool has = frontPid == pid && top && top == front && focus == top;
  return {has, text + " foco=" + className(focus) + " frente-do-motor=" + className(top)};
}

bool focusProcess(int pid) {
  HWND target = topWindow(pid);
  // Falls back to the game window when no visible window of the process is larger than 7 pixels
  // each way.
  if (!target) target = gameWindow(pid);
  if (!target) return false;
  bool ok = false;
  {
    InputAttach attach;
    // Attaching to both the current foreground thread and the target's thread lets the calls below
    // move the foreground between other programs.
    if (HWND front = GetForegroundWindow()) attach.to(GetWindowThreadProcessId(front, nullptr));
    attach.to(GetWindowThreadProcessId(target, nullptr));
    AllowSetForegroundWindow(static_cast<DWORD>(pid));
    BringWindowToTop(target);
    ok = SetForegroundWindow(target);
    SetActiveWindow(target);
    SetFocus(target);
  }
  return ok;
}

void allowForeground(int pid) {
  InputAttach attach;
  if (HWND front = GetForegroundWindow()) attach.to(GetWindowThreadProcessId(front, nullptr));
  // The input stays attached to the foreground thread only for this call; the attachment is undone
  // as `attach` goes out of scope.
  AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace marvane::platform
