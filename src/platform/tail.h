// Following a file as it grows, line by line: the engine's feedback file and its logs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace marvane::platform {

struct TailOptions {
  std::chrono::milliseconds poll{250};  // the fallback when change notifications are unavailable
  size_t maxRead = 4u << 20;            // bytes read in one pass
  size_t maxPartial = 16000;            // a longer unfinished line is handed over as it is
  bool notifications = true;            // false: poll only (for comparison)
};

// Follows path until stop: every complete line (a trailing carriage return removed) goes to onLine,
// in order. The file may not exist yet; a file that is replaced or shrinks is read again from its
// beginning. Wakes on the file system's change notifications, and polls as a fallback.
void followFile(const std::string& path, const std::function<void(std::string_view)>& onLine, std::stop_token stop,
                TailOptions options = {});

}  // namespace marvane::platform
