// Reading, checking and writing the settings record.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "base/error.h"
#include "core/hub.h"
#include "core/settings.h"

namespace marvane {

// The checks of a settings record, first failure first.
Status validateSettings(const Settings& s);

// Defaults applied to a settings record read from the file.
void applyDefaults(Settings& s, bool& hud);

// "settings.json": every settings key followed by "hud", two-space indentation.
std::string encodeSavedSettings(const Settings& s, bool hud);
// Parses the file over a copy of current (absent keys keep their value; hud starts true); false when
// the text does not parse as the record.
bool decodeSavedSettings(const std::string& text, Settings& current, bool& hud);

// Writes the document's settings and overlay flag to "settings.json" in the data folder. Errors are ignored.
void saveSettings(Hub& hub, const std::string& dataDir);

}  // namespace marvane
