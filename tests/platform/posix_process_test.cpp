// Starting programs on POSIX: children bound to the application and detached programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "platform/ui.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace std::chrono_literals;

// This test program replaces waitpid and kill to watch the one child under test: once that child has
// been reaped, the replacement waitpid holds on for a moment (the window in which its id may be handed
// to a new process) and the replacement kill counts every signal still sent to that id.
namespace {
std::atomic<pid_t> watched{0};
std::atomic<bool> watchedReaped{false};
std::atomic<int> killsAfterReap{0};
}  // namespace

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  pid_t r = static_cast<pid_t>(::syscall(SYS_wait4, pid, status, options, nullptr));
  if (r > 0 && r == watched.load()) {
    watchedReaped = true;
    std::this_thread::sleep_for(300ms);
  }
  return r;
}

extern "C" int kill(pid_t pid, int sig) noexcept {
  pid_t w = watched.load();
  if (w > 0 && watchedReaped && (pid == w || pid == -w)) ++killsAfterReap;
  return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

namespace {

// A program that records how it was started: its blocked and ignored signals, its process id, its
// session and its arguments. Perl, not a shell: a shell clears its signal mask when it starts.
std::string recorderScript(const testsupport::TempDir& d, const std::string& name, const std::string& out) {
  std::string path = d.file(name);
  testsupport::writeAll(path, "#!/usr/bin/perl\n"
                              "open(my $s, '<', '/proc/self/status') or die;\n"
                              "my @sig = grep { /^Sig(Blk|Ign):/ } <$s>;\n"
                              "open(my $t, '<', '/proc/self/stat') or die;\n"
                              "my @f = split / /, (<$t> =~ s/^.*\\) //r);\n"
                              "open(my $o, '>', '" + out + ".part') or die;\n"
                              "print $o @sig, \"pid: $$\\nsid: $f[3]\\nargs: @ARGV\\n\";\n"
                              "close($o);\n"
                              "rename('" + out + ".part', '" + out + "');\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(20ms);
  return testsupport::readAll(path);
}

// Runs fn with interrupt and termination blocked and broken pipes ignored, as the application runs.
template <class F>
void asTheApplication(F fn) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  fn();
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void expectCleanStart(const std::string& report) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("SigBlk:\\s*([0-9a-f]+)\\nSigIgn:\\s*([0-9a-f]+)"))) << report;
  EXPECT_EQ(std::stoull(m[1], nullptr, 16), 0u) << report;
  // Broken pipes, which the application ignores, are back at their default (perl itself ignores SIGFPE).
  EXPECT_EQ(std::stoull(m[2], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << report;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("sid: (\\d+)"))) << report;
  EXPECT_NE(std::stoi(m[1]), ::getsid(0)) << "not in a session of its own";
}

}  // namespace

TEST(ChildProcess, KillAfterTheChildWasReapedSignalsNothing) {
  platform::SpawnOptions o;
  o.path = "/bin/sh";
  o.args = {"-c", "exit 3"};
  o.env = platform::currentEnvironment();
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error().text();
  watched = (*child)->pid();
  std::optional<int> code;
  std::thread waiter([&] { code = (*child)->wait(std::nullopt); });
  for (int i = 0; i < 5000 && !watchedReaped; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(watchedReaped);
  (*child)->kill();  // in the window after the reaping: the id is no longer the child's
  waiter.join();
  EXPECT_EQ(killsAfterReap, 0);
  EXPECT_EQ(code, 3);
  (*child)->kill();
  child->reset();
  EXPECT_EQ(killsAfterReap, 0);
  watched = 0;
  watchedReaped = false;
}

TEST(ChildProcess, WaitsFromSeveralThreadsAndTimesOut) {
  platform::SpawnOptions o;
  o.path = "/bin/sh";
  o.args = {"-c", "read line; exit 7"};
  o.env = platform::currentEnvironment();
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ((*child)->wait(50ms), std::nullopt);
  std::optional<int> a, b;
  std::thread t1([&] { a = (*child)->wait(std::nullopt); });
  std::thread t2([&] { b = (*child)->wait(30s); });
  ASSERT_TRUE((*child)->writeStdin("go\n"));
  t1.join();
  t2.join();
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
}

TEST(StartDetached, CleanSignalsOwnSessionNoZombie) {
  testsupport::TempDir d;
  std::string script = recorderScript(d, "prog", d.file("report"));
  Result<int> pid = fail("not started");
  asTheApplication([&] { pid = platform::startDetached(script, {"one", "two"}); });
  ASSERT_TRUE(pid) << pid.error().text();
  std::string report = waitForFile(d.file("report"));
  EXPECT_NE(report.find("pid: " + std::to_string(*pid) + "\n"), std::string::npos) << report;
  expectCleanStart(report);
  EXPECT_NE(report.find("args: one two\n"), std::string::npos) << report;
  // Not our child: nothing to reap, nothing left behind.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto missing = platform::startDetached(d.file("nothing"), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find(d.file("nothing")), std::string::npos);
}

TEST(OpenUI, TheBrowserStartsWithCleanSignals) {
  testsupport::TempDir d;
  recorderScript(d, "chromium", d.file("report"));
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (d.path() + ":/usr/bin:/bin").c_str(), 1);
  asTheApplication([] { platform::openUi("http://127.0.0.1:1/"); });
  setenv("PATH", oldPath.c_str(), 1);
  std::string report = waitForFile(d.file("report"));
  expectCleanStart(report);
  EXPECT_NE(report.find("args: --app=http://127.0.0.1:1/ --window-size=1040,760\n"), std::string::npos) << report;
}
