/*
 * Turns the platform's raw monitor list into settings-page entries: a stable sort puts the primary
 * first and orders the rest by left edge, then each entry's label is numbered from its sorted
 * position.
 */
#include "engine/monitors.h"

#include <fmt/format.h>

#include <algorithm>

namespace marvane::engine {

std::vector<Monitor> sortMonitors(const std::vector<platform::DisplayMonitor>& raw) {
  std::vector<Monitor> out;
  for (const auto& r : raw) out.push_back(Monitor{r.id, r.name, r.width, r.height, r.primary, "", r.x});
  std::stable_sort(out.begin(), out.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    return a.x < b.x;
  });
  for (size_t i = 0; i < out.size(); ++i) {
    Monitor& m = out[i];
    // The number is the position after sorting plus one, so when a primary exists it is always
    // "Monitor 1".
    m.label = fmt::format("Monitor {}", i + 1);
    if (!m.name.empty()) m.label += " · " + m.name;
    if (m.primary) m.label += " (principal)";
    m.label += fmt::format(" · {}×{}", m.width, m.height);
  }
  return out;
}

std::vector<Monitor> monitors() { return sortMonitors(platform::enumerateMonitors()); }

}  // namespace marvane::engine
