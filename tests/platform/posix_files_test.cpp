// Files and folders on POSIX: the atomic writer, folder creation, paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "support/tempdir.h"

using namespace marvane;
namespace fs = std::filesystem;

namespace {

// Returns the permission bits with the setuid, setgid and sticky bits (mask 07777), or 0xffff when
// stat fails; no mode can take that value, so a missing path fails every mode comparison below
// instead of matching one.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffff;
}

}  // namespace

// Two writers each replace the whole file 150 times, one with 256 KiB of 'a' and one with 256 KiB
// of 'b', while a reader loops. Any read that fails, or that returns something other than one of
// the two whole contents, counts as torn. The large size widens the time a partly written file
// could be seen.
TEST(WriteFileAtomic, ConcurrentWritersNeverLeaveAMixedFileOrTemporaries) {
  testsupport::TempDir d;
  const std::string target = d.file("settings.json");
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  // The target exists with whole content before the reader starts, so the reader's first reads
  // cannot fail for lack of a file and be counted as torn.
  ASSERT_TRUE(platform::writeFileAtomic(target, a));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0}, reads{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 150; ++i)
      if (!platform::writeFileAtomic(target, text)) ++failures;
  };
  std::thread reader([&] {
    while (!done) {
      auto got = platform::readFile(target);
      if (!got || (*got != a && *got != b)) ++torn;
      ++reads;
    }
  });
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // This is set only after both writers have joined, so the reader covers the whole time of the
  // writing.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  auto last = platform::readFile(target);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
  // Afterwards the folder holds only the target: every temporary the writers used has been renamed
  // into place or removed.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, ModesAndFailures) {
  testsupport::TempDir d;
  ASSERT_TRUE(platform::writeFileAtomic(d.file("secret"), "x"));
  // Without an explicit mode, the written file is readable and writable by the owner only.
  EXPECT_EQ(modeOf(d.file("secret")), 0600u);
  ASSERT_TRUE(platform::writeFileAtomic(d.file("shared"), "y", 0644));
  EXPECT_EQ(modeOf(d.file("shared")), 0644u);
  // The plain writer is the same atomic writer.
  ASSERT_TRUE(platform::writeFile(d.file("secret"), "z"));
  EXPECT_EQ(testsupport::readAll(d.file("secret")), "z");
  // A folder in the way of the rename: an error, the folder untouched, no temporary left.
  fs::create_directories(d.file("busy/inner"));
  // The rename cannot replace a non-empty folder, so the write fails and the folder's content
  // survives.
  EXPECT_FALSE(platform::writeFileAtomic(d.file("busy"), "w"));
  EXPECT_TRUE(fs::is_directory(d.file("busy/inner")));
  // A missing parent folder is an error; the writer does not create it.
  EXPECT_FALSE(platform::writeFileAtomic(d.file("missing/file"), "w"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.path())) ++entries;
  // Only the three names remain, so neither failed write left a temporary behind.
  EXPECT_EQ(entries, 3u);  // secret, shared, busy
}

TEST(MkdirAll, OnlyWhatItCreatesBecomesOwnerOnly) {
  testsupport::TempDir d;
  fs::create_directories(d.file("home"));
  ::chmod(d.file("home").c_str(), 0755);
  // With the umask cleared, the modes checked below are the ones mkdirAll asks for, not what the
  // process umask leaves of them. The old umask is restored right after so later tests are
  // unaffected.
  mode_t old = ::umask(0);
  auto st = platform::mkdirAll(d.file("home"));
  auto st2 = platform::mkdirAll(d.file("home/a/b"));
  ::umask(old);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st2);
  // The folder that already existed keeps its 0755; only the folders mkdirAll created are 0700.
  EXPECT_EQ(modeOf(d.file("home")), 0755u);
  EXPECT_EQ(modeOf(d.file("home/a")), 0700u);
  EXPECT_EQ(modeOf(d.file("home/a/b")), 0700u);
  // A file in the way is an error.
  testsupport::writeAll(d.file("home/file"), "x");
  // A file as an inner component fails, and so does a file at the final path itself.
  EXPECT_FALSE(platform::mkdirAll(d.file("home/file/c")));
  EXPECT_FALSE(platform::mkdirAll(d.file("home/file")));
}

TEST(Paths, AbsoluteAndExecutable) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"/x/./y/", "/x/y"},
      {"/x/../y", "/y"},
      {"data", cwd + "/data"},
      {"./a/../b", cwd + "/b"},
  };
  // absolutePath resolves "." and "..", drops a trailing slash and joins relative input to the
  // current folder; empty input stays empty.
  for (const auto& c : cases) EXPECT_EQ(platform::absolutePath(c.in), c.want) << c.in;

  testsupport::TempDir d;
  testsupport::writeAll(d.file("plain"), "x");
  testsupport::writeAll(d.file("prog"), "x");
  ::chmod(d.file("prog").c_str(), 0700);
  fs::create_directories(d.file("folder"));
  EXPECT_TRUE(platform::isExecutableFile(d.file("prog")));
  EXPECT_FALSE(platform::isExecutableFile(d.file("plain")));
  EXPECT_FALSE(platform::isExecutableFile(d.file("folder")));  // folders carry x bits too
  EXPECT_FALSE(platform::isExecutableFile(d.file("none")));
}
