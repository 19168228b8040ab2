#include "platform/tray_text.h"

#include <cstdint>

#include "base/text.h"

namespace marvane::platform {

std::string cutToField(std::string_view text, size_t field) {
  if (field == 0) return {};
  std::string valid = validUtf8(text);
  const size_t room = field - 1;
  size_t units = 0;
  size_t i = 0;
  while (i < valid.size()) {
    uint32_t cp = 0;
    size_t len = decodeUtf8(valid, i, cp);
    if (len == 0) len = 1;  // cannot happen after validUtf8; keeps the loop moving regardless
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > room) break;
    units += need;
    i += len;
  }
  valid.resize(i);
  return valid;
}

}  // namespace marvane::platform
