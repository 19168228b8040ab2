// A global hot key taken by the calling thread (the overlay's End key): while held, presses of the
// key anywhere reach this thread instead of the focused program. Each grab belongs to the thread
// that made it; every call comes from that thread.
#pragma once

#include <memory>
#include <string>

namespace marvane::platform {

class HotKey {
 public:
  // Grabs the key named like an X keysym ("End", "0"); null without a display or when another
  // program holds it.
  static std::unique_ptr<HotKey> grab(const std::string& keyName);
  virtual ~HotKey() = default;  // releases the key
  // How many presses arrived since the last call.
  virtual int presses() = 0;
};

}  // namespace marvane::platform
