#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace testsupport {

TempDir::TempDir() {
  // A random name, taken only if create_directory made it now (mkdtemp is not on every system).
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / fmt::format("marvane-test-{:08x}{:08x}", random(), random());
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      path_ = candidate.generic_string();
      return;
    }
  }
  path_ = (base / "marvane-test").generic_string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Paths are UTF-8 text, as in the application; a plain std::string would be read in the system's
// code page on Windows.
std::filesystem::path utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

std::string readAll(const std::string& path) {
  std::ifstream in(utf8Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
  out << data;
}

#ifdef _WIN32
void setEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
// An empty value removes the variable.
void unsetEnv(const char* name) { _putenv_s(name, ""); }
#else
void setEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void unsetEnv(const char* name) { unsetenv(name); }
#endif

}  // namespace testsupport
