// The real binary, started as a user would start it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/proc.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using testsupport::Proc;
using testsupport::TempDir;

namespace {

// The runtime and home folders sit inside the test's own folder, so the instance lock and other
// per-user files do not touch another run.
std::map<std::string, std::string> env(const TempDir& d) {
  std::filesystem::create_directories(d.file("rt"));
  return {{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", ""}, {"HOME", d.path()}};
}

std::vector<std::string> baseArgs(const TempDir& d, std::vector<std::string> more = {}) {
  // `--port=0` lets the app pick a free port; `--no-open` and `--no-remote-log` keep the run
  // local.
  std::vector<std::string> a{"--port=0", "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

int portOf(const std::string& url) {
  std::smatch m;
  std::regex re("^http://127\\.0\\.0\\.1:(\\d+)/$");
  if (!std::regex_match(url, m, re)) return -1;
  return std::stoi(m[1]);
}

}  // namespace

TEST(App, HelpAndUnknownFlag) {
  Proc help(MARVANE_BIN, {"-h"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.stderrText().find("porta HTTP local (0 = livre)"), std::string::npos);
  Proc bad(MARVANE_BIN, {"--what"});
  EXPECT_EQ(bad.wait(), 2);
  std::string err = bad.stderrText();
  EXPECT_NE(err.find("flag provided but not defined: -what"), std::string::npos);
  EXPECT_NE(err.find("-data-dir"), std::string::npos);
}

TEST(App, RunsServesLogsRefusesASecondInstanceAndStopsOnSigterm) {
  TempDir d;
  Proc app(MARVANE_BIN, baseArgs(d), env(d));
  // The first line on stdout is the interface URL.
  auto url = app.readLine();
  ASSERT_TRUE(url) << app.stderrText();
  int port = portOf(*url);
  ASSERT_GT(port, 0) << *url;
  // Polls up to 100 × 20 ms = 2 s for the window file to appear.
  for (int i = 0; i < 100 && !std::filesystem::exists(d.file("data/janela.url")); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::readAll(d.file("data/janela.url")), *url);
  // A data folder created by the app is owner-only (0700).
  EXPECT_EQ(std::filesystem::status(d.file("data")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  httplib::Client c("127.0.0.1", port);
  auto st = c.Get("/api/state");
  ASSERT_TRUE(st);
  auto doc = nlohmann::ordered_json::parse(st->body);
  // `ordered_json` keeps the document's key order, so this checks that "app" comes first.
  EXPECT_EQ(doc.begin().key(), "app");
  EXPECT_EQ(doc["app"]["version"], "90");
  EXPECT_EQ(doc.size(), 18u);
  // A wrong token is refused with 403.
  auto play = c.Post("/api/play", {{"X-TOVRA-Token", "bad"}}, "{}", "application/json");
  EXPECT_EQ(play->status, 403);

  // A second instance exits at once and starts nothing.
  auto started = std::chrono::steady_clock::now();
  // Same data and runtime folders as the running instance, so this one finds it already running.
  Proc second(MARVANE_BIN, baseArgs(d), env(d));
  EXPECT_EQ(second.wait(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_FALSE(second.readLine(200ms));

  std::string log = testsupport::readAll(d.file("data/tovra.log"));
  // Every log line starts with a "YYYY/MM/DD HH:MM:SS " timestamp.
  std::regex line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} .+$");
  std::istringstream lines(log);
  std::string l;
  int n = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    ++n;
  }
  EXPECT_GE(n, 3);
  EXPECT_NE(log.find(" busca de conta: \""), std::string::npos);
  EXPECT_NE(log.find(" versão 90\n"), std::string::npos);
  EXPECT_NE(log.find(" interface em " + *url + "\n"), std::string::npos);

  // SIGTERM gives a clean exit with code 0 and removes the window file.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(d.file("data/janela.url")));
}

TEST(App, QuitRouteEndsTheProcess) {
  TempDir d;
  Proc app(MARVANE_BIN, baseArgs(d), env(d));
  auto url = app.readLine();
  ASSERT_TRUE(url);
  httplib::Client c("127.0.0.1", portOf(*url));
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  std::smatch m;
  // The page embeds the token as 64 hex digits; requests send it back in the header.
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]{64})\"")));
  auto r = c.Post("/api/quit", {{"X-TOVRA-Token", m[1].str()}}, "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(app.wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(d.file("data/janela.url")));
}

// Both demo instances share the same folders and still both start.
TEST(App, DemoInstancesNeedNoLockAndWriteNoWindowFile) {
  TempDir d;
  Proc a(MARVANE_BIN, baseArgs(d, {"--demo"}), env(d));
  Proc b(MARVANE_BIN, baseArgs(d, {"--demo"}), env(d));
  ASSERT_TRUE(a.readLine());
  ASSERT_TRUE(b.readLine());
  EXPECT_FALSE(std::filesystem::exists(d.file("data/janela.url")));
  a.signal(SIGINT);
  b.signal(SIGTERM);
  EXPECT_EQ(a.wait(10s), 0);
  EXPECT_EQ(b.wait(10s), 0);
}

TEST(App, SecondInstanceWithoutWindowFileExitsSilently) {
  TempDir d;
  Proc app(MARVANE_BIN, baseArgs(d), env(d));
  ASSERT_TRUE(app.readLine());
  for (int i = 0; i < 100 && !std::filesystem::exists(d.file("data/janela.url")); ++i) std::this_thread::sleep_for(20ms);
  std::filesystem::remove(d.file("data/janela.url"));
  // Without --no-open it would open the window; with no file it does nothing.
  Proc second(MARVANE_BIN, {"--data-dir=" + d.file("data"), "--no-remote-log"}, env(d));
  EXPECT_EQ(second.wait(5s), 0);
  EXPECT_EQ(second.stderrText(), "");
}

TEST(App, ListenFailureIsFatal) {
  TempDir d;
  httplib::Server holder;
  // Holding the port makes the app's listen fail, which must end it with code 1.
  int taken = holder.bind_to_any_port("127.0.0.1");
  Proc app(MARVANE_BIN, {"--port=" + std::to_string(taken), "--data-dir=" + d.file("data"), "--no-open",
                         "--no-remote-log"}, env(d));
  EXPECT_EQ(app.wait(10s), 1);
  EXPECT_EQ(app.stderrText().rfind("TOVRA: ", 0), 0u);
  EXPECT_NE(testsupport::readAll(d.file("data/tovra.log")).find(" erro fatal: "), std::string::npos);
}

TEST(App, FatalSignalWritesCrashLog) {
  TempDir d;
  Proc app(MARVANE_BIN, baseArgs(d), env(d));
  ASSERT_TRUE(app.readLine());
  // Signal 11 is SIGSEGV, the number the crash report names.
  app.signal(SIGSEGV);
  auto code = app.wait(10s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  std::string crash = testsupport::readAll(d.file("data/crash.log"));
  EXPECT_NE(crash.find("fatal error: signal 11"), std::string::npos) << crash;
}

TEST(App, KeepsThePreviousCrashReportAndTheModeOfAnExistingDataFolder) {
  TempDir d;
  std::filesystem::create_directories(d.file("data"));
  ::chmod(d.file("data").c_str(), 0755);
  const std::string previous = "fatal error: signal 11 (Segmentation fault)\nframes\n";
  testsupport::writeAll(d.file("data/crash.log"), previous);
  // Two runs: the first moves the old report aside, the second finds an empty one.
  for (int run = 0; run < 2; ++run) {
    Proc app(MARVANE_BIN, baseArgs(d), env(d));
    ASSERT_TRUE(app.readLine()) << app.stderrText();
    // The report waits aside for the log shipper; this run's file starts empty. The second run
    // finds an empty report, which does not replace the kept one.
    EXPECT_EQ(testsupport::readAll(d.file("data/crash-anterior.log")), previous) << "run " << run;
    EXPECT_TRUE(std::filesystem::exists(d.file("data/crash.log")));
    EXPECT_EQ(std::filesystem::file_size(d.file("data/crash.log")), 0u);
    // A folder the application did not create keeps its permissions.
    EXPECT_EQ(std::filesystem::status(d.file("data")).permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0755));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10s), 0);
  }
}

TEST(App, PortOutsideTheTcpRangeIsABadFlag) {
  TempDir d;
  // "-1" is included: values below zero are out of range too, and each is a flag error with exit
  // code 2.
  for (std::string port : {"65536", "70000", "-1"}) {
    Proc app(MARVANE_BIN, {"--port=" + port, "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log"}, env(d));
    EXPECT_EQ(app.wait(10s), 2) << port;
    std::string err = app.stderrText();
    EXPECT_EQ(err.rfind("invalid value \"" + port + "\" for flag -port: value out of range\n", 0), 0u) << err;
    EXPECT_NE(err.find("-data-dir"), std::string::npos) << err;
    EXPECT_FALSE(app.readLine(200ms)) << port;
  }
}

TEST(App, RelativeFoldersAreMadeAbsoluteAtStart) {
  TempDir d;
  std::filesystem::create_directories(d.file("eng"));
  // An executable stub is enough for the diagnostics to locate the engine.
  testsupport::writeAll(d.file("eng/stravo-engine"), "#!/bin/sh\n");
  ::chmod(d.file("eng/stravo-engine").c_str(), 0755);
  const auto cwd = std::filesystem::current_path();
  const std::string engineRel = std::filesystem::relative(d.file("eng"), cwd).string();
  const std::string dataRel = std::filesystem::relative(d.file("data"), cwd).string();
  // Guards that the path given really is relative.
  ASSERT_NE(engineRel.front(), '/');
  Proc app(MARVANE_BIN, {"--port=0", "--demo", "--no-open", "--no-remote-log", "--engine-dir", engineRel,
                         "--data-dir=" + dataRel}, env(d));
  auto url = app.readLine();
  ASSERT_TRUE(url) << app.stderrText();
  httplib::Client c("127.0.0.1", portOf(*url));
  auto diag = c.Get("/api/diagnostics");
  ASSERT_TRUE(diag);
  const std::string engine = std::filesystem::weakly_canonical(d.file("eng/stravo-engine")).string();
  const std::string data = std::filesystem::weakly_canonical(d.file("data")).string();
  // The diagnostics show the absolute engine and data paths resolved at start.
  EXPECT_NE(diag->body.find("motor: " + engine + " (erro ao localizar: <nil>)\ndados: " + data + "\n"),
            std::string::npos)
      << diag->body.substr(0, 400);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

TEST(App, AfterUpdateWaitsForThePreviousInstanceToLetGo) {
  TempDir d;
  auto e = env(d);
  const std::string lockPath = d.file("rt/TOVRA-aplicativo.lock");
  // Takes the instance lock the way a previous instance would hold it.
  int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Proc app(MARVANE_BIN, baseArgs(d, {"--after-update"}), e);
  // With `--after-update` it waits for the lock instead of exiting as a second instance.
  EXPECT_FALSE(app.readLine(1s)) << "started while the previous instance held the lock";
  ::close(held);  // the previous instance ends
  auto url = app.readLine(30s);
  ASSERT_TRUE(url) << app.stderrText();
  EXPECT_GT(portOf(*url), 0);
  // The new instance holds the lock now.
  int probe = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // The probe cannot take the lock, so the new instance holds it.
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

TEST(App, AfterUpdateRetriesAPortThatIsStillBusy) {
  TempDir d;
  // Listens on a free loopback port, standing where the previous instance's server was.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  Proc app(MARVANE_BIN, {"--port=" + std::to_string(port), "--data-dir=" + d.file("data"), "--no-open",
                         "--no-remote-log", "--after-update"}, env(d));
  EXPECT_FALSE(app.readLine(1s)) << "listened while the port was taken";
  ::close(holder);  // the previous instance lets the port go
  auto url = app.readLine(30s);
  ASSERT_TRUE(url) << app.stderrText();
  // It keeps the requested port instead of falling back to another one.
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}
