#include "base/service.h"

#include "base/build_settings.h"

namespace marvane::service {

std::string_view baseUrl() { return build::kServiceBaseUrl; }

std::string join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

}  // namespace marvane::service
