// The engine pipe's wire format: frames of a 4-byte little-endian length and one JSON document.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/pipe.h"

namespace marvane::ipc {

inline constexpr size_t kMaxFrame = 65536;

// Reads one frame's payload; a length above 65536 is "quadro grande demais (%d bytes)".
Result<std::string> readFrame(platform::PipeConn& conn);
// Writes one frame in a single write; an oversized payload fails before anything is written.
Status writeFrame(platform::PipeConn& conn, std::string_view payload);
// The frame bytes of a payload (length prefix and payload), or the size error.
Result<std::string> encodeFrame(std::string_view payload);

// A request: {"v":1,"id":...,"method":...,"params":...}; params absent when not given.
std::string encodeRequest(std::string_view id, std::string_view method, const std::optional<nlohmann::json>& params);

// What the application accepts from the engine; every key may be missing.
// The payload is parsed once here; result and data are handed on as parsed values.
struct Message {
  std::string id;
  nlohmann::json result;  // null when absent
  std::optional<EngineError> error;
  uint64_t seq = 0;
  std::string event;
  nlohmann::json data;  // null when absent
};

// Decodes one payload; a document that is not a JSON object, or keys of the wrong type, is an error.
Result<Message> decodeMessage(std::string_view payload);

// The engine error object {code, message, retryable, next_action, detail}.
EngineError decodeEngineError(const nlohmann::json& obj);

}  // namespace marvane::ipc
