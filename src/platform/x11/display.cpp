#include "platform/display.h"
#include "platform/x11/xdisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <filesystem>

namespace marvane::platform {

namespace x11 {

std::vector<MonitorInfo> monitors(Display* d) {
  std::vector<MonitorInfo> out;
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return out;
  ErrorTrap trap(d);
  int n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  if (!mons) return out;
  for (int i = 0; i < n; ++i) {
    ErrorTrap nameTrap(d);
    char* name = XGetAtomName(d, mons[i].name);
    if (!name || nameTrap.failed()) {
      if (name) XFree(name);
      continue;
    }
    out.push_back({name, mons[i].x, mons[i].y, mons[i].width, mons[i].height, mons[i].primary != 0});
    XFree(name);
  }
  XRRFreeMonitors(mons);
  return out;
}

}  // namespace x11

std::vector<DisplayMonitor> enumerateMonitors() {
  std::vector<DisplayMonitor> out;
  Display* d = x11::display();
  if (!d) return out;
  std::lock_guard lock(x11::enumLock());
  for (const auto& m : x11::monitors(d)) {
    DisplayMonitor dm;
    dm.id = m.name;
    dm.width = m.width;
    dm.height = m.height;
    dm.primary = m.primary;
    dm.x = m.x;
    out.push_back(std::move(dm));
  }
  return out;
}

std::pair<bool, bool> hevcInstalled() {
  // A system libavcodec carries a software H.265 decoder; without one the answer is unknown.
  namespace fs = std::filesystem;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/usr/local/lib"}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.rfind("libavcodec.so.", 0) == 0 || name.rfind("libde265.so.", 0) == 0) return {true, true};
    }
  }
  return {false, false};
}

}  // namespace marvane::platform
