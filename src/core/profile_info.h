// Key labels and the display record of a profile: per situation, the ordered rows of key label and
// action label, the profile's name, its mouse DPI and its required game settings.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/state.h"

namespace marvane {

using OJson = nlohmann::ordered_json;

// The human label of a binding key: "ShiftLeft:hold" → "Shift (segurar)", "KeyW" → "W".
std::string keyLabel(std::string_view key);

// The part of a binding key before ":".
std::string_view keyName(std::string_view key);

// A JSON object read with its key order: each key once, in order of first appearance, the last value
// kept. Anything but an object (null included) reads as empty.
struct Ordered {
  std::vector<std::string> keys;
  std::map<std::string, OJson> vals;
};
Ordered readOrdered(const OJson& value);

// The first non-empty text among "pt-BR", "pt", "en" of a locale object, else the fallback.
std::string localeChoice(const OJson& locales, const std::string& fallback);

struct ProfileInfo {
  std::string id;
  std::string name;
  int dpi = 0;
  std::vector<std::string> contexts;
  std::map<std::string, std::vector<KeyRow>> keys;
  std::vector<GameSetting> gameSettings;
};

// The display record of a document; a JSON error is returned as is.
Result<ProfileInfo> parseProfile(std::string_view document);

}  // namespace marvane
