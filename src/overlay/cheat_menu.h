// The cheat menu: a list of the GTA VI cheats the player opens over the game with the "0" key. While
// it is open the keyboard and mouse are released from the game; the player picks a cheat with the
// arrows or the mouse, the cheat is typed into the game through the controller with progress shown,
// and control goes back to the game afterwards.
//
// CheatMenu is the menu's state and rules, free of any window: keys, clicks, the wheel, opening,
// closing, and sending a cheat on a worker. renderMenu() draws a snapshot of it. runCheatMenu() owns
// the window, its timers and the "0" hot key on its own thread.
//
// Threads: CheatMenu's methods may be called from any thread; a cheat is sent on a worker per cheat,
// the slow preference is stored and control given back on workers of their own, so the window never
// waits on the session. The destructor cancels a running cheat and waits for every worker.
// Locks: the menu's own lock guards its state; hooks check, open and slow are called with it held
// (they must not call back into the menu); rendering takes the drawing lock on a snapshot taken
// before, never both at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/cheats.h"
#include "draw/canvas.h"
#include "overlay/game_window.h"

namespace marvane::overlay {

// The session's cheat operations; each may be absent.
struct CheatHooks {
  std::function<std::pair<bool, std::string>()> check;  // (allowed, reason shown when refused)
  std::function<bool()> open;                           // releases control; whether it was on
  std::function<Status(std::stop_token, const std::string& cheatId, std::function<void(int step, int steps)> progress)>
      play;
  std::function<void(bool wasOn)> close;  // gives control back
  std::function<bool()> slow;             // the stored slow flag
  std::function<void(bool)> setSlow;
};

enum class MenuPhase { kList = 0, kSending = 1, kSent = 2, kMessage = 3 };
enum class MenuKey { kUp = 0, kDown, kPageUp, kPageDown, kEnter, kEscape, kSlowToggle, kCloseKey };

// The rows shown at once.
inline constexpr int kMenuRows = 9;

// What the picture needs, copied out under the menu's lock.
struct MenuView {
  MenuPhase phase = MenuPhase::kList;
  int sel = 0, top = 0, hover = -1;
  bool slow = false;
  std::string msg, running;
  int step = 0, steps = 0;
};

class CheatMenu {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // clock: the time used for closing by itself; null: the steady clock.
  CheatMenu(CheatHooks hooks, std::vector<cheats::Cheat> list, Clock clock = nullptr);
  ~CheatMenu();
  CheatMenu(const CheatMenu&) = delete;
  CheatMenu& operator=(const CheatMenu&) = delete;

  // Opens the list (selection and scroll kept from last time) and asks whether cheats can be sent:
  // refused, the reason is shown and control is left alone; allowed, control is released.
  void openMenu();
  // Applies a key; true when the menu should close.
  bool key(MenuKey k);
  // Closes: cancels a running cheat, and on a worker gives control back once it has stopped (or
  // after 3 s). Nothing when closed.
  void closeMenu();

  // The pointer at (x, y) in design units: the row under it (hover), a click, the wheel.
  void pointerAt(double x, double y);
  void click(double x, double y);
  void wheel(int delta);
  // The row at (x, y) in design units, kToggle for the slow toggle, -1 for nothing.
  static constexpr int kToggle = -2;
  int hit(double x, double y);

  // Whether the menu is open and its time to close by itself has come.
  bool due();
  bool isOpen();
  MenuPhase phase();
  // Whether the picture changed since the last view(); view() clears the mark.
  bool dirty();
  MenuView view();
  const std::vector<cheats::Cheat>& list() const { return list_; }

 private:
  bool keyLocked(MenuKey k);
  void startLocked();
  void clampTopLocked();
  void spawn(std::function<void()> work);

  CheatHooks hooks_;
  const std::vector<cheats::Cheat> list_;
  Clock clock_;

  std::mutex mu_;
  bool open_ = false;
  MenuPhase phase_ = MenuPhase::kList;
  int sel_ = 0, top_ = 0, hover_ = -1;
  bool slow_ = false;
  std::string msg_, running_;
  int step_ = 0, steps_ = 0;
  std::optional<std::chrono::steady_clock::time_point> closeAt_;
  bool wasOn_ = false;
  std::optional<std::stop_source> cancel_;  // the running cheat's
  std::shared_future<void> done_;           // ready when the last started cheat's worker finished
  unsigned sequence_ = 0;                   // which opening a running cheat belongs to
  bool dirty_ = true;

  std::mutex workersMu_;
  std::vector<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> workers_;
};

// The menu picture at scale s for a snapshot of the menu and its list.
draw::Canvas renderMenu(const MenuView& view, const std::vector<cheats::Cheat>& list, double scale, bool xbox);

// The menu's scale for an area of that height: height/1080 × 1.15 within [0.8, 2.5].
double menuScale(int areaHeight);

// What the menu asks for on every 200 ms tick.
struct MenuState {
  int pid = 0;  // the engine, 0 when none
  bool xbox = false;
};

// The menu's window loop until stop. Returns at once without a display.
void runCheatMenu(CheatHooks hooks, std::function<MenuState()> state, GameWindowFn gameWindow, std::stop_token stop);

}  // namespace marvane::overlay
