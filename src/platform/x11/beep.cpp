#include "platform/beep.h"

#include "platform/x11/xdisplay.h"

#include <X11/Xlib.h>

#include <charconv>

#undef Status  // Xlib's macro; the name is ours below

namespace marvane::platform {

Result<std::string> readBeep() {
  Display* d = x11::display();
  if (!d) return fail("sem tela");
  x11::ErrorTrap trap(d);
  XKeyboardState ks{};
  XGetKeyboardControl(d, &ks);
  if (trap.failed()) return fail("volume do sino ilegível");
  return std::to_string(ks.bell_percent);
}

Status writeBeep(const std::string& value) {
  int percent = 0;
  if (!value.empty()) {
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), percent);
    if (ec != std::errc() || percent < 0 || percent > 100) return fail("volume inválido: " + value);
  }
  Display* d = x11::display();
  if (!d) return fail("sem tela");
  x11::ErrorTrap trap(d);
  XKeyboardControl kc{};
  kc.bell_percent = percent;
  XChangeKeyboardControl(d, KBBellPercent, &kc);
  if (trap.failed()) return fail("volume do sino recusado: " + value);
  return {};
}

}  // namespace marvane::platform
