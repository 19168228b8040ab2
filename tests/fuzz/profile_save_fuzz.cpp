// libFuzzer target: the body of a profile save as the local API receives it, decoded and handed to the
// profile store over a temporary folder, then read back the way the interface and the engine read it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/factory.h"
#include "core/profile_info.h"
#include "core/profile_store.h"
#include "core/profile_types.h"

namespace {

// A store over a folder of its own, removed at exit. The folder lives in memory when /dev/shm exists:
// every accepted save writes and syncs a file.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<marvane::ProfileStore> store;

  Fixture() {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "marvane-profile-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    std::vector<std::string> docs{marvane::defaultProfile()};
    for (auto& d : marvane::gameProfiles()) docs.push_back(std::move(d));
    store = std::make_unique<marvane::ProfileStore>(dir.string(), docs);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
  std::string id;
  marvane::ProfileEdit edit;
  if (body.is_discarded() || !marvane::decodeProfileSave(body, id, edit)) return 0;
  if (!f.store->save(id, edit)) return 0;
  // An accepted edit shows as modified and yields a document that parses into overlay rows.
  auto view = f.store->view(id);
  if (!view || !view->modified) std::abort();
  if (!marvane::parseProfile(f.store->effective(id))) std::abort();
  return 0;
}
