#include "platform/ui.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11/xdisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

namespace marvane::platform {
namespace {

std::vector<Window> clientList(Display* d) {
  Atom prop = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success && data) {
    if (format == 32) {
      auto* w = reinterpret_cast<Window*>(data);
      out.assign(w, w + count);
    }
    XFree(data);
  }
  if (out.empty()) {
    // No EWMH window manager: the children of the root are the top-level windows.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) && children) {
      out.assign(children, children + n);
      XFree(children);
    }
  }
  return out;
}

std::string windowTitle(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

void sendClientMessage(Display* d, Window w, const char* atom, long a0, long a1, long a2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, atom, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

std::string findOnPath(const std::string& name) {
  std::string path = getenv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = joinPath(dir, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

bool focusUi() {
  Display* d = x11::display();
  if (!d) return false;
  std::lock_guard lock(x11::enumLock());
  for (Window w : clientList(d)) {
    // A listed window may close before it is asked for its title or shown: skip it then.
    x11::ErrorTrap trap(d);
    if (windowTitle(d, w) != "MARVANE" || trap.failed()) continue;
    XMapRaised(d, w);  // restores a minimised window
    sendClientMessage(d, w, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0);
    if (trap.failed()) continue;
    return true;
  }
  return false;
}

void openUi(const std::string& url) {
  // The browser is not ours to end: it is started detached, with a clean signal mask and dispositions.
  for (const char* browser : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::string path = findOnPath(browser);
    if (path.empty()) continue;
    if (startDetached(path, {"--app=" + url, "--window-size=1040,760"})) return;
  }
  std::string opener = findOnPath("xdg-open");
  if (!opener.empty()) (void)startDetached(opener, {url});
}

}  // namespace marvane::platform
