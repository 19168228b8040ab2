// The orderly exit of the simulated engine, the same on every system: the registered hook once,
// the standard streams flushed, then the process ends without running destructors.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sys.h"

namespace sim::sys {
namespace {
std::mutex quitMu;
std::function<void()> quitHook;
}  // namespace

void atQuit(std::function<void()> hook) {
  std::lock_guard lock(quitMu);
  quitHook = std::move(hook);
}

void quit(int code) {
  std::function<void()> hook;
  {
    std::lock_guard lock(quitMu);
    hook.swap(quitHook);
  }
  if (hook) hook();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace sim::sys
