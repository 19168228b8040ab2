// The Windows side of the platform layer, run under Wine: files replaced whole, folders, paths with
// either separator and a drive, the Run value of autostart, the single-instance mutex and the device
// identifier.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/autostart.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/tail.h"
#include "platform/win32/wide.h"
#include "support/tempdir.h"

using namespace marvane;

TEST(Win32Files, ReplaceReadRenameRemoveAndSizes) {
  testsupport::TempDir d;
  const std::string dir = platform::joinPath(d.path(), "pasta ç\\sub/última");
  ASSERT_TRUE(platform::mkdirAll(dir));
  ASSERT_TRUE(platform::mkdirAll(dir));  // existing folders are fine
  const std::string file = platform::joinPath(dir, "ação.json");
  ASSERT_TRUE(platform::writeFileAtomic(file, "um"));
  ASSERT_TRUE(platform::writeFileAtomic(file, "dois, mais longo"));
  EXPECT_EQ(platform::readFile(file).value_or("?"), "dois, mais longo");
  EXPECT_EQ(platform::fileSize(file), 16);
  // Nothing but the file is left in its folder (the temporary went over it).
  WIN32_FIND_DATAW found;
  int entries = 0;
  if (HANDLE f = FindFirstFileW((platform::win32::wide(dir) + L"\\*").c_str(), &found); f != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") ++entries;
    } while (FindNextFileW(f, &found));
    FindClose(f);
  }
  EXPECT_EQ(entries, 1);

  const std::string other = platform::joinPath(dir, "outro.json");
  ASSERT_TRUE(platform::writeFileAtomic(other, "velho"));
  ASSERT_TRUE(platform::renameFile(file, other));  // replaces
  EXPECT_EQ(platform::readFile(other).value_or("?"), "dois, mais longo");
  EXPECT_FALSE(platform::fileExists(file));
  EXPECT_TRUE(platform::removeFile(other));
  EXPECT_TRUE(platform::removeFile(other));  // already gone is no error
  EXPECT_FALSE(platform::readFile(other));
  EXPECT_EQ(platform::fileSize(other), -1);

  // A file in the way of a folder.
  ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(d.path(), "arquivo"), "x"));
  auto st = platform::mkdirAll(platform::joinPath(d.path(), "arquivo\\dentro"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("não é uma pasta"), std::string::npos) << st.error().text();
}

TEST(Win32Files, PathsWithEitherSeparatorAndADrive) {
  struct Case {
    std::string path, dir;
  } cases[] = {
      {"C:\\a\\b.txt", "C:\\a"}, {"C:/a/b.txt", "C:/a"}, {"C:\\b.txt", "C:\\"}, {"b.txt", "."}, {"\\b", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::dirName(c.path), c.dir) << c.path;
  EXPECT_EQ(platform::joinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(platform::joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(platform::joinPath("C:/a/", "b"), "C:/a/b");
  EXPECT_EQ(platform::absolutePath("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
  EXPECT_TRUE(platform::isExecutableFile(platform::executablePath()));
  EXPECT_FALSE(platform::isExecutableFile(platform::dirName(platform::executablePath())));
  EXPECT_FALSE(platform::runtimeDir().empty());
}

TEST(Win32Autostart, TheRunValueFollowsTheSwitch) {
  (void)platform::setAutostart(false, "");
  EXPECT_FALSE(platform::autostartEnabled());
  ASSERT_TRUE(platform::setAutostart(true, "C:\\Program Files\\Marvane\\marvane.exe"));
  EXPECT_TRUE(platform::autostartEnabled());
  wchar_t buf[512];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Marvane",
                         RRF_RT_REG_SZ, nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"\"C:\\Program Files\\Marvane\\marvane.exe\" --background");
  EXPECT_FALSE(platform::setAutostart(true, "C:\\a\"b.exe"));  // a quote would change the command line
  ASSERT_TRUE(platform::setAutostart(false, ""));
  EXPECT_FALSE(platform::autostartEnabled());
  EXPECT_TRUE(platform::setAutostart(false, ""));
}

TEST(Win32Instance, TheMutexIsHeldUntilReleased) {
  auto taken = [] {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\TOVRA-aplicativo");
    bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (h) CloseHandle(h);
    return exists;
  };
  EXPECT_FALSE(taken());
  ASSERT_TRUE(platform::firstInstance());
  EXPECT_TRUE(platform::firstInstance());  // the holder asking again
  EXPECT_TRUE(taken());
  platform::releaseInstance();
  EXPECT_FALSE(taken());
}

TEST(Win32Device, SixtyFourHexDigitsStable) {
  const std::string& id = platform::deviceId();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(platform::deviceId(), id);
}

TEST(Win32Tail, LinesAsTheyComeAndAgainAfterACut) {
  testsupport::TempDir d;
  const std::string file = platform::joinPath(d.path(), "engine.log");
  std::mutex mu;
  std::vector<std::string> got;
  auto seen = [&] {
    std::lock_guard lock(mu);
    return got;
  };
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 500 && seen().size() < n; ++i) Sleep(10);
    return seen();
  };
  auto append = [&](std::string_view bytes) {
    HANDLE h = CreateFileW(platform::win32::wide(file).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD w = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
    CloseHandle(h);
  };
  platform::TailOptions options;
  options.poll = std::chrono::milliseconds(10);
  std::jthread follower([&](std::stop_token st) {
    platform::followFile(
        file,
        [&](std::string_view line) {
          std::lock_guard lock(mu);
          got.emplace_back(line);
        },
        st, options);
  });
  append("um\r\ndo");  // the file appears after the follower started
  append("is\n");
  EXPECT_EQ(waitFor(2), (std::vector<std::string>{"um", "dois"}));
  // Cut to nothing and written again: read from its beginning.
  ASSERT_TRUE(platform::writeFileAtomic(file, "três\n"));
  EXPECT_EQ(waitFor(3), (std::vector<std::string>{"um", "dois", "três"}));
}
