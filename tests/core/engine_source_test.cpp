// Where a start's engine comes from, against the service stand-in: downloaded when missing, updated
// when a newer version is published (or kept when the update fails), and the enhanced build when the
// settings ask for it, with the log lines and the progress line of the state document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs_path.h"
#include "base/log.h"
#include "core/engine_source.h"
#include "keys.h"
#include "main/real_fixture.h"
#include "stand_in.h"
#include "support/tempdir.h"
#include "zip_builder.h"

using namespace marvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A path the way the application writes it: base, then parts joined with the system's separator.
std::string joined(const std::string& base, std::initializer_list<std::string> parts) {
  std::filesystem::path p = marvane::fsPath(base);
  for (const auto& part : parts) p /= marvane::fsPath(part);
  return marvane::pathText(p);
}

// An engine archive; with finishFlags its executable carries the flags of the enhanced build.
std::string engineZip(const std::string& tag, bool finishFlags = false) {
  std::string exe = "#!/bin/sh\n# " + tag + "\n";
  if (finishFlags) exe += "# --pc-sharpen-native --pc-tonemap --pc-finish-file\n";
  return vendorsim::buildZip({{.name = engine::kEngineFile, .data = exe}, {.name = "LICENSE", .data = "l"},
                              {.name = "NOTICE.md", .data = "n"}, {.name = "FONTE.txt", .data = "f"}});
}

class Source : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys = new vendorsim::TestKeys(vendorsim::makeTestKeys()); }
  static void TearDownTestSuite() { delete keys; }
  void SetUp() override {
    fs::create_directories(dir.file("tls"));
    auto tls = vendorsim::writeTlsFiles(*keys, dir.file("tls"));
    ASSERT_TRUE(tls);
    testsupport::setEnv("MARVANE_TEST_CA", tls->caPath);
    // The data root the engine is looked for in is the one packages go to: under LOCALAPPDATA on
    // Windows, XDG_DATA_HOME elsewhere.
    for (const char* v : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) testsupport::unsetEnv(v);
#ifdef _WIN32
    testsupport::setEnv("LOCALAPPDATA", dir.file("xdg"));
#else
    testsupport::setEnv("XDG_DATA_HOME", dir.file("xdg"));
#endif
    server = std::make_unique<vendorsim::StandIn>(*keys);
    ASSERT_TRUE(server->start());
    engine::PackageService svc;
    svc.baseUrl = server->baseUrl();
    svc.publicKey = keys->publicKeyBase64;
    svc.root = engine::dataRoot();
    svc.latestTimeout = svc.manifestTimeout = svc.downloadTimeout = 5s;
    root = svc.root;
    source.setService(svc);
  }
  void TearDown() override {
    testsupport::unsetEnv("MARVANE_TEST_CA");
    testsupport::unsetEnv("XDG_DATA_HOME");
    testsupport::unsetEnv("LOCALAPPDATA");
  }
  std::string engineFolder() { return joined(root, {"engine"}); }

  static inline vendorsim::TestKeys* keys = nullptr;
  testsupport::TempDir dir;
  realtest::LogCapture log;
  Hub hub;
  EngineSource source{hub, dir.file("data")};
  std::unique_ptr<vendorsim::StandIn> server;
  std::string root;
};

}  // namespace

TEST_F(Source, DownloadsTheEngineWhenNoneIsFoundThenFollowsThePublishedVersion) {
  server->publish(*keys, "motor.json", "tovra-engine", "1.0", engineZip("v1"));
  engine::Options o;
  ASSERT_TRUE(source.prepare(o, false, {}));
  EXPECT_EQ(o.engineDir, engineFolder());
  EXPECT_NE(readFile(engineFolder() + "/" + engine::kEngineFile).find("v1"), std::string::npos);
  EXPECT_EQ(log.count("motor: não encontrado neste PC; baixando do servidor"), 1);
  EXPECT_EQ(log.count("motor: baixado e conferido em " + engineFolder()), 1);
  hub.read([](const State& s) { EXPECT_FALSE(s.engine.error.has_value()); });

  // The same version published: nothing downloaded.
  server->clearRequests();
  engine::Options same;
  ASSERT_TRUE(source.prepare(same, false, {}));
  EXPECT_TRUE(server->requests("/pacotes/motor-1.0.zip").empty());

  // A newer one fails to arrive: the installed engine is used.
  server->publish(*keys, "motor.json", "tovra-engine", "2.0", engineZip("v2"));
  server->fault("/pacotes/motor-2.0.zip", vendorsim::Fault::status(500), 1);
  engine::Options failed;
  ASSERT_TRUE(source.prepare(failed, false, {}));
  EXPECT_EQ(log.count("motor: versão 2.0 publicada (instalada \"1.0\"); baixando"), 1);
  EXPECT_EQ(log.count("motor: não consegui atualizar (o servidor não entregou o pacote do motor (HTTP 500)); usando o "
                      "instalado"),
            1);
  EXPECT_EQ(engine::installedVersion(engineFolder()), "1.0");

  // Then it arrives.
  engine::Options updated;
  ASSERT_TRUE(source.prepare(updated, false, {}));
  EXPECT_EQ(engine::installedVersion(engineFolder()), "2.0");
  EXPECT_NE(readFile(engineFolder() + "/" + engine::kEngineFile).find("v2"), std::string::npos);
  hub.read([](const State& s) { EXPECT_FALSE(s.engine.error.has_value()); });
}

TEST_F(Source, NoEngineAndNoDownloadFailsWithTheWayOut) {
  server->publish(*keys, "motor.json", "tovra-engine", "1.0", engineZip("v1"));
  server->fault("/atualizacoes/motor.json", vendorsim::Fault::status(503));
  engine::Options o;
  auto st = source.prepare(o, false, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "não encontrei o motor neste PC e não consegui baixá-lo: o servidor não entregou o pacote (HTTP 503). Confira "
            "a internet e clique em Procurar de novo");
  // A simulated engine never downloads anything.
  engine::Options mock;
  mock.mock = true;
  EXPECT_TRUE(source.prepare(mock, false, {}));
}

TEST_F(Source, TheEnhancedEngineIsDownloadedAndUsedWithItsFinishFile) {
  server->publish(*keys, "motor.json", "tovra-engine", "1.0", engineZip("v1"));
  server->publish(*keys, "motor-mrv.json", "tovra-engine-mrv", "7.0", engineZip("mrv", true));
  engine::Options o;
  ASSERT_TRUE(source.prepare(o, true, FinishValues{40, 10, 6, "taa"}));
  const std::string path = joined(root, {"engine-mrv", engine::kEngineFile});
  EXPECT_EQ(o.enginePath, path);
  EXPECT_TRUE(o.finish);
  EXPECT_EQ(o.finishFile, joined(dir.file("data"), {"state", "acabamento.txt"}));
  EXPECT_FALSE(readFile(o.finishFile).empty());
  EXPECT_EQ(log.count("motor Marvane: baixando do servidor"), 1);
  EXPECT_EQ(log.count("motor Marvane 7.0: em uso (" + path + ")"), 1);

  // An enhanced package without the finish flags, and nothing usable installed before: the
  // standard engine is used.
  fs::remove_all(root + "/engine-mrv");
  server->publish(*keys, "motor-mrv.json", "tovra-engine-mrv", "8.0", engineZip("plain", false));
  engine::Options plain;
  ASSERT_TRUE(source.prepare(plain, true, {}));
  EXPECT_TRUE(plain.enginePath.empty());
  EXPECT_FALSE(plain.finish);
  EXPECT_EQ(log.count("motor Marvane: não consegui baixar (o motor baixado não aceita os ajustes ao vivo); usando o "
                      "motor original"),
            1);

  // A newer version that fails to download keeps the installed one.
  server->publish(*keys, "motor-mrv.json", "tovra-engine-mrv", "9.0", engineZip("mrv9", true));
  engine::Options nine;
  ASSERT_TRUE(source.prepare(nine, true, {}));
  server->publish(*keys, "motor-mrv.json", "tovra-engine-mrv", "10.0", engineZip("mrv10", true));
  server->fault("/pacotes/motor-mrv-10.0.zip", vendorsim::Fault::flippedByte(), 1);
  engine::Options kept;
  ASSERT_TRUE(source.prepare(kept, true, {}));
  EXPECT_EQ(kept.enginePath, path);
  EXPECT_EQ(log.count("motor Marvane: versão 10.0 publicada (instalada 9.0)"), 1);
  EXPECT_EQ(log.count("motor Marvane: não consegui baixar a versão nova (o motor baixado não confere com a assinatura; "
                      "nada foi instalado); usando a instalada"),
            1);
}
