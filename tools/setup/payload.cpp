#include "payload.h"

#include <charconv>

namespace marvane::setup {

std::optional<std::string_view> findPayload(std::string_view image) {
  if (image.size() < kTrailerSize || !image.ends_with(kPayloadMagic)) return std::nullopt;
  const std::string_view digits = image.substr(image.size() - kTrailerSize, kSizeDigits);
  unsigned long long size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::size_t before = image.size() - kTrailerSize;
  if (size == 0 || size > before) return std::nullopt;
  return image.substr(before - size, size);
}

}  // namespace marvane::setup
