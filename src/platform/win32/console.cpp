#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace marvane::platform {

namespace {

bool missing(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

}  // namespace

void useParentConsole() {
  const bool noOut = missing(STD_OUTPUT_HANDLE);
  const bool noErr = missing(STD_ERROR_HANDLE);
  if (!noOut && !noErr) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without a console: nowhere to write
  if (noOut && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (noErr && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace marvane::platform
