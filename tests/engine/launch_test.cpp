/*
 * Tests the engine launcher's helpers against exact expected values. It covers the command line
 * built from Options, the child environment, the image-finish text and its file, finding the
 * engine executable, reading capabilities from the executable's bytes, and muting and restoring
 * the beep through a backup file. Each test sets up Options, a fake device or a temporary
 * directory, calls one helper and compares the result. Flag order and number formatting are part
 * of what is checked. The Locate and Beep tests change LOCALAPPDATA and DISPLAY for the whole
 * process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "engine/launch.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace marvane::engine;

namespace {

// Returns a one-element vector with the value after the first match of flag, so it compares
// directly with Case::want. The bound i + 1 < size keeps a flag in the last slot from reading past
// the end. For example, {"--a", "1"} with "--a" gives {"1"}, and {"1", "--a"} gives {}.
std::vector<std::string> after(const std::vector<std::string>& args, const std::string& flag) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return {args[i + 1]};
  // Reached when the flag is absent or has no following value; `has` tells those two apart.
  return {};
}
// Looks at every position, including the last one that `after` skips, so it proves a flag is truly
// absent.
bool has(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

// Without logFile the log goes to dataDir/engine.log. Backslashes in dataDir come out as forward
// slashes in every derived path. With mock on, the secrets, stream and processing flags are left
// out and "--mock" comes just before "--log-file".
TEST(Args, MockAndFullOrder) {
  Options o;
  o.dataDir = "C:\\Users\\u\\TOVRA";
  o.mock = true;
  EXPECT_EQ(args("tovra-1-abc", o),
            (std::vector<std::string>{"--token-stdin", "--endpoint", "tovra-1-abc", "--presets-dir",
                                      "C:/Users/u/TOVRA/presets", "--user-profiles-dir", "C:/Users/u/TOVRA/user",
                                      "--catalog-dir", "C:/Users/u/TOVRA/catalog", "--mock", "--log-file",
                                      "C:/Users/u/TOVRA/engine.log"}));
  // With mock off the defaults appear: 1080, 60 fps, h265, HDR auto, fsr1, sharpness printed with
  // two decimals as 0.80, and balanced latency. The explicit logFile replaces the derived log
  // path.
  o.mock = false;
  o.dataDir = "/d";
  o.logFile = "/d/logs/engine.log";
  EXPECT_EQ(args("e", o),
            (std::vector<std::string>{"--token-stdin", "--endpoint", "e", "--presets-dir", "/d/presets",
                                      "--user-profiles-dir", "/d/user", "--catalog-dir", "/d/catalog",
                                      "--secrets-dir", "/d/cofre", "--ps-resolution", "1080", "--ps-fps", "60",
                                      "--ps-codec", "h265", "--ps-hdr-mode", "auto", "--pc-upscale", "fsr1",
                                      "--pc-sharpness", "0.80", "--pc-state-dir", "/d/state", "--pc-latency",
                                      "balanced", "--log-file", "/d/logs/engine.log"}));
}

// Each case changes one setting and checks one flag. Bitrate is kept only within 2000..100000, so
// 1999 and 100001 drop the flag. Frame gen is capped at 2x without dedup unless multiFgOk is set.
// An unknown latency falls back to balanced. Finish flags need an explicit enginePath. Shadow lift
// 25 prints as "0.25" and 0 is omitted. The budget needs superBudgetOk.
TEST(Args, EdgeCases) {
  struct Case {
    std::function<void(Options&)> set;
    std::string flag;
    std::vector<std::string> want;  // empty: the flag is absent
  } cases[] = {
      {[](Options& o) { o.bitrate = 1999; }, "--ps-bitrate-kbps", {}},
      {[](Options& o) { o.bitrate = 100001; }, "--ps-bitrate-kbps", {}},
      {[](Options& o) { o.bitrate = 2000; }, "--ps-bitrate-kbps", {"2000"}},
      {[](Options& o) { o.bitrate = 100000; }, "--ps-bitrate-kbps", {"100000"}},
      {[](Options& o) { o.resolution = 720; o.fps = 30; }, "--ps-resolution", {"720"}},
      {[](Options& o) { o.color10 = true; }, "--ps-hdr-mode", {"on"}},
      {[](Options& o) { o.latency = "smooth"; }, "--pc-latency", {"smooth"}},
      {[](Options& o) { o.latency = "weird"; }, "--pc-latency", {"balanced"}},
      {[](Options& o) { o.upscale = "rtx-vsr"; }, "--pc-upscale", {"rtx-vsr"}},
      {[](Options& o) { o.frameGen = true; o.frameGenX = 4; }, "--pc-frame-gen", {"2x"}},
      {[](Options& o) { o.frameGen = true; o.frameGenX = 4; }, "--pc-frame-dedup", {}},
      {[](Options& o) { o.frameGen = true; o.frameGenX = 4; o.multiFgOk = true; }, "--pc-frame-gen", {"4x"}},
      {[](Options& o) { o.frameGen = true; o.frameGenX = 4; o.multiFgOk = true; }, "--pc-frame-dedup", {"on"}},
      {[](Options& o) { o.backend = "xbox"; }, "--backend", {"xbox"}},
      {[](Options& o) { o.backend = "xbox"; }, "--xbox-picture-upscale", {"fsr1"}},
      // Image finish only with an explicit engine.
      {[](Options& o) { o.finish = true; }, "--pc-sharpen-native", {}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; }, "--pc-tonemap", {"bt2390"}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.shadowLiftOk = true; o.shadowLift = 0; }, "--pc-shadow-lift", {}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.shadowLiftOk = true; o.shadowLift = 100; }, "--pc-shadow-lift", {"1.00"}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.shadowLiftOk = true; o.shadowLift = 25; }, "--pc-shadow-lift", {"0.25"}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.aaOk = true; o.aa = "off"; }, "--pc-aa", {}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.aaOk = true; o.aa = "max"; }, "--pc-aa", {"max"}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.supersample = true; o.superBudget = 8; }, "--pc-supersample-budget-ms", {}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.supersample = true; o.superBudget = 8; o.superBudgetOk = true; }, "--pc-supersample-budget-ms", {"8"}},
      {[](Options& o) { o.finish = true; o.enginePath = "/e"; o.finishFile = "C:\\d\\state\\acabamento.txt"; o.finishFileOk = true; }, "--pc-finish-file", {"C:/d/state/acabamento.txt"}},
  };
  // A fresh Options for each case keeps one case's change from leaking into the next.
  for (const auto& c : cases) {
    Options o;
    o.dataDir = "/d";
    c.set(o);
    auto a = args("e", o);
    // Streaming the flag name labels which case failed.
    EXPECT_EQ(after(a, c.flag), c.want) << c.flag;
    // A valueless flag at the end would pass the `after` check, so absence is checked separately.
    if (c.want.empty()) {
      EXPECT_FALSE(has(a, c.flag)) << c.flag;
    }
  }
}

// The IPC token variable is dropped, since the arguments carry --token-stdin instead. An inherited
// STRAVO_FEEDBACK_CSV is dropped too. Both CSV variables from Options are appended last, feedback
// before input, and the other entries keep their order.
TEST(Environment, TokenNeverPassesAndFileVariablesAreReplacedLast) {
  Options o;
  o.feedbackCsv = "/d/sinais-controle.csv";
  o.inputCsv = "/d/botoes-enviados.csv";
  // "/old" must not survive next to the new value, which shows inherited file variables are
  // removed, not just overridden.
  auto env = engineEnvironment({"PATH=/bin", "STRAVO_IPC_TOKEN=leak", "STRAVO_FEEDBACK_CSV=/old", "HOME=/h",
                                "STRAVO_XBOX_ROOT=/keep"},
                               o);
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "HOME=/h", "STRAVO_XBOX_ROOT=/keep",
                                           "STRAVO_FEEDBACK_CSV=/d/sinais-controle.csv",
                                           "STRAVO_INPUT_CSV=/d/botoes-enviados.csv"}));
}

// The first argument 0 still yields sharpness 0.80 while 50 yields 0.50. A shadow lift of 101
// prints 0.00, budget 13 gives supersample=off with no budget line, and "ultra" adds no aa line.
// The sharpen, deband and chroma lines are always on.
TEST(Finish, TextAndFile) {
  EXPECT_EQ(finishText(0, 25, 8, "max"),
            "sharpen=on\ndeband=on\nchroma=on\nsharpness=0.80\nshadow_lift=0.25\nsupersample=on\n"
            "supersample_budget_ms=8\naa=max\n");
  EXPECT_EQ(finishText(50, 101, 13, "ultra"),
            "sharpen=on\ndeband=on\nchroma=on\nsharpness=0.50\nshadow_lift=0.00\nsupersample=off\n");
  // The "state" subfolder does not exist yet, so writeFinishFile must create parent folders.
  testsupport::TempDir d;
  std::string path = d.file("state/acabamento.txt");
  ASSERT_TRUE(writeFinishFile(path, 100, 0, 2, "off"));
  EXPECT_EQ(testsupport::readAll(path), finishText(100, 0, 2, "off"));
  // The file goes through a ".tmp" sibling that must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // An empty path succeeds without writing anything.
  EXPECT_TRUE(writeFinishFile("", 1, 1, 1, "off"));
}

// Checks the search order. An explicit folder's engine subfolder is used when given, the engine
// folder under LOCALAPPDATA is used for an empty argument, and a fixed error text comes back when
// neither holds the program.
TEST(Locate, CandidatesInOrderAndTheError) {
  testsupport::TempDir d;
  // Writes a one-byte file and sets its execute bits, since locate only accepts executables.
  auto program = [&](const std::string& name) {
    testsupport::writeAll(d.file(name), "x");
    ::chmod(d.file(name).c_str(), 0755);
  };
  // Points LOCALAPPDATA at an empty test folder so no real per-user install can be found.
  setenv("LOCALAPPDATA", d.file("local").c_str(), 1);
  auto none = locate(d.file("nothing"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "não encontrei o motor (stravo-engine). Coloque a pasta \"engine\" ao lado do TOVRA ou instale o Stravo");
  std::filesystem::create_directories(d.file("local/TOVRA/engine"));
  program("local/TOVRA/engine/stravo-engine");
  EXPECT_EQ(*locate(""), d.file("local/TOVRA/engine/stravo-engine"));  // the downloaded engine
  std::filesystem::create_directories(d.file("dir/engine"));
  program("dir/engine/stravo-engine");
  EXPECT_EQ(*locate(d.file("dir")), d.file("dir/engine/stravo-engine"));
  // A directory named like the engine sits right in the given folder and must be ignored; the
  // answer stays the engine subfolder's file.
  std::filesystem::create_directories(d.file("dir/stravo-engine"));  // a folder never counts
  EXPECT_EQ(*locate(d.file("dir")), d.file("dir/engine/stravo-engine"));
  unsetenv("LOCALAPPDATA");
}

// Non-executable files and named pipes are skipped. A status check must be used rather than
// opening the file, which would hang on a pipe.
TEST(Locate, OnlyRegularExecutableFilesCountAndNothingIsRead) {
  testsupport::TempDir d;
  std::filesystem::create_directories(d.file("dir/engine"));
  testsupport::writeAll(d.file("dir/engine/stravo-engine"), "x");
  ::chmod(d.file("dir/engine/stravo-engine").c_str(), 0755);
  // A file without execute permission is not an engine.
  testsupport::writeAll(d.file("dir/stravo-engine"), "x");
  ::chmod(d.file("dir/stravo-engine").c_str(), 0644);
  EXPECT_EQ(*locate(d.file("dir")), d.file("dir/engine/stravo-engine"));
  // Neither is a named pipe, which would block a reader until someone writes to it.
  std::filesystem::remove(d.file("dir/stravo-engine"));
  // The pipe gets execute bits, so only its file type can disqualify it.
  ASSERT_EQ(::mkfifo(d.file("dir/stravo-engine").c_str(), 0755), 0);
  // Runs locate on another thread so a blocked open shows up as a timeout instead of hanging the
  // test.
  auto found = std::async(std::launch::async, [&] { return locate(d.file("dir")); });
  if (found.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the write end lets a reader blocked in open return, so the future can finish before
    // the test fails. With no reader, open fails and fd stays negative.
    int fd = ::open(d.file("dir/stravo-engine").c_str(), O_WRONLY | O_NONBLOCK);  // releases the reader
    if (fd >= 0) ::close(fd);
    FAIL() << "Locate opened the candidate instead of looking at its status";
  }
  auto r = found.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, d.file("dir/engine/stravo-engine"));
}

// Capabilities come from searching the executable's bytes for option texts. e1 has a NUL byte
// before its texts, so the search must cover binary content past a zero byte. e2 has
// --pc-sharpen-native but not --pc-tonemap, and finish support is false, so that flag alone is not
// enough. A missing file reports false.
TEST(Capabilities, ReadFromTheExecutable) {
  testsupport::TempDir d;
  std::string e1 = "...";
  e1.push_back('\0');
  e1.append("--pc-sharpen-native ... --pc-tonemap ... rtx-vsr|driver-sr");
  testsupport::writeAll(d.file("e1"), e1);
  testsupport::writeAll(d.file("e2"), "--pc-frame-dedup --pc-sharpen-native");
  EXPECT_TRUE(supportsFinish(d.file("e1")));
  EXPECT_TRUE(supportsDriverSr(d.file("e1")));
  EXPECT_FALSE(supportsMultiFrameGen(d.file("e1")));
  EXPECT_TRUE(supportsMultiFrameGen(d.file("e2")));
  EXPECT_FALSE(supportsFinish(d.file("e2")));
  EXPECT_FALSE(supportsFinish(d.file("missing")));
}

// The device is a getter and a setter. Setting `broken` makes both fail, so the test can mimic a
// system without a display.
TEST(Beep, MutedWithABackupAndRestored) {
  testsupport::TempDir d;
  std::string volume = "50";
  bool broken = false;
  BeepDevice dev{[&]() -> Result<std::string> {
                   if (broken) return fail("sem tela");
                   return volume;
                 },
                 [&](const std::string& v) -> Status {
                   if (broken) return fail("sem tela");
                   volume = v;
                   return {};
                 }};
  // Muting stores "v1\n" plus the old volume as a backup, then sets the volume to empty.
  muteBeep(d.path(), dev);
  EXPECT_EQ(volume, "");
  EXPECT_EQ(testsupport::readAll(d.file("som-padrao-original.txt")), "v1\n50");
  // The volume is already empty and a backup exists, so nothing is overwritten.
  muteBeep(d.path(), dev);  // already muted: nothing
  EXPECT_EQ(testsupport::readAll(d.file("som-padrao-original.txt")), "v1\n50");
  restoreBeep(d.path(), dev);
  EXPECT_EQ(volume, "50");
  EXPECT_FALSE(std::filesystem::exists(d.file("som-padrao-original.txt")));

  // A crash while muted: the next run mutes again without overwriting the first backup...
  testsupport::writeAll(d.file("som-padrao-original.txt"), "v1\n70");
  // Simulates a crash: the backup holds 70, but the current volume is already muted.
  volume = "";
  muteBeep(d.path(), dev);
  EXPECT_EQ(testsupport::readAll(d.file("som-padrao-original.txt")), "v1\n70");
  // ...and the start-up restore brings the first value back.
  restoreBeep(d.path(), dev);
  EXPECT_EQ(volume, "70");
  EXPECT_FALSE(std::filesystem::exists(d.file("som-padrao-original.txt")));

  // Unable to read the beep: muting gives up and writes nothing.
  broken = true;
  // With the getter failing, no value is known, so no backup is written.
  muteBeep(d.path(), dev);
  EXPECT_FALSE(std::filesystem::exists(d.file("som-padrao-original.txt")));
}

// Uses the overloads without a device argument, which act on the real system beep. With DISPLAY
// unset they cannot read or write it.
TEST(Beep, StaleBackupIsRestoredAndDeleted) {
  testsupport::TempDir d;
  // Without a display the beep cannot be read or set: muting gives up and leaves no backup.
  unsetenv("DISPLAY");
  muteBeep(d.path());
  EXPECT_FALSE(std::filesystem::exists(d.file("som-padrao-original.txt")));
  // A backup in an unknown form is deleted without restoring.
  testsupport::writeAll(d.file("som-padrao-original.txt"), "v0\n50");
  restoreBeep(d.path());
  EXPECT_FALSE(std::filesystem::exists(d.file("som-padrao-original.txt")));
  // A v1 backup that cannot be written back is kept for the next start.
  testsupport::writeAll(d.file("som-padrao-original.txt"), "v1\n50");
  restoreBeep(d.path());
  EXPECT_TRUE(std::filesystem::exists(d.file("som-padrao-original.txt")));
}
