// The settings record's keys, in document order, each with the member it names: the one list that
// writing, reading and checking the record go through.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>
#include <variant>

#include "core/settings.h"

namespace marvane {

struct SettingsField {
  std::string_view name;
  std::variant<int Settings::*, bool Settings::*, std::string Settings::*> member;
};

// Every key of the record, in the order the state document and "settings.json" write them.
std::span<const SettingsField> settingsFields();
// The field of a key, or null for a key the record does not have.
const SettingsField* findSettingsField(std::string_view name);

// A JSON integer that fits in int. Floats, texts and integers beyond int's range (a number above
// 2^63 included, which the parser keeps as an unsigned value) are refused.
bool decodeJsonInt(const nlohmann::json& value, int& out);

// Decodes a JSON value into the field's member: null leaves it as it is; a value of another JSON type
// is refused.
bool decodeSettingsValue(Settings& s, const SettingsField& field, const nlohmann::json& value);

}  // namespace marvane
