// One running instance per user: the named mutex "Local\TOVRA-aplicativo", held for the life of the
// process (or until a successor is started). "Local\" keeps it to this sign-in session.
#include "platform/instance.h"

#include <windows.h>

#include <atomic>

namespace marvane::platform {
namespace {
std::atomic<HANDLE> held{nullptr};
}

bool firstInstance() {
  if (held.load()) return true;
  HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\TOVRA-aplicativo");
  if (!h) return true;  // any other failure counts as the first instance
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  held.store(h);
  return true;
}

void releaseInstance() {
  if (HANDLE h = held.exchange(nullptr)) CloseHandle(h);
}

}  // namespace marvane::platform
