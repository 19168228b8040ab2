// The monitors of the machine, as the settings page lists them.
#pragma once

#include <vector>

#include "core/state.h"
#include "platform/display.h"

namespace marvane::engine {

// The sorted monitor list.
std::vector<Monitor> monitors();
// Stable sort: primary first, then by left edge; labels "Monitor n · name (principal) · W×H".
std::vector<Monitor> sortMonitors(const std::vector<platform::DisplayMonitor>& raw);

}  // namespace marvane::engine
