// The one state document of the application, pushed whole to the interface.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace marvane {

struct Monitor {
  std::string id;
  std::string name;
  int width = 0;
  int height = 0;
  bool primary = false;
  std::string label;
  int x = 0;  // not written
  bool operator==(const Monitor&) const = default;
};

struct Console {
  std::string id;
  std::string name;
  std::string ip;
  std::string kind;
  std::string power = "unknown";
  bool paired = false;
  bool operator==(const Console&) const = default;
};

struct GameSetting {
  std::string label;
  std::string path;
  std::string value;
  bool required = false;
  bool operator==(const GameSetting&) const = default;
};

struct KeyRow {
  std::string key;
  std::string action;
  bool operator==(const KeyRow&) const = default;
};

using OptText = std::optional<std::string>;

struct State {
  struct App {
    std::string version;
    std::optional<bool> hevc;
    bool labs = false;
  } app;
  struct Veyra {
    std::string installed;
    std::optional<int> download;
    OptText error;
  } veyra;
  struct Engine {
    bool running = false;
    OptText version;
    OptText error;
  } engine;
  std::optional<std::vector<Monitor>> monitors;
  std::string platform = "ps";
  struct Xbox {
    bool runtime = false;
    OptText runtimeMissing;
    std::optional<int> download;
    OptText downloadError;
    std::string auth = "signed_out";
    OptText code;
    OptText uri;
    OptText gamertag;
    bool saved = false;
    OptText error;
    OptText titleGame;
  } xbox;
  std::optional<std::vector<Console>> consoles = std::vector<Console>{};
  bool searching = false;
  struct Pairing {
    bool active = false;
    OptText error;
  } pairing;
  struct Session {
    std::string state = "idle";
    OptText consoleId;
    OptText error;
    bool needsPasscode = false;
  } session;
  struct Control {
    bool on = false;
    OptText offReason;
  } control;
  OptText context;
  struct Profile {
    OptText id;
    OptText name;
  } profile;
  struct Hud {
    bool on = true;
  } hud;
  Settings settings;
  std::optional<std::vector<GameSetting>> gameSettings = std::vector<GameSetting>{};
  std::map<std::string, std::vector<KeyRow>> keys;  // byte order of names
  std::optional<nlohmann::ordered_json> update;      // the self-updater's record
};

// The session back to idle: no console, no passcode question, control off without a reason, no
// situation. The last session error is kept.
void endSession(State& s);

// The document as one line of JSON, keys in their fixed order.
std::string encodeState(const State& s);

}  // namespace marvane
