// Comparing an overlay picture with its committed reference in tests/overlay/golden. A difference
// writes the actual picture and a difference picture into a folder under the system's temporary
// folder; MARVANE_UPDATE_GOLDEN=1 writes new references instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "draw/png.h"

namespace overlaytest {

inline void expectGolden(const draw::Canvas& cv, const std::string& name) {
  const std::filesystem::path golden = std::filesystem::path(MARVANE_SOURCE_DIR) / "tests/overlay/golden";
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "marvane-overlay-pictures";
  std::filesystem::create_directories(out);
  const auto ref = golden / (name + ".png");
  if (std::getenv("MARVANE_UPDATE_GOLDEN")) {
    EXPECT_TRUE(draw::writePng(ref, cv)) << name;
    return;
  }
  auto st = draw::matchesPng(cv, ref, out, 2);
  EXPECT_TRUE(st) << name << ": " << (st ? "" : st.error().text()) << " (pictures in " << out << ")";
}

}  // namespace overlaytest
