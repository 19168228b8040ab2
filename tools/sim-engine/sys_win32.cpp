// The simulated engine's operating-system calls on Windows.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "sys.h"

namespace sim::sys {

std::optional<std::string> readStdinLine(size_t max) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  std::optional<std::string> out;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) break;
    if (c == '\n') {
      // A line from a Windows console ends with CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out = line;
      break;
    }
    if (line.size() >= max) break;
    line.push_back(c);
  }
  // The stream is closed whatever happened.
  if (in && in != INVALID_HANDLE_VALUE) CloseHandle(in);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  return out;
}

std::FILE* openAppend(const std::string& path) { return marvane::platform::openFile(path, "a"); }

namespace {

// The parent's handle, opened on the first call: Windows keeps a process's parent id after the
// parent ended, so "gone" is told from the handle instead.
HANDLE parentHandle(DWORD* id) {
  static DWORD parent = 0;
  static HANDLE handle = [] {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return HANDLE{};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
      if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    CloseHandle(snap);
    return parent ? OpenProcess(SYNCHRONIZE, FALSE, parent) : HANDLE{};
  }();
  *id = parent;
  return handle;
}

}  // namespace

long parentId() {
  DWORD id = 0;
  HANDLE h = parentHandle(&id);
  if (!h) return 0;
  return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : static_cast<long>(id);
}

namespace {

constexpr UINT kShow = WM_APP + 1;

LRESULT CALLBACK gameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kShow) {
    ShowWindow(hwnd, wp ? SW_SHOW : SW_HIDE);
    if (wp) SetForegroundWindow(hwnd);
    return 0;
  }
  if (msg == WM_CLOSE) return 0;  // only the engine decides when the stream ends
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The window lives on a thread of its own with its message loop, made on first use.
HWND gameWindow() {
  static HWND hwnd = [] {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND made = nullptr;
    std::thread([&made, ready] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = gameProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hbrBackground = CreateSolidBrush(RGB(0x3a, 0x5f, 0x7a));  // a muted blue-grey picture
      wc.lpszClassName = L"StravoSimGame";
      RegisterClassW(&wc);
      made = CreateWindowExW(0, wc.lpszClassName, L"Stravo (simulado)", WS_POPUP, 0, 0,
                             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                             wc.hInstance, nullptr);
      SetEvent(ready);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }).detach();
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return made;
  }();
  return hwnd;
}

}  // namespace

void showGameWindow(bool shown) {
  if (HWND h = gameWindow()) PostMessageW(h, kShow, shown ? 1 : 0, 0);
}

void crash() {
  // Ends at once with the exit code of an aborted Windows program, without the error dialog.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  std::_Exit(3);
}

}  // namespace sim::sys
