// The engine's replies and events as types: each is decoded once, where it arrives, and read by
// name afterwards. Every key may be missing; a key of the wrong type reads as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/state.h"

namespace marvane {

// The reply to "hello".
struct HelloReply {
  std::string engineVersion;
  std::vector<std::string> features;
  std::vector<std::string> backends;
};
HelloReply decodeHello(const nlohmann::json& reply);

// The engine's status document (the "status" event and the reply to "get_status").
struct EngineStatus {
  std::string session;                   // the engine's session state
  std::optional<std::string> consoleId;  // present when "console" is an object
  std::optional<EngineError> lastError;
  std::string passcodeState;             // console_passcode.state
  std::string capture;
  std::optional<std::string> offReason;  // control_off.reason, present when control_off is an object
  bool hasProfile = false;               // "profile" present (an object or not)
  std::string context;                   // profile.context
  std::string contextCause = "null";     // profile.context_cause as raw JSON text
  std::string feedbackState;             // the name of feedback_state (see feedbackName)
  nlohmann::json feedbackRaw;            // feedback_state as sent (null when absent)
  nlohmann::json xboxAuth;               // xbox_auth as sent (null when absent)
  nlohmann::json xboxTitle;              // xbox_title as sent (null when absent)
};
// The name of the engine's feedback state: a string as it is, an object's "name", "state" or "id",
// empty for null or nothing, otherwise the raw JSON text.
std::string feedbackName(const nlohmann::json& raw);

// Nothing when the document is not an object.
std::optional<EngineStatus> decodeStatus(const nlohmann::json& doc);

// One engine console record as the state document lists it: the address as "ip" (empty when
// null), kind "xbox" for the engine's "xbox_series", power "unknown" when empty.
Console consoleFromEngine(const nlohmann::json& rec);
// The engine's session text of a status document ("" when absent).
std::string statusSession(const nlohmann::json& doc);
// "pairing_id" of a begin_pairing result, or of the "pairing" object of a complete_pairing result.
std::string beginPairingId(const nlohmann::json& result);
std::string completedPairingId(const nlohmann::json& result);
// The pairing ids the engine holds for one console of a discovery result, in order; nothing when
// that console is not in the result.
std::optional<std::vector<std::string>> consolePairingIds(const nlohmann::json& result, const std::string& consoleId);

// The "consoles" list of a discovery result or a "consoles_found" event; nothing when the payload
// has no such list (an undecodable payload changes nothing).
std::optional<std::vector<Console>> decodeConsoles(const nlohmann::json& payload);

}  // namespace marvane
