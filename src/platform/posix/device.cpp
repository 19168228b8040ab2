#include "platform/device.h"

#include <unistd.h>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/files.h"

namespace marvane::platform {

const std::string& deviceId() {
  static const std::string id = [] {
    std::string seed;
    for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      if (auto r = readFile(p)) {
        seed = std::string(trimSpace(*r));
        if (!seed.empty()) break;
      }
    }
    if (seed.empty()) {
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      seed = std::string("host:") + host;
    }
    return hexLower(sha256(seed));
  }();
  return id;
}

}  // namespace marvane::platform
