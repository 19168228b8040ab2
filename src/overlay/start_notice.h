// The start notice: shown over the game when a session starts, before the keyboard and mouse go to
// the game. It lists the keys that switch situations, a hint and a large confirm button, takes the
// focus so the confirming key does not reach the game, and tells the caller whether the player
// confirmed (Enter, Space or a click on the button) or it was withdrawn.
//
// Threads: showStartNotice runs on the caller's thread and blocks it; one notice is shown at a time
// (a second caller waits). Rendering takes the drawing lock.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draw/canvas.h"
#include "overlay/game_window.h"

namespace marvane::overlay {

struct NoticeKey {
  std::string key;    // a key name such as "F5"
  std::string label;  // what the key does
  bool operator==(const NoticeKey&) const = default;
};

struct StartNotice {
  std::string tag;  // the game's short name in a pill; may be empty
  std::string title;
  std::string intro;
  std::vector<NoticeKey> keys;
  std::string tip;
  std::string note;
  std::string btn;
};

// The notice for a profile document (fields game, name, context_hotkeys, context_labels and
// bindings; a document that does not parse counts as empty) on an Xbox or a PlayStation.
StartNotice buildStartNotice(std::string_view profile, bool xbox);

// Where things go at a scale: the button's top in design units and the picture's size in pixels.
struct NoticeLayout {
  double buttonTop = 0;
  int width = 0, height = 0;
};
NoticeLayout noticeLayout(const StartNotice& notice, double scale);
// Whether the window point (x, y) in pixels lies on the button.
bool hitButton(const NoticeLayout& layout, double scale, int x, int y);

// The scale for an area of that height: height/1080 × 1.3 within [0.9, 2.6].
double noticeScale(int areaHeight);

// The picture, with the button lit when hover is set.
draw::Canvas renderNotice(const StartNotice& notice, bool hover, double scale);

// Shows the notice over the game window of pid (0: no game window, the primary screen is used)
// until the player confirms (true) or cancel is requested or the window cannot be opened (false).
bool showStartNotice(int pid, const GameWindowFn& gameWindow, std::stop_token cancel, const StartNotice& notice);

}  // namespace marvane::overlay
