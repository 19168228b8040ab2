// Quit requests and crash reports on Windows: console control events (Ctrl+C, Ctrl+Break, the
// console closing, log-off and shutdown) are the termination requests; an unhandled exception or
// std::terminate writes a report (what happened and the return addresses of the stack) to the
// crash file and to standard error.
#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

std::atomic<HANDLE> crashFile{INVALID_HANDLE_VALUE};
std::atomic<bool> reporting{false};

// The quit requests are handed from the console's control thread to a waiting thread of ours.
std::mutex quitMu;
std::condition_variable quitCv;
int quitRequests = 0;

void writeBoth(const char* s, size_t n) {
  DWORD written = 0;
  HANDLE f = crashFile.load();
  if (f != INVALID_HANDLE_VALUE) WriteFile(f, s, static_cast<DWORD>(n), &written, nullptr);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) WriteFile(err, s, static_cast<DWORD>(n), &written, nullptr);
}
void writeBoth(const char* s) { writeBoth(s, std::strlen(s)); }

void stackBoth() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
  char line[64];
  for (USHORT i = 0; i < n; ++i) {
    int len = std::snprintf(line, sizeof line, "  #%u %p\n", static_cast<unsigned>(i), frames[i]);
    if (len > 0) writeBoth(line, static_cast<size_t>(len));
  }
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
  if (!reporting.exchange(true)) {
    char line[128];
    const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
    int len = std::snprintf(line, sizeof line, "fatal error: exception 0x%08lx at %p\n",
                            r ? static_cast<unsigned long>(r->ExceptionCode) : 0ul, r ? r->ExceptionAddress : nullptr);
    if (len > 0) writeBoth(line, static_cast<size_t>(len));
    stackBoth();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void onTerminate() {
  if (!reporting.exchange(true)) {
    writeBoth("fatal error: terminate called");
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        writeBoth(" after throwing an exception: ");
        writeBoth(e.what());
      } catch (...) {
        writeBoth(" after throwing an unknown exception");
      }
    }
    writeBoth("\n");
    stackBoth();
  }
  std::abort();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard lock(quitMu);
      ++quitRequests;
      quitCv.notify_all();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void blockTermSignals() {
  // Nothing to block: console events arrive on a thread of their own and are queued from there.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void onTermSignal(std::function<void()> fn) {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::thread([fn = std::move(fn)] {
    for (;;) {
      {
        std::unique_lock lock(quitMu);
        quitCv.wait(lock, [] { return quitRequests > 0; });
        --quitRequests;
      }
      fn();
    }
  }).detach();
}

Status registerCrashFile(const std::string& path) {
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + path + ": " + win32::lastErrorText());
  crashFile.store(h);
  SetUnhandledExceptionFilter(onUnhandled);
  std::set_terminate(onTerminate);
  return {};
}

}  // namespace marvane::platform
