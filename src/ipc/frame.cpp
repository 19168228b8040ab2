/*
 * Moves frames over the engine pipe: each frame is a 4-byte little-endian length followed by that
 * many payload bytes. `writeFrame` builds a frame with `encodeFrame` and writes it in one
 * `writeAll`. `readFrame` reads the prefix, then the payload. `encodeRequest` builds the request
 * JSON. `decodeMessage` parses one payload and checks the type of each known key.
 */
#include "ipc/frame.h"

#include <fmt/format.h>

#include <cstring>

namespace marvane::ipc {

using nlohmann::json;

Result<std::string> readFrame(platform::PipeConn& conn) {
  unsigned char head[4];
  if (auto st = conn.readFull(reinterpret_cast<char*>(head), 4); !st) return fail(st.error());
  // For example, the head bytes 0x10 0x00 0x00 0x00 give a length of 16.
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  // The limit is checked before the buffer is allocated, and a length of exactly `kMaxFrame` is
  // accepted.
  if (n > kMaxFrame) return fail(fmt::format("quadro grande demais ({} bytes)", n));
  std::string payload(n, '\0');
  // A zero length yields an empty payload without a second read.
  if (n > 0)
    if (auto st = conn.readFull(payload.data(), n); !st) return fail(st.error());
  return payload;
}

Result<std::string> encodeFrame(std::string_view payload) {
  // The same limit as `readFrame` applies, and it is checked before any byte is written.
  if (payload.size() > kMaxFrame) return fail(fmt::format("quadro grande demais ({} bytes)", payload.size()));
  std::string buf;
  buf.resize(4 + payload.size());
  uint32_t n = static_cast<uint32_t>(payload.size());
  buf[0] = static_cast<char>(n & 0xff);
  buf[1] = static_cast<char>((n >> 8) & 0xff);
  buf[2] = static_cast<char>((n >> 16) & 0xff);
  buf[3] = static_cast<char>((n >> 24) & 0xff);
  if (!payload.empty()) std::memcpy(buf.data() + 4, payload.data(), payload.size());
  return buf;
}

Status writeFrame(platform::PipeConn& conn, std::string_view payload) {
  auto frame = encodeFrame(payload);
  if (!frame) return fail(frame.error());
  return conn.writeAll(frame->data(), frame->size());
}

std::string encodeRequest(std::string_view id, std::string_view method, const std::optional<json>& params) {
  nlohmann::ordered_json req;
  // `ordered_json` keeps the keys in the order v, id, method, params.
  req["v"] = 1;
  req["id"] = std::string(id);
  req["method"] = std::string(method);
  if (params) req["params"] = *params;
  // Compact output. Invalid UTF-8 in strings is replaced rather than raising an exception.
  return req.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

EngineError decodeEngineError(const json& obj) {
  EngineError e;
  // A value that is not an object yields an error with every field at its default.
  if (!obj.is_object()) return e;
  auto text = [&](const char* k) {
    auto it = obj.find(k);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  e.code = text("code");
  e.message = text("message");
  // `retryable` is taken only when it is a boolean; otherwise it keeps its default.
  if (auto it = obj.find("retryable"); it != obj.end() && it->is_boolean()) e.retryable = it->get<bool>();
  e.nextAction = text("next_action");
  if (auto it = obj.find("detail"); it != obj.end() && !it->is_null())
    e.detail = it->is_string() ? it->get<std::string>() : it->dump();
  return e;
}

Result<Message> decodeMessage(std::string_view payload) {
  // Parsing without exceptions marks bad input as discarded instead of throwing.
  json v = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (v.is_discarded()) return fail("mensagem do motor ilegível: JSON inválido");
  if (!v.is_object()) return fail("mensagem do motor ilegível: não é um objeto");
  Message m;
  auto badType = [](const char* k) { return fail(std::string("mensagem do motor ilegível: campo ") + k); };
  // An explicit null is treated like a missing key.
  if (auto it = v.find("id"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return badType("id");
    m.id = it->get<std::string>();
  }
  if (auto it = v.find("event"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return badType("event");
    m.event = it->get<std::string>();
  }
  if (auto it = v.find("seq"); it != v.end() && !it->is_null()) {
    // Unsigned and non-negative signed numbers are accepted, so -1 is rejected.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) return badType("seq");
    m.seq = it->get<uint64_t>();
  }
  if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return badType("error");
    m.error = decodeEngineError(*it);
  }
  // `result` and `data` are taken as they are, of any type; when absent they stay null.
  if (auto it = v.find("result"); it != v.end()) m.result = std::move(*it);
  if (auto it = v.find("data"); it != v.end()) m.data = std::move(*it);
  return m;
}

}  // namespace marvane::ipc
