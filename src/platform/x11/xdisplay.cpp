#include "platform/x11/xdisplay.h"

#include "base/log.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace marvane::platform::x11 {

int routeError(Display* d, XErrorEvent* e);
void markLost(Display* d);

namespace {

thread_local ErrorTrap* activeTrap = nullptr;  // innermost trap of this thread

// Errors no trap took: a burst must not flood the log, so at most kLogBurst lines per kLogWindow; the
// ones left out are counted on the next line written.
constexpr int kLogBurst = 10;
constexpr auto kLogWindow = std::chrono::minutes(1);

void logUntrapped(Display* d, const XErrorEvent& e) {
  static std::mutex mu;  // guards the three values below
  static std::chrono::steady_clock::time_point windowStart;
  static int logged = 0;
  static int skipped = 0;
  int skippedBefore = 0;
  {
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    if (logged == 0 || now - windowStart >= kLogWindow) {
      windowStart = now;
      logged = 0;
    }
    if (logged >= kLogBurst) {
      ++skipped;
      return;
    }
    ++logged;
    skippedBefore = skipped;
    skipped = 0;
  }
  char text[160] = {};
  XGetErrorText(d, e.error_code, text, sizeof text);
  std::string more = skippedBefore ? fmt::format(" (mais {} omitidos antes)", skippedBefore) : "";
  logf("tela: erro do X não tratado: {} (pedido {}.{}, recurso {:#x}){}", text, e.request_code, e.minor_code,
       e.resourceid, more);
}

// The connection dropped (server ended, socket closed): Xlib would end the process after this
// handler; returning leaves the connection dead but the process alive.
int onIoError(Display*) { return 0; }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Recent Xlib does this itself; older ones need it before any connection is opened.
    XInitThreads();
    XSetErrorHandler(routeError);
    XSetIOErrorHandler(onIoError);
  });
}

// Owns one thread's connection; destroyed when the thread ends.
class ThreadConnection {
 public:
  ~ThreadConnection() { close(); }

  Display* get() {
    const char* env = std::getenv("DISPLAY");
    std::string name = env ? env : "";
    if (display_ && (lost_ || name != name_)) close();
    if (display_ || name.empty()) return display_;
    installHandlers();
    // A busy server may refuse a connection for a moment: try a few times before answering "no display".
    for (int attempt = 0; attempt < 5 && !display_; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      display_ = XOpenDisplay(name.c_str());
    }
    if (!display_) return nullptr;
    name_ = name;
    lost_ = false;
    XSetIOErrorExitHandler(display_, onLost, this);
    return display_;
  }

 private:
  static void onLost(Display* d, void* self) {
    markLost(d);
    auto* owner = static_cast<ThreadConnection*>(self);
    if (!owner->lost_) logf("tela: conexão com o servidor X {} perdida", owner->name_);
    owner->lost_ = true;
  }

  void close() {
    if (display_) XCloseDisplay(display_);  // safe on a lost connection: the exit handler above returns
    display_ = nullptr;
    lost_ = false;
  }

  Display* display_ = nullptr;
  std::string name_;  // the DISPLAY value display_ was opened with
  bool lost_ = false;
};

}  // namespace

int routeError(Display* d, XErrorEvent* e) {
  for (ErrorTrap* trap = activeTrap; trap; trap = trap->outer_) {
    if (trap->display_ != d) continue;
    if (trap->first_.code == 0) {
      trap->first_.code = e->error_code;
      trap->first_.request = e->request_code;
      trap->first_.minor = e->minor_code;
      trap->first_.resource = e->resourceid;
    }
    return 0;
  }
  logUntrapped(d, *e);
  return 0;
}

void markLost(Display* d) {
  for (ErrorTrap* trap = activeTrap; trap; trap = trap->outer_)
    if (trap->display_ == d) trap->first_.lost = true;
}

std::mutex& enumLock() {
  static std::mutex mu;
  return mu;
}

Display* display() {
  thread_local ThreadConnection connection;
  return connection.get();
}

ErrorTrap::ErrorTrap(Display* d) : display_(d), outer_(activeTrap) {
  if (!display_) return;
  sync();  // errors of earlier requests are not this trap's
  activeTrap = this;
}

ErrorTrap::~ErrorTrap() {
  if (!display_) return;
  sync();
  activeTrap = outer_;
}

TrappedError ErrorTrap::error() {
  sync();
  return first_;
}

void ErrorTrap::sync() {
  // Skip the round trip when every request sent so far has been answered already (the usual case
  // after a query with a reply); XSync would only confirm it.
  if (display_ && NextRequest(display_) - 1 != LastKnownRequestProcessed(display_)) XSync(display_, False);
}

}  // namespace marvane::platform::x11
