// Global hot keys on Windows: RegisterHotKey for the calling thread. The system posts WM_HOTKEY to the
// thread's queue (with no window); presses() takes those and counts them for the key they belong to,
// so the overlay windows of the same thread keep their own input.
#include "platform/hotkey.h"

#include <windows.h>

#include <atomic>
#include <map>

namespace marvane::platform {
namespace {

// Names as the X keysyms the callers use.
UINT virtualKey(const std::string& name) {
  static const std::map<std::string, UINT> named = {
      {"End", VK_END},       {"Home", VK_HOME}, {"Insert", VK_INSERT}, {"Delete", VK_DELETE},
      {"Prior", VK_PRIOR},   {"Next", VK_NEXT}, {"Pause", VK_PAUSE},   {"Scroll_Lock", VK_SCROLL},
      {"Escape", VK_ESCAPE},
  };
  if (auto it = named.find(name); it != named.end()) return it->second;
  if (name.size() == 1 && ((name[0] >= '0' && name[0] <= '9') || (name[0] >= 'A' && name[0] <= 'Z'))) return name[0];
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return name[0] - 'a' + 'A';
  if (name.size() >= 2 && name[0] == 'F') {
    int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 24) return VK_F1 + n - 1;
  }
  return 0;
}

std::atomic<int> nextId{1};

// The presses taken from this thread's queue, by hot key id, until their key asks.
thread_local std::map<int, int> waiting;

class WinHotKey : public HotKey {
 public:
  explicit WinHotKey(int id) : id_(id) {}
  ~WinHotKey() override {
    UnregisterHotKey(nullptr, id_);
    waiting.erase(id_);
  }
  int presses() override {
    MSG msg;
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_HOTKEY, WM_HOTKEY, PM_REMOVE))
      ++waiting[static_cast<int>(msg.wParam)];
    int n = 0;
    if (auto it = waiting.find(id_); it != waiting.end()) {
      n = it->second;
      it->second = 0;
    }
    return n;
  }

 private:
  int id_;
};

}  // namespace

std::unique_ptr<HotKey> HotKey::grab(const std::string& keyName) {
  UINT vk = virtualKey(keyName);
  if (!vk) return nullptr;
  int id = nextId.fetch_add(1) % 0xBFFF + 1;
  // MOD_NOREPEAT: holding the key down counts once.
  if (!RegisterHotKey(nullptr, id, MOD_NOREPEAT, vk)) return nullptr;  // another program holds it
  return std::make_unique<WinHotKey>(id);
}

}  // namespace marvane::platform
