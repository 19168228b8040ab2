// Stands in for the player in the browser tests of real mode: on the display named by DISPLAY it
// watches for the application's start notice (the window titled "Marvane") and presses Enter until
// it goes away, printing "confirmed" once for each notice. Runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

Window shownNotice(Display* d) {
  Window root = DefaultRootWindow(d), r, p, *kids = nullptr, found = 0;
  unsigned n = 0;
  XQueryTree(d, root, &r, &p, &kids, &n);
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      XWindowAttributes a{};
      if (std::strcmp(name, "Marvane") == 0 && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
        found = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may close while it is looked at

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(ignoreErrors);
  // Enter is pressed every half second for as long as a notice stays up: a press that arrives
  // before the notice has taken the focus (a busy machine) is simply repeated.
  Window last = 0;
  for (;;) {
    Window w = shownNotice(d);
    if (w) {
      usleep(100000);  // let it take the focus
      KeyCode k = XKeysymToKeycode(d, XStringToKeysym("Return"));
      XTestFakeKeyEvent(d, k, True, 0);
      XTestFakeKeyEvent(d, k, False, 0);
      XSync(d, False);
      if (w != last) {
        last = w;
        std::printf("confirmed\n");
        std::fflush(stdout);
      }
      usleep(400000);
    }
    usleep(50000);
  }
}
