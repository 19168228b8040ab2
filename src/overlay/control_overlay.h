// The control overlay: a small panel in the bottom-right corner of the game window showing a
// controller and, next to each button, the key that produces it in the current situation. It is
// click-through, follows the game window, hides when the game is not in front, and is drawn only
// when what it shows changes.
//
// Threads: run() owns the overlay window and runs on its own thread for the life of the process.
// render() takes the drawing lock for its whole length.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "draw/canvas.h"
#include "overlay/game_window.h"

namespace marvane::overlay {

// One controller button shown, with its keys in order of preference.
struct Entry {
  std::string button;
  std::vector<std::string> keys;
  bool operator==(const Entry&) const = default;
};

// What the overlay asks for on every tick.
struct OverlayState {
  std::string ctx;
  std::string profile;  // the profile document in use
  bool show = false;    // wanted: the key overlay is not hidden and the session is connected
  int pid = 0;          // the engine, 0 when none
  bool xbox = false;
};

// A controller button's name on the pad ("L1", "○", "↑"; on an Xbox "LB", "B", "↑"); empty for an
// unknown button.
std::string buttonGlyph(std::string_view button, bool xbox);
// 0 letters, space and modifiers; 1 mouse; 2 arrows; 3 other keys; 4 the numeric pad.
int keyRank(std::string_view key);
// "Botão esquerdo" to "M1" and the other short forms of the overlay's key labels.
std::string shortKey(std::string_view label);
// The pill text of a situation ("A PÉ", "CARRO", …; others upper-cased with "_" as blanks).
std::string contextName(std::string_view ctx);
// The entries of a profile for a situation, in the fixed button order; empty when the profile does
// not parse. label turns a key name into its display label.
std::vector<Entry> mapEntries(std::string_view profile, std::string_view ctx,
                              const std::function<std::string(std::string_view)>& label);

// The overlay's scale for a game window of that height: height/1080 within [0.75, 2.5].
double overlayScale(int windowHeight);
// Where the panel goes for a game window: 24s inside its bottom-right corner.
std::pair<int, int> panelPosition(const GameRect& window, double scale);

// The picture: panel, situation pill, corner hint, controller, and the keys by their buttons.
draw::Canvas render(std::string_view ctx, const std::vector<Entry>& entries, std::string_view hint, double scale,
                    bool xbox);

struct OverlayHooks {
  std::function<OverlayState()> state;
  std::function<void()> toggle;  // the End key
  GameWindowFn gameWindow;
  std::function<std::string(std::string_view)> keyLabel;
};

// The overlay's loop: one tick every 250 ms until stop. Returns at once without a display.
void runControlOverlay(OverlayHooks hooks, std::stop_token stop, std::chrono::milliseconds tick = std::chrono::milliseconds(250));

}  // namespace marvane::overlay
