// The engine's game window on X11 with an EWMH window manager: windows are found through
// _NET_CLIENT_LIST (or the root's children without one) and _NET_WM_PID; monitors through XRandR;
// the work area is _NET_WORKAREA cut to the monitor.
#include "platform/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/x11/xdisplay.h"

namespace marvane::platform {

namespace {

using Rect = Box;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// One CARDINAL/WINDOW-list property, or empty.
std::vector<unsigned long> longsOf(Display* d, Window w, Atom prop, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  x11::ErrorTrap trap(d);
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + count);
  }
  if (data) XFree(data);
  return out;
}

std::vector<Window> topWindows(Display* d) {
  Window root = DefaultRootWindow(d);
  auto list = longsOf(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (list.empty()) list = longsOf(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  std::vector<Window> out(list.begin(), list.end());
  if (!out.empty()) return out;
  // No window manager: the root's children, bottom to top.
  x11::ErrorTrap trap(d);
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &r, &parent, &children, &n) && children) out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

int pidOf(Display* d, Window w) {
  auto v = longsOf(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL);
  return v.empty() ? 0 : static_cast<int>(v[0]);
}

// The window's frame-less rectangle in root coordinates; false when it is gone or unmapped.
bool geometry(Display* d, Window w, Rect& r, bool* viewable = nullptr) {
  x11::ErrorTrap trap(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return false;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
  if (trap.failed()) return false;
  r = {x, y, x + a.width, y + a.height};
  if (viewable) *viewable = a.map_state == IsViewable;
  return true;
}

bool owned(Display* d, Window w) {
  x11::ErrorTrap trap(d);
  Window owner = 0;
  return XGetTransientForHint(d, w, &owner) && owner != 0;
}

bool hasState(Display* d, Window w, const char* state) {
  Atom want = atom(d, state);
  for (auto a : longsOf(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM))
    if (a == want) return true;
  return false;
}

// Among the process's visible windows without owner, at least 200×150, the largest.
Window gameWindow(Display* d, int pid, Rect* rect = nullptr) {
  Window best = 0;
  long bestArea = 0;
  for (Window w : topWindows(d)) {
    if (pidOf(d, w) != pid || owned(d, w)) continue;
    Rect r;
    bool viewable = false;
    if (!geometry(d, w, r, &viewable) || !viewable) continue;
    if (r.width() < 200 || r.height() < 150) continue;
    long area = static_cast<long>(r.width()) * r.height();
    if (area > bestArea) {
      best = w;
      bestArea = area;
      if (rect) *rect = r;
    }
  }
  return best;
}

struct Screen {
  std::string id;
  Rect rect;
};

std::vector<Screen> screens(Display* d) {
  std::vector<Screen> out;
  for (const auto& m : x11::monitors(d)) out.push_back({m.name, {m.x, m.y, m.x + m.width, m.y + m.height}});
  return out;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The monitor nearest to a rectangle: the one it overlaps most, else the one whose centre is closest.
const Screen* nearest(const std::vector<Screen>& list, const Rect& r) {
  const Screen* best = nullptr;
  long bestScore = -1;
  for (const auto& s : list) {
    long w = std::max(0, std::min(r.right, s.rect.right) - std::max(r.left, s.rect.left));
    long h = std::max(0, std::min(r.bottom, s.rect.bottom) - std::max(r.top, s.rect.top));
    long overlap = w * h;
    if (overlap > bestScore) {
      best = &s;
      bestScore = overlap;
    }
  }
  if (bestScore > 0 || list.empty()) return best;
  long bestDist = -1;
  for (const auto& s : list) {
    long dx = (s.rect.left + s.rect.right) / 2 - (r.left + r.right) / 2;
    long dy = (s.rect.top + s.rect.bottom) / 2 - (r.top + r.bottom) / 2;
    long dist = dx * dx + dy * dy;
    if (bestDist < 0 || dist < bestDist) {
      best = &s;
      bestDist = dist;
    }
  }
  return best;
}

// The monitor's part of the desktop's work area (EWMH gives one for the whole desktop).
Rect workArea(Display* d, const Rect& monitor) {
  auto v = longsOf(d, DefaultRootWindow(d), atom(d, "_NET_WORKAREA"), XA_CARDINAL);
  if (v.size() < 4) return monitor;
  Rect area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]), static_cast<int>(v[1] + v[3])};
  Rect cut{std::max(area.left, monitor.left), std::max(area.top, monitor.top), std::min(area.right, monitor.right),
           std::min(area.bottom, monitor.bottom)};
  return cut.width() > 0 && cut.height() > 0 ? cut : monitor;
}

// Asks the window manager (or, without one, the server) to change a maximised state.
void setMaximised(Display* d, Window w, bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT"));
  e.xclient.data.l[2] = static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void moveResize(Display* d, Window w, const Rect& r) {
  x11::ErrorTrap trap(d);
  XMoveResizeWindow(d, w, r.left, r.top, static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
  XSync(d, False);
}

std::string describe(Display* d, Window w) {
  if (!w) return "(nenhuma janela)";
  x11::ErrorTrap trap(d);
  std::string title, cls;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title.assign(name, strnlen(name, 128));
    XFree(name);
  }
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) cls.assign(hint.res_class, strnlen(hint.res_class, 64));
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return fmt::format("? \"{}\" [{}]", title, cls);
}

Window activeWindow(Display* d) {
  auto v = longsOf(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!v.empty() && v[0]) return static_cast<Window>(v[0]);
  x11::ErrorTrap trap(d);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

}  // namespace

std::pair<bool, std::string> moveToMonitor(int pid, const std::string& monitorId) {
  Display* d = x11::display();
  if (!d) return {false, {}};
  std::lock_guard lock(x11::enumLock());
  Rect rect;
  Window w = gameWindow(d, pid, &rect);
  if (!w) return {false, {}};
  auto list = screens(d);
  const Screen* target = nullptr;
  for (const auto& s : list)
    if (sameName(s.id, monitorId)) target = &s;
  if (!target) return {true, fmt::format("monitor {} não está mais ligado", monitorId)};
  const Screen* now = nearest(list, rect);
  if (now && sameName(now->id, target->id)) return {true, {}};
  if (now && rect == now->rect) {
    // Borderless full screen: exactly the target monitor.
    moveResize(d, w, placeOnMonitor(rect, now->rect, target->rect, target->rect));
    return {true, {}};
  }
  const bool maximised = hasState(d, w, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(d, w, "_NET_WM_STATE_MAXIMIZED_HORZ");
  if (maximised) {
    setMaximised(d, w, false);
    XSync(d, False);
    geometry(d, w, rect);
  }
  moveResize(d, w, placeOnMonitor(rect, now ? now->rect : Rect{}, target->rect, workArea(d, target->rect)));
  if (maximised) setMaximised(d, w, true);
  XFlush(d);
  return {true, {}};
}

std::optional<WindowRect> gameWindowRect(int pid) {
  Display* d = x11::display();
  if (!d) return std::nullopt;
  std::lock_guard lock(x11::enumLock());
  Rect r;
  Window w = gameWindow(d, pid, &r);
  if (!w || hasState(d, w, "_NET_WM_STATE_HIDDEN")) return std::nullopt;
  Window active = activeWindow(d);
  return WindowRect{r.left, r.top, r.right, r.bottom, active != 0 && pidOf(d, active) == pid};
}

std::pair<int, std::string> foreground() {
  Display* d = x11::display();
  if (!d) return {0, "(nenhuma janela)"};
  Window w = activeWindow(d);
  if (!w) return {0, "(nenhuma janela)"};
  return {pidOf(d, w), describe(d, w)};
}

std::pair<bool, std::string> focusState(int pid) {
  Display* d = x11::display();
  if (!d) return {false, "(nenhuma janela)"};
  Window active = activeWindow(d);
  Window game = 0;
  {
    std::lock_guard lock(x11::enumLock());
    game = gameWindow(d, pid);
  }
  bool has = active != 0 && game != 0 && active == game && pidOf(d, active) == pid;
  return {has, fmt::format("{} foco={} frente-do-motor={}", describe(d, active), active ? "janela" : "-",
                           game ? "janela" : "-")};
}

bool focusProcess(int pid) {
  Display* d = x11::display();
  if (!d) return false;
  Window w = 0;
  {
    std::lock_guard lock(x11::enumLock());
    w = gameWindow(d, pid);
  }
  if (!w) return false;
  x11::ErrorTrap trap(d);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // a pager-like request: taken at once
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  return !trap.failed();
}

void allowForeground(int) {
  // Any X client may take the focus; nothing to allow.
}

}  // namespace marvane::platform
