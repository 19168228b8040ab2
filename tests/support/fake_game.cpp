// A stand-in for a game window, run as its own process by the overlay window tests: a plain window
// carrying this process's id, placed where the arguments say, focused, and reporting every mouse
// click it receives on standard output. It prints "ready <window id>" once shown and runs until
// killed.
//
//   fake_game <x> <y> <width> <height>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned w = unsigned(std::atoi(argv[3])), h = unsigned(std::atoi(argv[4]));
  XSetWindowAttributes a{};
  a.background_pixel = 0x3a5f7a;  // a muted blue-grey, easy to tell from the overlays
  a.override_redirect = True;     // no window manager runs: place it exactly
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWOverrideRedirect, &a);
  XStoreName(d, win, "Jogo de teste");
  long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, win, ButtonPressMask | KeyPressMask);
  XMapRaised(d, win);
  XSync(d, False);
  XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  std::printf("ready %lu\n", win);
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ButtonPress) {
      std::printf("click %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
      std::fflush(stdout);
    } else if (e.type == KeyPress) {
      std::printf("key %lu\n", XLookupKeysym(&e.xkey, 0));
      std::fflush(stdout);
    }
  }
}
