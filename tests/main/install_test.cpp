// The installed copy through real binaries: the setup program the build makes, a loose copy that
// installs itself through it on request and restarts into the installed copy on the same port, a
// loose copy that hands its start over to an installed copy, updates with automatic updates off, and
// the refusal to update during a session. Every started program gets a private HOME, data home and
// runtime folder, and talks to loopback only.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "keys.h"
#include "stand_in.h"
#include "support/proc.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A loopback port that was free a moment ago (for the tests that must name the port up front).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The processes whose executable is path (the copies that were started indirectly).
std::vector<int> processesOf(const std::string& path) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    fs::path exe = fs::read_symlink(e.path() / "exe", lec);
    if (!lec && exe == fs::path(path)) out.push_back(std::stoi(name));
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = testsupport::fixtureKeys();
    if (!testsupport::trustsFixtureKey(keys))
      GTEST_SKIP() << "built without the test signing key (the test command sets MARVANE_UPDATE_PUBKEY)";
    for (const char* sub : {"rt", "tls", "loose", "xdg", "home"}) fs::create_directories(d.file(sub));
    auto files = vendorsim::writeTlsFiles(keys, d.file("tls"));
    ASSERT_TRUE(files);
    ca = files->caPath;
    service = std::make_unique<vendorsim::StandIn>(keys);
    ASSERT_TRUE(service->start());
    loose = d.file("loose/marvane");
    // Without its debugging information (a sanitizer build is close to the 200 MiB an update may
    // weigh); the code is the same.
    if (std::system(("objcopy --strip-debug '" + std::string(MARVANE_BIN) + "' '" + loose + "'").c_str()) != 0)
      fs::copy_file(MARVANE_BIN, loose, fs::copy_options::overwrite_existing);
    installed = d.file("xdg/marvane/app/marvane");
  }
  void TearDown() override {
    if (port) quit();
    // Whatever copy is still running from this test's folders ends here.
    for (const std::string& exe : {loose, installed})
      for (int pid : processesOf(exe)) ::kill(pid, SIGKILL);
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", ""},
                                            {"HOME", d.file("home")},        {"XDG_DATA_HOME", d.file("xdg")},
                                            {"MARVANE_TEST_CA", ca},         {"TMPDIR", d.path()}};
    for (auto& [k, v] : extra) e.insert_or_assign(k, v);
    return e;
  }
  std::vector<std::string> args(int p = 0) {
    return {"--port=" + std::to_string(p), "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log", "--mock",
            "--engine-dir=" SIM_ENGINE_DIR, "--lookup-server=" + service->baseUrl()};
  }
  // Starts the loose copy on a free port and reads that port from its first line.
  void startLoose(std::map<std::string, std::string> extra = {}) {
    app = std::make_unique<testsupport::Proc>(loose, args(), env(std::move(extra)));
    auto url = app->readLine();
    ASSERT_TRUE(url) << app->stderrText();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
    port = std::stoi(m[1]);
  }
  // Runs the built setup program as the application would.
  int runSetup(const std::vector<std::string>& a) {
    testsupport::Proc setup(MARVANE_SETUP_BIN, a, env());
    return setup.wait(60s).value_or(-1);
  }
  std::string token() {
    httplib::Client c("127.0.0.1", port);
    auto page = c.Get("/");
    std::smatch t;
    if (!page || !std::regex_search(page->body, t, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]+)\""))) return {};
    return t[1].str();
  }
  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(90s);
    return c.Post(path, {{"X-TOVRA-Token", token()}}, body, "application/json");
  }
  std::optional<json> state() {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1s);
    auto r = c.Get("/api/state");
    if (!r || r->status != 200) return std::nullopt;
    return json::parse(r->body);
  }
  std::optional<json> waitState(const std::function<bool(const json&)>& ok, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (auto s = state(); s && ok(*s)) return s;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  void quit() {
    (void)post("/api/quit");
    for (int i = 0; i < 100 && state(); ++i) std::this_thread::sleep_for(100ms);
    port = 0;
  }
  std::string log() { return testsupport::readAll(d.file("data/tovra.log")); }
  json record() { return json::parse(testsupport::readAll(d.file("xdg/marvane/instalacao.json")), nullptr, false); }

  testsupport::TempDir d;
  vendorsim::TestKeys keys;
  std::string ca, loose, installed;
  std::unique_ptr<vendorsim::StandIn> service;
  std::unique_ptr<testsupport::Proc> app;
  int port = 0;
};

}  // namespace

TEST_F(Install, SetupProgramInstallsSilentlyAndRefusesOtherArguments) {
  for (const auto& a : std::vector<std::vector<std::string>>{{}, {"/s"}, {"/S", "/S"}, {"--help"}}) {
    testsupport::Proc setup(MARVANE_SETUP_BIN, a, env());
    EXPECT_EQ(setup.wait(20s), 2);
    EXPECT_NE(setup.stderrText().find("uso: marvane-setup /S"), std::string::npos) << setup.stderrText();
  }
  EXPECT_FALSE(fs::exists(d.file("xdg/marvane")));

  ASSERT_EQ(runSetup({"/S"}), 0);
  // The installed bytes are the setup program's payload: between the stub and the 28-byte trailer
  // (the size in 20 digits, "MRVSETUP").
  const std::string setupBytes = testsupport::readAll(MARVANE_SETUP_BIN);
  ASSERT_GT(setupBytes.size(), 28u);
  const size_t payloadSize = std::stoull(setupBytes.substr(setupBytes.size() - 28, 20));
  EXPECT_EQ(testsupport::readAll(installed), setupBytes.substr(setupBytes.size() - 28 - payloadSize, payloadSize));
  struct stat st{};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(record(), (json{{"folder", d.file("xdg/marvane/app")}, {"version", std::string(marvane::build::kVersion)}}));
  const std::string entry = testsupport::readAll(d.file("xdg/applications/marvane.desktop"));
  EXPECT_NE(entry.find("\nExec=\"" + installed + "\"\n"), std::string::npos) << entry;
  // Nothing is left beside the executable (the temporary name was renamed into place).
  EXPECT_EQ(std::distance(fs::directory_iterator(d.file("xdg/marvane/app")), fs::directory_iterator()), 1);

  // A record naming another folder is honoured by the next install (the folder the user has).
  testsupport::writeAll(d.file("xdg/marvane/instalacao.json"),
                        json{{"folder", d.file("outra pasta")}, {"version", "1"}}.dump());
  ASSERT_EQ(runSetup({"/S"}), 0);
  EXPECT_TRUE(fs::exists(d.file("outra pasta/marvane")));
  EXPECT_EQ(record()["version"], std::string(marvane::build::kVersion));
  EXPECT_NE(testsupport::readAll(d.file("xdg/applications/marvane.desktop"))
                .find("\nExec=\"" + d.file("outra pasta/marvane") + "\"\n"),
            std::string::npos);
}

TEST_F(Install, ApplyOnAnIdleLooseCopyInstallsAndRestartsIntoTheInstalledCopy) {
  service->publishUpdate(keys, "setup.json", "tovra-setup", 91, testsupport::readAll(MARVANE_SETUP_BIN));
  startLoose();
  const int firstPort = port;
  auto r = post("/api/update/apply");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body << log();
  EXPECT_EQ(app->wait(30s), 0) << log();
  // The installed copy answers on the same port.
  ASSERT_TRUE(waitState([](const json&) { return true; })) << log();
  EXPECT_EQ(port, firstPort);
  EXPECT_EQ(processesOf(installed).size(), 1u);
  EXPECT_TRUE(processesOf(loose).empty());
  EXPECT_EQ(record()["folder"], d.file("xdg/marvane/app"));
  EXPECT_TRUE(fs::exists(d.file("xdg/applications/marvane.desktop")));
  EXPECT_EQ(service->requests("/atualizacoes/setup.json").size(), 1u);
  // The downloaded setup program is removed once it ran.
  for (const auto& e : fs::directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().find("marvane-setup-"), std::string::npos) << e.path();
  // The installed copy truncated the log at its start; the loose copy's last word came after.
  const std::string text = log();
  EXPECT_NE(text.find("atualização: versão nova aberta; encerrando a anterior"), std::string::npos) << text;
}

TEST_F(Install, ALooseCopyHandsItsStartToTheInstalledCopy) {
  ASSERT_EQ(runSetup({"/S"}), 0);
  port = freePort();
  ASSERT_NE(port, 0);
  testsupport::Proc first(loose, args(port), env());
  // The loose copy ends at once without serving; the installed copy, started with the same
  // arguments, answers on the port they name and keeps running (it does not hand off to itself).
  EXPECT_EQ(first.wait(20s), 0);
  EXPECT_EQ(first.readLine(1s), std::nullopt);
  ASSERT_TRUE(waitState([](const json&) { return true; })) << log();
  auto copies = processesOf(installed);
  ASSERT_EQ(copies.size(), 1u);
  const std::string cmdline = testsupport::readAll("/proc/" + std::to_string(copies[0]) + "/cmdline");
  std::string expected;
  for (const auto& a : args(port)) expected += a + '\0';
  EXPECT_EQ(cmdline.substr(cmdline.find('\0') + 1), expected);
}

TEST_F(Install, WithAutomaticUpdatesOffACheckOnlyReportsAndApplyStillUpdates) {
  const std::string next = testsupport::readAll(loose) + std::string("\0marvane-next", 13);
  service->publishUpdate(keys, "latest.json", "tovra-update", 999999, next);
  startLoose();
  auto set = post("/api/settings", R"({"auto_update": false})");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  ASSERT_EQ(post("/api/update/check")->status, 200);
  auto available = waitState([](const json& s) { return s["update"]["status"] == "available"; });
  ASSERT_TRUE(available) << log();
  EXPECT_EQ((*available)["update"]["latest"], 999999);
  // Had the check started a download, it would show by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ((*state())["update"]["status"], "available");
  EXPECT_TRUE(service->requests("/pacotes/latest-999999.bin").empty());
  EXPECT_FALSE(fs::exists(loose + ".new"));

  // Asked for, the update happens: no setup program is offered, so the loose executable is updated.
  auto r = post("/api/update/apply");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body << log();
  EXPECT_EQ(app->wait(30s), 0) << log();
  auto after = waitState([](const json& s) { return s["update"]["status"] == "idle"; });
  ASSERT_TRUE(after) << log();
  EXPECT_EQ((*after)["settings"]["auto_update"], false);
  EXPECT_EQ(testsupport::readAll(loose), next);
  EXPECT_FALSE(fs::exists(installed));
}

TEST_F(Install, ApplyDuringASessionIsRefused) {
  service->publishUpdate(keys, "setup.json", "tovra-setup", 91, testsupport::readAll(MARVANE_SETUP_BIN));
  startLoose({{"SIM_ENGINE_PAIRED", "1"}});
  auto play = post("/api/play", R"({"console_id":"sim-ps5"})");
  ASSERT_TRUE(play);
  ASSERT_EQ(play->status, 200) << play->body << log();
  ASSERT_TRUE(waitState([](const json& s) {
    const auto& st = s["session"]["state"];
    return st == "connecting" || st == "connected" || st == "reconnecting";
  })) << log();
  auto r = post("/api/update/apply");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json::parse(r->body),
            (json{{"error", {{"code", "BUSY"}, {"message", "Pare de jogar antes de atualizar."}}}}));
  EXPECT_TRUE(service->requests("/atualizacoes/setup.json").empty());
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_EQ(app->wait(1s), std::nullopt);
}
