// The application executable that the setup program carries after its own bytes.
//
// The build appends to the setup program: the payload (the application executable), then a trailer
// of 28 bytes: the payload's size as 20 decimal digits, zero-padded, followed by kPayloadMagic.
// A file that does not end with a well-formed trailer carries no payload.
#pragma once

#include <optional>
#include <string_view>

namespace marvane::setup {

inline constexpr std::string_view kPayloadMagic = "MRVSETUP";
inline constexpr std::size_t kSizeDigits = 20;
inline constexpr std::size_t kTrailerSize = kSizeDigits + kPayloadMagic.size();

// The payload inside image (the whole setup program's bytes), or nothing when the trailer is missing
// or names more bytes than there are before it.
std::optional<std::string_view> findPayload(std::string_view image);

}  // namespace marvane::setup
