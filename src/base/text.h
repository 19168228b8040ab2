// Small text helpers shared by every module: Go-style quoting, durations, trimming.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvane {

// A text in double quotes with special characters escaped, as Go's %q writes it.
std::string quote(std::string_view s);

// A duration as Go prints it: 5s, 40s, 2m30s, 4.05s, 150ms, 0s.
std::string formatDuration(std::chrono::nanoseconds d);

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
std::string hexLower(std::string_view bytes);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string validUtf8(std::string_view s);

// Decodes the UTF-8 sequence starting at s[i] into cp and returns its length in bytes; 0 when it is
// invalid (bad lead or continuation byte, cut short, overlong, surrogate or above U+10FFFF).
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& cp);

// ASCII character classes that do not depend on the locale.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiAlpha(char c) { return isAsciiLower(c) || isAsciiUpper(c); }
constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }

// True when every byte of s satisfies pred (also for an empty s). A plain loop: untrusted texts of
// any length are checked with these instead of std::regex, whose matcher recurses once per character.
template <class Pred>
constexpr bool allBytes(std::string_view s, Pred pred) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// An IPv4 address (host byte order) as dotted text, and back; parseIpv4 takes exactly four decimal
// parts of at most three digits, each at most 255.
std::string ipv4Text(uint32_t a);
std::optional<uint32_t> parseIpv4(std::string_view text);

}  // namespace marvane
