// Texts of the notification-area icon, cut to the fixed fields the icon's texts have on Windows
// (tip 128, title 64, text 256 UTF-16 units, each ending with a zero), so that both editions show
// the same words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marvane::platform {

inline constexpr size_t kTipField = 128;
inline constexpr size_t kTitleField = 64;
inline constexpr size_t kTextField = 256;

// The longest start of text that takes at most field - 1 UTF-16 units (room for the ending zero),
// never splitting a character: a character outside the basic plane takes two units and is left
// out whole when only one is free. Invalid UTF-8 is replaced by U+FFFD first.
std::string cutToField(std::string_view text, size_t field);

}  // namespace marvane::platform
