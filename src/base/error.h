// Error values that cross module boundaries: a text, an optional cause, and one of the kinds
// callers test for (an API error shown to the user, or an error reported by the engine).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace marvane {

// The error of every action the interface can trigger.
struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
  std::string text() const { return code + ": " + message; }
};

// An error the engine reported for a request.
struct EngineError {
  std::string code;
  std::string message;
  bool retryable = false;
  std::string nextAction;
  std::string detail;  // raw JSON text, empty when absent
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(ApiError e) : text_(e.text()), kind_(std::move(e)) {}         // NOLINT(implicit)
  // An engine error reads as its code, ": ", then the engine's message.
  Error(EngineError e) : text_(e.code + ": " + e.message), kind_(std::move(e)) {}  // NOLINT(implicit)

  // "%s: %w": a new error whose text is context + ": " + the cause's text, keeping the cause.
  static Error wrap(std::string context, Error cause) {
    Error e(context + ": " + cause.text_);
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // The first error of the chain (this one, then its causes) of the given kind.
  template <class K>
  const K* as() const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (auto* k = std::get_if<K>(&e->kind_)) return k;
    return nullptr;
  }

 private:
  std::string text_;
  std::variant<std::monostate, ApiError, EngineError> kind_;
  std::shared_ptr<Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// Builds an API error value.
inline ApiError errf(int status, std::string code, std::string message) {
  return ApiError{status, std::move(code), std::move(message)};
}

// A stored copy of a text, for a null-able document field.
inline std::optional<std::string> str(std::string text) { return std::optional<std::string>(std::move(text)); }

}  // namespace marvane
