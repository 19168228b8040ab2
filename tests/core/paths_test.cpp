// Folders whose names carry accents reach the files they name. On Windows every path of the
// application holds the user's name (C:\Users\João\AppData\Local\...), and a path read in the
// system's code page instead of UTF-8 names another file.
#include <gtest/gtest.h>

#include "base/fs_path.h"
#include "core/veyra.h"
#include "core/xbox_runtime.h"
#include "platform/files.h"
#include "support/tempdir.h"

using namespace marvane;

namespace {

void put(const std::string& path) {
  ASSERT_TRUE(platform::mkdirAll(platform::dirName(path)));
  ASSERT_TRUE(platform::writeFile(path, "x"));
}

TEST(Utf8Paths, TextAndPathRoundTrip) {
  for (const std::string text : {"C:/Usuários/João/Ção", "/home/joão/.local/share/tovra", "sem acento", "日本/ファイル"}) {
    EXPECT_EQ(pathText(fsPath(text)), text);
    EXPECT_EQ(pathText(fsPath(text).filename()), text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1));
  }
}

TEST(Utf8Paths, TheXboxRuntimeAndVeyraAreFoundInAccentedFolders) {
  testsupport::TempDir d;
  const std::string home = d.file("Usuários/João Ção");
  const std::string runtime = home + "/xbox-runtime";
  put(runtime + "/" + kXboxNode);
  put(runtime + "/packages/transport-xbox-sidecar/live/host.mjs");
  EXPECT_EQ(xboxRuntimeMissingEntry(runtime), "packages/transport-xbox-sidecar/dist/index.html");
  put(runtime + "/packages/transport-xbox-sidecar/dist/index.html");
  EXPECT_EQ(xboxRuntimeMissingEntry(runtime), "");
  auto found = findXboxRuntime({home + "/nada", runtime});
  ASSERT_TRUE(found);
  EXPECT_TRUE(platform::fileExists(platform::joinPath(*found, kXboxNode))) << *found;
  EXPECT_NE(found->find("João Ção"), std::string::npos) << *found;

  put(home + "/veyra/versão 2/Veyra.exe");
  put(home + "/veyra/versão 2/unins000.exe");
  auto veyra = findVeyraExecutable(home + "/veyra");
  ASSERT_TRUE(veyra);
  EXPECT_TRUE(platform::fileExists(*veyra)) << *veyra;
  EXPECT_NE(veyra->find("versão 2"), std::string::npos) << *veyra;
}

}  // namespace
