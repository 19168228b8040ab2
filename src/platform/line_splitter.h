// Cutting a growing file's bytes into lines, shared by the file followers of every system: complete
// lines (a trailing carriage return removed) go to the caller; the unfinished rest waits for more
// bytes, unless it grows past a limit, then it is handed over as a line of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace marvane::platform {

class LineSplitter {
 public:
  explicit LineSplitter(size_t maxPartial) : maxPartial_(maxPartial) {}

  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
    partial_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(partial_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      onLine(line);
    }
    partial_.erase(0, start);
    if (partial_.size() > maxPartial_) {
      onLine(partial_);
      partial_.clear();
    }
  }
  // Forgets the unfinished rest (the file was replaced or cut).
  void reset() { partial_.clear(); }

 private:
  size_t maxPartial_;
  std::string partial_;
};

}  // namespace marvane::platform
