// The X server connection of the platform layer, and a scoped trap for X errors.
//
// Each thread that calls into the X11 side gets its own long-lived connection: opened on the thread's
// first call, kept for the thread's life and closed when the thread ends. No connection is shared
// between threads, so no Xlib call of one thread waits on another's. Without a display (no DISPLAY,
// or a server that refuses us) display() answers null and every caller answers "nothing".
//
// X errors are asynchronous: a request that fails is reported later, through one process-wide
// handler. That handler hands the error to the ErrorTrap alive on the calling thread for that
// connection; with no trap, it logs the error (throttled) and the process goes on. Put a trap around
// every request that may fail, such as a query of a window that may have closed since it was listed.
//
// If the server goes away, the thread's connection is marked lost instead of ending the process, and
// the next call opens a new one.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <string>
#include <vector>

namespace marvane::platform::x11 {

// Serialises window and monitor enumeration across threads.
std::mutex& enumLock();

// One monitor as XRandR reports it.
struct MonitorInfo {
  std::string name;  // the output's name, the monitor's id
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// The monitors of the display (empty without XRandR). A monitor whose name cannot be read (the
// layout changed under us) is left out. Call with enumLock() held.
std::vector<MonitorInfo> monitors(Display* d);

// The calling thread's connection, opened (with a few tries while the server is busy) on first use
// and opened again when DISPLAY names another display or the old connection was lost. Null without
// a display. Valid until the thread's next call here or its end; never hand it to another thread.
Display* display();

// The first error that reached a trap.
struct TrappedError {
  int code = 0;                // X error code (BadWindow, …); 0 when there was none
  int request = 0;             // major opcode of the failed request
  int minor = 0;               // minor opcode (extension requests)
  unsigned long resource = 0;  // the resource id the request named
  bool lost = false;           // the connection dropped while the trap was alive
};

// While alive, errors of the calling thread's requests on `d` are recorded here rather than logged.
// Traps nest: the innermost one of the connection takes the error. A null display makes a trap that
// records nothing.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  // Waits for the server's answer to every request made under the trap, so none of their errors
  // outlive it and reach the log.
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the answer to every request so far, then the first error caught.
  TrappedError error();
  bool failed() {
    TrappedError e = error();
    return e.code != 0 || e.lost;
  }

 private:
  friend int routeError(Display*, XErrorEvent*);
  friend void markLost(Display*);
  void sync();

  Display* display_;
  ErrorTrap* outer_;
  TrappedError first_;
};

}  // namespace marvane::platform::x11
