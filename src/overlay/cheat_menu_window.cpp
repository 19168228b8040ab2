// The cheat menu's window: shown over the game when "0" is pressed there, hidden when closed, when
// it loses the focus (except while a cheat is being sent) or when the engine goes away. The "0" key
// is taken only while the game is in front or the menu is open, so it stays free elsewhere.
#include <cmath>

#include "overlay/cheat_menu.h"
#include "platform/hotkey.h"
#include "platform/overlay_window.h"

namespace marvane::overlay {

namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// This interval bounds how soon the "0" key is taken or released after the game's focus or the
// engine changes.
constexpr Ms kWatchTick{200};  // hot key, engine and close checks
constexpr Ms kDrawTick{50};    // redraw and closing by itself while shown

// Enter and Space both confirm. Any other key gives nullopt, so onInput ignores it.
std::optional<MenuKey> menuKeyOf(int key) {
  switch (key) {
    case platform::kKeyEnter:
    case platform::kKeySpace: return MenuKey::kEnter;
    case platform::kKeyEscape: return MenuKey::kEscape;
    case platform::kKeyPageUp: return MenuKey::kPageUp;
    case platform::kKeyPageDown: return MenuKey::kPageDown;
    case platform::kKeyUp: return MenuKey::kUp;
    case platform::kKeyDown: return MenuKey::kDown;
    case platform::kKeyV: return MenuKey::kSlowToggle;
    default: return std::nullopt;
  }
}

// Runs the borrowed CheatMenu from a single thread. run() passes input events and hot key presses
// to the menu, then shows, redraws or hides the window according to what the menu returns.
class MenuWindow {
 public:
  MenuWindow(std::unique_ptr<platform::OverlayWindow> win, CheatMenu& menu, std::function<MenuState()> state,
             GameWindowFn gameWindow)
      : win_(std::move(win)), menu_(menu), state_(std::move(state)), gameWindow_(std::move(gameWindow)) {}

  // The wait ends at the next watch deadline or, while shown, the next draw deadline, so input is
  // handled as it comes and the timed checks stay on schedule.
  void run(std::stop_token stop) {
    auto nextWatch = SteadyClock::now() + kWatchTick;
    while (!stop.stop_requested()) {
      auto next = nextWatch;
      if (visible_) next = std::min(next, nextDraw_);
      // left is negative once a deadline has passed; clamping it to zero makes wait return at once
      // instead of blocking.
      auto left = std::chrono::duration_cast<Ms>(next - SteadyClock::now());
      for (const platform::InputEvent& ev : win_->wait(std::max(left, Ms(0)))) onInput(ev);
      if (zero_) {
        // Each press counted since the last poll is handled on its own, so a quick second press
        // reaches the already opened menu as the close key.
        for (int n = zero_->presses(); n > 0; --n) onZero();
      }
      const auto now = SteadyClock::now();
      if (now >= nextWatch) {
        watch();
        nextWatch = now + kWatchTick;
      }
      if (visible_ && now >= nextDraw_) {
        // due() is checked before dirty(), so a menu that has finished is hidden without a last
        // redraw.
        if (menu_.due()) hide();
        else if (menu_.dirty()) redraw();
        nextDraw_ = now + kDrawTick;
      }
    }
    // hide() also calls closeMenu, so the menu ends closed even if the window was never shown.
    hide();
  }

 private:
  void onInput(const platform::InputEvent& ev) {
    using platform::InputEvent;
    // Events reaching a hidden window are dropped; pointer positions are divided by scale_ to give
    // the menu's unscaled coordinates.
    if (!visible_) return;
    switch (ev.kind) {
      case InputEvent::kKey:
        if (auto k = menuKeyOf(ev.key)) {
          // A true result from key() means the menu wants to close.
          if (menu_.key(*k)) hide();
          else redraw();
        }
        break;
      case InputEvent::kMove:
        menu_.pointerAt(ev.x / scale_, ev.y / scale_);
        break;
      case InputEvent::kClick:
        menu_.click(ev.x / scale_, ev.y / scale_);
        redraw();
        break;
      case InputEvent::kWheel:
        if (menu_.phase() == MenuPhase::kList) {
          menu_.wheel(ev.delta);
          redraw();
        }
        break;
      case InputEvent::kFocusLost:
        if (menu_.phase() != MenuPhase::kSending) hide();
        break;
    }
  }

  void onZero() {
    if (menu_.isOpen()) {
      if (menu_.key(MenuKey::kCloseKey)) hide();
      else redraw();
    } else {
      menu_.openMenu();
      show();
    }
  }

  // The "0" key is held while the game is in front or the menu is open, and only with an engine.
  void watch() {
    MenuState st = state_ ? state_() : MenuState{};
    bool gameInFront = false;
    if (st.pid > 0 && gameWindow_) {
      auto g = gameWindow_(st.pid);
      gameInFront = g && g->foreground;
    }
    const bool open = menu_.isOpen();
    // Without an engine the key is released; with one, it is released only while the menu is
    // closed and the game is not in front.
    if (st.pid <= 0 || (!open && !gameInFront)) {
      zero_.reset();
    } else if (!zero_) {
      // If grab yields nothing, zero_ stays empty and the next watch tries again.
      zero_ = platform::HotKey::grab("0");
    }
    if (open && st.pid <= 0) hide();
  }

  void show() {
    MenuState st = state_ ? state_() : MenuState{};
    std::optional<GameRect> g = st.pid > 0 && gameWindow_ ? gameWindow_(st.pid) : std::nullopt;
    // With no game window, the menu centres on an assumed 1920×1080 area at the origin.
    GameRect area = g ? *g : GameRect{0, 0, 1920, 1080, false};
    scale_ = menuScale(area.height());
    xbox_ = st.xbox;
    // Centres the scaled 470×552 menu, rounding to nearest; at scale 1 on that default area this
    // gives x=(1920-470)/2=725 and y=(1080-552)/2=264.
    x_ = area.left + (area.width() - int(std::trunc(470 * scale_ + 0.5))) / 2;
    y_ = area.top + (area.height() - int(std::trunc(552 * scale_ + 0.5))) / 2;
    redraw();
    // The first frame is drawn before the window takes the foreground, and visible_ is set last,
    // after nextDraw_ is scheduled.
    win_->takeForeground();
    nextDraw_ = SteadyClock::now() + kDrawTick;
    visible_ = true;
  }

  void hide() {
    if (visible_) {
      win_->hide();
      visible_ = false;
    }
    menu_.closeMenu();
  }

  void redraw() {
    MenuView v = menu_.view();
    draw::Canvas cv = renderMenu(v, menu_.list(), scale_, xbox_);
    win_->present(cv.data(), cv.width(), cv.height(), x_, y_);
  }

  std::unique_ptr<platform::OverlayWindow> win_;
  CheatMenu& menu_;
  std::function<MenuState()> state_;
  GameWindowFn gameWindow_;
  // Empty whenever the "0" key is not held.
  std::unique_ptr<platform::HotKey> zero_;
  bool visible_ = false;
  double scale_ = 1;
  bool xbox_ = false;
  int x_ = 0, y_ = 0;
  SteadyClock::time_point nextDraw_{};
};

}  // namespace

void runCheatMenu(CheatHooks hooks, std::function<MenuState()> state, GameWindowFn gameWindow, std::stop_token stop) {
  auto win = platform::OverlayWindow::create(platform::OverlayOptions{"Trapaças", false, true});
  // Without an overlay window the menu never runs.
  if (!win) return;
  CheatMenu menu(std::move(hooks), cheats::catalogue());
  MenuWindow(std::move(win), menu, std::move(state), std::move(gameWindow)).run(stop);
}

}  // namespace marvane::overlay
