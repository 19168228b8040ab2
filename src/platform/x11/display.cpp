#include "platform/display.h"
#include "platform/x11/xdisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <filesystem>

namespace marvane::platform {

std::vector<DisplayMonitor> enumerateMonitors() {
  std::vector<DisplayMonitor> out;
  Display* d = x11::display();
  if (!d) return out;
  std::lock_guard lock(x11::enumLock());
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return out;
  x11::ErrorTrap trap(d);
  int n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  if (!mons) return out;
  for (int i = 0; i < n; ++i) {
    // A monitor whose name cannot be read (the layout changed under us) is left out.
    x11::ErrorTrap nameTrap(d);
    char* name = XGetAtomName(d, mons[i].name);
    if (!name || nameTrap.failed()) {
      if (name) XFree(name);
      continue;
    }
    DisplayMonitor m;
    m.id = name;
    XFree(name);
    m.width = mons[i].width;
    m.height = mons[i].height;
    m.primary = mons[i].primary != 0;
    m.x = mons[i].x;
    out.push_back(std::move(m));
  }
  XRRFreeMonitors(mons);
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
