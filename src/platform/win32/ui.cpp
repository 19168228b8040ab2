// The interface window on Windows: the browser app window titled "MARVANE" brought to the front
// (restored when minimised), else a new one: Edge in app mode from its usual places, else the
// default browser through the URL handler.
#include "platform/ui.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

BOOL CALLBACK findInterface(HWND w, LPARAM found) {
  wchar_t title[16];
  int n = GetWindowTextW(w, title, 16);
  if (n == 7 && std::wstring_view(title, 7) == L"MARVANE") {
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool focusUi() {
  HWND w = nullptr;
  EnumWindows(findInterface, reinterpret_cast<LPARAM>(&w));
  if (!w) return false;
  ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(w);
  return true;
}

void openUi(const std::string& url) {
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string base = getenv(var);
    if (base.empty()) continue;
    std::string edge = joinPath(base, "Microsoft\\Edge\\Application\\msedge.exe");
    if (!fileExists(edge)) continue;
    if (startDetached(edge, {"--app=" + url, "--window-size=1040,760"})) return;
  }
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::string rundll = n ? joinPath(win32::narrow(std::wstring_view(system, n)), "rundll32.exe") : "rundll32.exe";
  (void)startDetached(rundll, {"url.dll,FileProtocolHandler", url});
}

}  // namespace marvane::platform
