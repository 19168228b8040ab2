#include "server/http.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace marvane::api {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string findHeader(const HeaderList& list, std::string_view name) {
  for (const auto& [k, v] : list)
    if (sameName(k, name)) return v;
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> decimal(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string Request::header(std::string_view name) const { return findHeader(headers, name); }

std::string Response::header(std::string_view name) const { return findHeader(headers, name); }

std::string Request::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return {};
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

void applyRange(std::string_view rangeHeader, Response& res) {
  std::string_view ranges = trimSpace(rangeHeader);
  if (!hasPrefix(ranges, "bytes=") || res.status != 200) return;
  ranges.remove_prefix(6);
  if (ranges.find(',') != std::string_view::npos) return;  // several ranges: the whole body
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return;
  const uint64_t size = res.body.size();
  auto first = decimal(trimSpace(ranges.substr(0, dash)));
  auto last = decimal(trimSpace(ranges.substr(dash + 1)));
  uint64_t from, to;
  if (!first) {
    if (!last || !trimSpace(ranges.substr(0, dash)).empty()) return;
    if (*last == 0) {
      from = size, to = 0;  // an empty suffix is not satisfiable
    } else {
      from = *last >= size ? 0 : size - *last;
      to = size == 0 ? 0 : size - 1;
    }
  } else {
    if (!last && !trimSpace(ranges.substr(dash + 1)).empty()) return;
    if (last && *last < *first) return;
    from = *first;
    to = last ? std::min(*last, size == 0 ? 0 : size - 1) : (size == 0 ? 0 : size - 1);
  }
  res.setHeader("Accept-Ranges", "bytes");
  if (from >= size) {
    res.status = 416;
    res.setHeader("Content-Range", fmt::format("bytes */{}", size));
    res.body.clear();
    return;
  }
  res.status = 206;
  res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", from, to, size));
  res.body = res.body.substr(from, to - from + 1);
}

}  // namespace marvane::api
