// GTA VI cheat codes as timed controller button states: the fixed catalogue, the timing presets, the
// conversion of a cheat into frames, the player that sends the frames on an absolute schedule with
// cancellation, the stored slow-entry preference, and the test of whether an engine build accepts
// pad sequences.
//
// Threads: everything here may be called from any thread. The player runs on the caller's thread
// (one worker per cheat being sent) and is cancelled through its stop token from another.
// Locks: enginePadOk keeps its cache under a lock of its own, never held across anything but the
// file's status and read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marvane::cheats {

struct Cheat {
  std::string id;      // stable key
  std::string name;    // shown
  std::string effect;  // shown under the name
  std::vector<std::string> arrows;  // d-pad button names, the code
  bool confirmed = true;            // false for a code not yet verified in the game
  std::string unlock;               // the in-game condition that unlocks it
};

// One controller state held for dur; no buttons means all released, dur 0 the final release.
struct Frame {
  std::vector<std::string> buttons;
  std::chrono::milliseconds dur{0};
  bool operator==(const Frame&) const = default;
};

// Durations in milliseconds.
struct Timing {
  int tapMs = 0;       // a button press
  int gapMs = 0;       // shoulders held alone between two directions
  int phoneMs = 0;     // waiting for the phone to open
  int shoulderMs = 0;  // shoulders held alone before the first and after the last direction
  bool openPhone = false;
  bool operator==(const Timing&) const = default;
};

inline constexpr Timing kNormalTiming{120, 150, 1200, 300, true};
inline constexpr Timing kSlowTiming{240, 300, 2000, 500, true};

// The 19 cheats, in menu order.
const std::vector<Cheat>& catalogue();
// The cheat with that id, or none.
const Cheat* findCheat(std::string_view id);

// Each duration: 0 becomes the normal preset's value, then clamped to [50, 2500]. openPhone is kept.
Timing clean(Timing t);
// The frames of a cheat with the timing cleaned first.
std::vector<Frame> build(const Timing& t, const Cheat& cheat);
// The sum of the frames' durations.
std::chrono::milliseconds totalDuration(const std::vector<Frame>& frames);

// The player's time source.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns true once the deadline has passed, false as soon as stop is requested (also when the
  // deadline has already passed and stop was requested before the call).
  virtual bool sleepUntil(TimePoint deadline, std::stop_token st) = 0;
};
// The steady clock; a stop request wakes a waiting sleepUntil at once.
Clock& realClock();

// The error of a cancelled sequence, its text "sequência cancelada", and the test for it.
Error cancelledError();
bool isCancelled(const Error& e);
// The text to show the user for a failure: an API error's message, else the error's text.
std::string errorMessage(const Error& e);

// Sends one controller state, held by the engine for at most hold unless replaced.
using SendFn = std::function<Status(const std::vector<std::string>& buttons, std::chrono::milliseconds hold)>;
// Called before each frame with (index of the frame about to be sent, number of frames).
using ProgressFn = std::function<void(int step, int steps)>;

// Sends the frames on deadlines counted from the start (a slow send does not stretch the code).
// Every way out leaves the pad released: a failed send is followed by a release and its error is
// returned; cancellation (checked before each frame and during each wait) sends a release at once
// and returns cancelledError(). clock and progress may be null.
Status play(std::stop_token st, const std::vector<Frame>& frames, const SendFn& send, Clock* clock,
            const ProgressFn& progress);

// The stored preference: slow entry and an optional custom timing.
struct Prefs {
  bool slow = false;
  std::optional<Timing> timing;
  bool operator==(const Prefs&) const = default;
};
// A missing, unreadable or malformed file gives the defaults; a field of the wrong type is skipped
// while the others are still read. A custom timing's missing fields read as 0 (and false).
Prefs loadPrefs(const std::string& path);
// Writes the file whole (atomic replace, owner-only), two-space indented; the timing only when set.
Status savePrefs(const std::string& path, bool slow, const std::optional<Timing>& timing);

// Whether the engine executable at path accepts pad sequences (it carries the protocol marker).
// The answer is kept for the path, modification time and size and recomputed when any of them
// changes; a file whose status cannot be read gives false.
bool enginePadOk(const std::string& path);

// Set while the cheat menu holds the controller; automatic switching does not re-arm capture then.
std::atomic<bool>& cheatMenuOpen();

}  // namespace marvane::cheats
