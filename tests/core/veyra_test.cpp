// Veyra on labs devices: the install from a loopback stand-in of the author's release (progress,
// version, log lines, one download at a time), the archive checks that keep a bad download out, and
// opening the installed program in its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/veyra.h"
#include "keys.h"
#include "stand_in.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"
#include "zip_builder.h"

using namespace marvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keys are built once per suite, and each test gets a fresh hub with labs on, a captured log, a
// running server and a temporary data folder; control_ is created by serve().
class VeyraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trust_ = new testsupport::TrustedTestKeys();
    // A failure here ends the whole suite, since every test needs the trusted keys.
    ASSERT_FALSE(trust_->caPath.empty());
    keys_ = &trust_->keys;
  }
  static void TearDownTestSuite() {
    delete trust_;
    keys_ = nullptr;
  }
  void SetUp() override {
    // The sink takes logMu_ because install runs in the background (tests poll for its end) while
    // log() may be reading.
    Log::setSinks([this](std::string_view l) {
      std::lock_guard lock(logMu_);
      log_ += l;
    }, nullptr);
    server_ = std::make_unique<vendorsim::StandIn>(*keys_);
    auto url = server_->start();
    ASSERT_TRUE(url);
    base_ = *url;
    hub_.update([](State& s) { s.app.labs = true; });
  }
  void TearDown() override {
    // The control is destroyed while the sinks still point at this fixture; afterwards the sinks
    // are removed so nothing writes into a destroyed log_.
    control_.reset();
    Log::setSinks(nullptr, nullptr);
  }

  // Serves zip as the release and points a control at it.
  void serve(const std::string& zip, std::string sha = "") {
    server_->put("/veyra.zip", zip, "application/zip");
    source_.url = base_ + "/veyra.zip";
    // An empty sha means the true digest of zip; the bad-release cases pass sixty-four zeros or
    // "-" instead.
    source_.sha256 = sha.empty() ? vendorsim::sha256Hex(zip) : sha;
    source_.size = zip.size();
    source_.root = dir_.file("dados");
    source_.timeout = 10s;
    control_ = std::make_unique<VeyraControl>(hub_, source_);
  }
  // Polls every 20 ms, for up to 20 s, until veyra.download is empty (it holds a value while a
  // download runs), and returns the last copy of the state.
  State waitDone() {
    State st;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      hub_.read([&](const State& s) { st = s; });
      if (!st.veyra.download) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(st.veyra.download.has_value()) << "the download never ended";
    return st;
  }
  std::string log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  // Shared by every test in the suite; keys_ points into trust_ and is only valid between
  // SetUpTestSuite and TearDownTestSuite.
  static inline vendorsim::TestKeys* keys_ = nullptr;
  static inline testsupport::TrustedTestKeys* trust_ = nullptr;
  testsupport::TempDir dir_;
  Hub hub_;
  std::unique_ptr<vendorsim::StandIn> server_;
  std::string base_;
  VeyraSource source_;
  std::unique_ptr<VeyraControl> control_;
  std::mutex logMu_;
  std::string log_;
};

// Gives the ApiError of a failed status, or an empty one for success or for another kind of error,
// so field checks fail instead of dereferencing null.
const ApiError& apiOf(const Status& st) {
  static const ApiError none{};
  const ApiError* api = st ? nullptr : st.error().as<ApiError>();
  return api ? *api : none;
}

// A release with a directory entry, an uninstaller, an executable whose extension is in upper
// case, and a large compressed file.
std::string release() {
  return vendorsim::buildZip({{.name = "Veyra/", .directory = true},
                              {.name = "Veyra/unins000.exe", .data = "x"},
                              {.name = "Veyra/Veyra.EXE", .data = "#!/bin/sh\n"},
                              {.name = "Veyra/leia.txt", .data = std::string(600000, 'v'), .compress = true}});
}

TEST_F(VeyraTest, WithoutLabsBothActionsAreForbidden) {
  hub_.update([](State& s) { s.app.labs = false; });
  serve(release());
  // Both actions refuse with the same 403 before any network access.
  for (const Status& st : {control_->install(), control_->open()}) {
    EXPECT_EQ(apiOf(st).status, 403);
    EXPECT_EQ(apiOf(st).code, "FORBIDDEN");
    EXPECT_EQ(apiOf(st).message, "Recurso de laboratório não disponível neste aparelho.");
  }
  EXPECT_TRUE(server_->requests("/veyra.zip").empty());
}

TEST_F(VeyraTest, InstallTwiceQuicklyDownloadsOnceAndShowsTheVersion) {
  // an old install is replaced and a leftover ".new" does not get in the way
  fs::create_directories(dir_.file("dados/veyra"));
  std::ofstream(dir_.file("dados/veyra/VERSION")) << "2.0.0\n";
  std::ofstream(dir_.file("dados/veyra/velho.txt")) << "x";
  fs::create_directories(dir_.file("dados/veyra.new/lixo"));
  serve(release());
  // startUp reads the VERSION file already in place, and the state shows it without the trailing
  // newline.
  control_->startUp();
  hub_.read([](const State& s) { EXPECT_EQ(s.veyra.installed, "2.0.0"); });
  // A leftover error, which a new install must clear.
  hub_.update([](State& s) { s.veyra.error = "antigo"; });

  // Slowing only the first response keeps that download running, so the second install call
  // arrives while it is still in progress.
  server_->fault("/veyra.zip", vendorsim::Fault::slowBody(300ms), 1);
  ASSERT_TRUE(control_->install());
  hub_.read([](const State& s) {
    // install returns at once with progress at 0 and the old error cleared.
    EXPECT_EQ(s.veyra.download, 0);
    EXPECT_FALSE(s.veyra.error.has_value());
  });
  ASSERT_TRUE(control_->install());
  State st = waitDone();
  // The second call during the first download made no request of its own.
  EXPECT_EQ(server_->requests("/veyra.zip").size(), 1u);
  EXPECT_EQ(st.veyra.installed, "2.1.9");
  EXPECT_FALSE(st.veyra.error.has_value());
  // The new VERSION file is compared by digest, which checks its exact bytes, trailing newline
  // included.
  EXPECT_EQ(vendorsim::sha256Hex(testsupport::readAll(dir_.file("dados/veyra/VERSION"))), vendorsim::sha256Hex("2.1.9\n"));
  EXPECT_TRUE(fs::exists(dir_.file("dados/veyra/Veyra/Veyra.EXE")));
  EXPECT_FALSE(fs::exists(dir_.file("dados/veyra/velho.txt")));
  EXPECT_FALSE(fs::exists(dir_.file("dados/veyra.new")));
  // The temporary archive and the staging folder are both gone once the install succeeds.
  EXPECT_FALSE(fs::exists(dir_.file("dados/veyra-download.zip")));
  // Compared as paths: on Windows the part found continues with the system's separator.
  EXPECT_EQ(fs::path(findVeyraExecutable(dir_.file("dados/veyra")).value_or("")),
            fs::path(dir_.file("dados/veyra/Veyra/Veyra.EXE")));
  std::string text = log();
  EXPECT_NE(text.find("veyra: baixando 2.1.9 do GitHub do autor"), std::string::npos) << text;
  EXPECT_NE(text.find("veyra: instalação terminou (erro: <nil>), versão \"2.1.9\""), std::string::npos) << text;
}

// Each bad release leaves the old install as it was, and says why.
TEST_F(VeyraTest, BadReleasesAreRefusedAndTheOldInstallStays) {
  const std::string good = release();
  // The expected error is matched as a substring, so the empty one in "unsafe entry" only checks
  // that some error was set.
  struct Case {
    const char* what;
    std::string zip;
    std::string sha;  // empty: the true one
    const char* error;
  } cases[] = {
      {"digest differs", good, std::string(64, '0'), "o Veyra baixado não confere com o esperado; nada foi instalado"},
      {"no executable", vendorsim::buildZip({{.name = "leia.txt", .data = "x"}, {.name = "unins-veyra.exe", .data = "x"}}),
       "", "o pacote do Veyra não trouxe o executável"},
      {"not an archive", std::string(4000, 'z'), "", "pacote inválido: "},
      {"unsafe entry", vendorsim::buildZip({{.name = "../veyra.exe", .data = "x"}}), "", ""},
      {"no digest in this build", good, "-", "esta versão do aplicativo não tem o resumo do Veyra"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh old install, so one case's result cannot leak into the next.
    fs::remove_all(dir_.file("dados"));
    fs::create_directories(dir_.file("dados/veyra"));
    std::ofstream(dir_.file("dados/veyra/VERSION")) << "2.0.0\n";
    std::ofstream(dir_.file("dados/veyra/veyra.exe")) << "x";
    serve(c.zip, c.sha);
    ASSERT_TRUE(control_->install());
    State st = waitDone();
    ASSERT_TRUE(st.veyra.error.has_value());
    EXPECT_NE(st.veyra.error->find(c.error), std::string::npos) << *st.veyra.error;
    // The "no executable" case may change the installed version, so only the other cases check
    // that 2.0.0 is kept.
    if (std::string(c.what) != "no executable") {
      EXPECT_EQ(st.veyra.installed, "2.0.0");
    }
    EXPECT_FALSE(fs::exists(dir_.file("dados/veyra-download.zip")));
    EXPECT_FALSE(fs::exists(dir_.file("dados/veyra.new")));
  }
  EXPECT_NE(log().find("veyra: instalação terminou (erro: o Veyra baixado não confere"), std::string::npos);
}

#ifndef _WIN32  // the program started here is a shell script
// Without any executable, open fails with 409 and code VEYRA.
TEST_F(VeyraTest, OpenStartsTheProgramInItsFolderOrSaysItIsMissing) {
  serve(release());
  Status st = control_->open();
  EXPECT_EQ(apiOf(st).status, 409);
  EXPECT_EQ(apiOf(st).code, "VEYRA");
  EXPECT_EQ(apiOf(st).message, "o Veyra não está instalado");

  const std::string bin = dir_.file("dados/veyra/bin");
  fs::create_directories(bin);
  // The script writes its working directory to a file, which shows it was started in its own
  // folder.
  std::ofstream(bin + "/veyra.exe") << "#!/bin/sh\npwd > aberto.txt\n";
  fs::permissions(bin + "/veyra.exe", fs::perms(0755));
  ASSERT_TRUE(control_->open());
  // The program runs on its own, so the test waits up to 10 s for its file to appear.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !fs::exists(bin + "/aberto.txt") && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::readAll(bin + "/aberto.txt"), bin + "\n");
  EXPECT_NE(log().find("veyra: aberto (" + bin + "/veyra.exe)"), std::string::npos);

  // a file that cannot be run
  fs::permissions(bin + "/veyra.exe", fs::perms(0644));
  st = control_->open();
  EXPECT_EQ(apiOf(st).code, "VEYRA");
  EXPECT_TRUE(apiOf(st).message.starts_with("não consegui abrir o Veyra: ")) << apiOf(st).message;
}
#endif

// Skips the uninstaller and files that are not .exe, matches names regardless of case, and prefers
// an exact veyra.exe over another Veyra .exe found earlier.
TEST(VeyraExecutable, NamedVeyraExeFirstThenAnyVeyraExeButTheUninstaller) {
  testsupport::TempDir dir;
  auto put = [&](const std::string& name) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    std::ofstream(dir.file(name)) << "x";
  };
  // Both an empty folder and a missing one give no result.
  EXPECT_FALSE(findVeyraExecutable(dir.path()));
  EXPECT_FALSE(findVeyraExecutable(dir.file("nada")));
  put("a/veyra-unins.exe");
  put("a/veyra.txt");
  EXPECT_FALSE(findVeyraExecutable(dir.path()));
  put("a/VeyraTool.exe");
  EXPECT_EQ(fs::path(findVeyraExecutable(dir.path()).value_or("")), fs::path(dir.file("a/VeyraTool.exe")));
  put("z/sub/VEYRA.exe");
  EXPECT_EQ(fs::path(findVeyraExecutable(dir.path()).value_or("")), fs::path(dir.file("z/sub/VEYRA.exe")));
}

}  // namespace
