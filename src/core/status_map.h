// The engine's status document as the state document shows it.
#pragma once

#include <string>

#include "core/engine_messages.h"
#include "core/state.h"

namespace marvane {

// Engine session → "idle", "connecting", "connected", "reconnecting" or "error".
std::string mapSession(const std::string& engineSession);
// A control-off reason as the user reads it; unknown reasons as sent.
std::string offReasonText(const std::string& reason);
// Replaces the console list. On Xbox, a console of kind "xbox" also shows as paired once the
// Microsoft sign-in is ready.
void setConsolesIn(State& s, std::vector<Console> list);
// One status document applied to the state; rawReason receives the engine's reason code.
void applyStatusTo(State& s, const EngineStatus& status, bool xbox, std::string* rawReason);

}  // namespace marvane
