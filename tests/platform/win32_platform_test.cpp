// The Windows side of the platform layer, run under Wine: files replaced whole, folders, paths with
// either separator and a drive, the Run value of autostart, the uninstall key of the installed copy,
// the single-instance mutex, the device identifier, processes, pipes, UDP, windows, overlays and the
// notification-area icon.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/autostart.h"
#include "platform/beep.h"
#include "platform/ui.h"
#include "platform/display.h"
#include "platform/window.h"
#include "platform/hotkey.h"
#include "platform/overlay_window.h"
#include "platform/tray.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/install_record.h"
#include "platform/instance.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/tail.h"
#include "platform/udp.h"
#include "platform/win32/wide.h"
#include "support/tempdir.h"

using namespace marvane;

namespace {

// Started by the process tests below as a child (MARVANE_TEST_CHILD set), this program acts one
// before any test runs: "echo" writes its arguments one a line, then its standard input, and ends
// with 7; "sleep" waits until it is ended; "strays" ends the other processes of its own name and
// ends with their count.
const bool kChild = [] {
  // Only a child started with MARVANE_TEST_CHILD gets past this check, and every child branch ends
  // in Sleep(INFINITE) or ExitProcess, so in the test process itself kChild always holds false and
  // the tests run normally.
  wchar_t mode[16];
  if (!GetEnvironmentVariableW(L"MARVANE_TEST_CHILD", mode, 16)) return false;
  // Output goes to the raw standard output handle through WriteFile, which does no newline
  // translation, so the output file holds exactly the "\n" bytes the echo test compares against.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  auto put = [&](const std::string& s) {
    DWORD n = 0;
    WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  };
  if (std::wstring(mode) == L"sleep") {
    // Never returns; the child lives until it is killed, which the kill and stray tests rely on.
    Sleep(INFINITE);
  }
  if (std::wstring(mode) == L"strays") {
    const std::string self = platform::executablePath();
    // find_last_of accepts either separator; if there is none, npos + 1 wraps to 0 and the whole
    // path is kept.
    const std::string base = self.substr(self.find_last_of("/\\") + 1);
    // Dropping the last four characters removes ".exe", so "C:\\t\\marvane-stray-42.exe" becomes
    // "marvane-stray-42"; the number of processes ended becomes the exit code.
    ExitProcess(static_cast<UINT>(platform::killStrays(base.substr(0, base.size() - 4))));
  }
  int argc = 0;
  // CommandLineToArgvW splits by the Windows quoting rules, so this is the decoding side of
  // whatever quoting spawn applied; argv[0], the program itself, is skipped.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Brackets around each argument make an empty argument visible as "[]".
  for (int i = 1; i < argc; ++i) put("[" + platform::win32::narrow(argv[i]) + "]\n");
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) put(std::string(buf, n));
  // A distinctive exit code, so the test can tell the child ran to the end.
  ExitProcess(7);
}();

// Passes the whole inherited environment plus the mode variable, since SpawnOptions::env is the
// child's complete environment here.
std::vector<std::string> childEnvironment(const char* mode) {
  auto env = platform::currentEnvironment();
  env.push_back(std::string("MARVANE_TEST_CHILD=") + mode);
  return env;
}

}  // namespace

TEST(Win32Files, ReplaceReadRenameRemoveAndSizes) {
  testsupport::TempDir d;
  // The folder name mixes both separators and non-ASCII letters, so mkdirAll must split on either
  // and convert to wide names.
  const std::string dir = platform::joinPath(d.path(), "pasta ç\\sub/última");
  ASSERT_TRUE(platform::mkdirAll(dir));
  ASSERT_TRUE(platform::mkdirAll(dir));  // existing folders are fine
  const std::string file = platform::joinPath(dir, "ação.json");
  ASSERT_TRUE(platform::writeFileAtomic(file, "um"));
  // The second content is longer than the first; reading it back whole shows the file was
  // replaced, not overwritten in place.
  ASSERT_TRUE(platform::writeFileAtomic(file, "dois, mais longo"));
  EXPECT_EQ(platform::readFile(file).value_or("?"), "dois, mais longo");
  // "dois, mais longo" is 16 ASCII bytes.
  EXPECT_EQ(platform::fileSize(file), 16);
  // Nothing but the file is left in its folder (the temporary went over it).
  WIN32_FIND_DATAW found;
  int entries = 0;
  if (HANDLE f = FindFirstFileW((platform::win32::wide(dir) + L"\\*").c_str(), &found); f != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Skipping "." and ".." leaves only real entries; a count of 1 means no temporary file
      // remained beside the target.
      if (name != L"." && name != L"..") ++entries;
    } while (FindNextFileW(f, &found));
    FindClose(f);
  }
  EXPECT_EQ(entries, 1);

  const std::string other = platform::joinPath(dir, "outro.json");
  ASSERT_TRUE(platform::writeFileAtomic(other, "velho"));
  // The target already exists with other content; renameFile must overwrite it.
  ASSERT_TRUE(platform::renameFile(file, other));  // replaces
  EXPECT_EQ(platform::readFile(other).value_or("?"), "dois, mais longo");
  EXPECT_FALSE(platform::fileExists(file));
  EXPECT_TRUE(platform::removeFile(other));
  EXPECT_TRUE(platform::removeFile(other));  // already gone is no error
  EXPECT_FALSE(platform::readFile(other));
  // A missing file reports size -1.
  EXPECT_EQ(platform::fileSize(other), -1);

  // A file in the way of a folder.
  ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(d.path(), "arquivo"), "x"));
  // "arquivo" is a file, so a folder cannot be made inside it.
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
  // A trailing separator on the base is not doubled; the base's own separator style is kept, as
  // the forward-slash case shows.
  EXPECT_EQ(platform::joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(platform::joinPath("C:/a/", "b"), "C:/a/b");
  // "." is dropped and "b\\.." cancels out, leaving C:\\a\\c.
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
  // RegGetValueW takes the buffer size in bytes: 512 wide characters are 1024 bytes.
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Marvane",
                         RRF_RT_REG_SZ, nullptr, buf, &size),
            ERROR_SUCCESS);
  // The path is quoted because it contains spaces, and the background flag follows it.
  EXPECT_EQ(std::wstring(buf), L"\"C:\\Program Files\\Marvane\\marvane.exe\" --background");
  // A quote inside the path is refused rather than written into the Run value.
  EXPECT_FALSE(platform::setAutostart(true, "C:\\a\"b.exe"));  // a quote would change the command line
  ASSERT_TRUE(platform::setAutostart(false, ""));
  EXPECT_FALSE(platform::autostartEnabled());
  // Turning autostart off when the value is already gone still succeeds.
  EXPECT_TRUE(platform::setAutostart(false, ""));
}

// The installed copy as the installer records it: the current user's uninstall key.
TEST(Win32InstallRecord, TheUninstallKeyHoldsFolderAndVersion) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MarvaneApp";
  // Removes any key left by an earlier run, so the record starts absent.
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
  EXPECT_FALSE(platform::readInstallRecord());
  // Updating the version needs an existing record; with none it fails.
  EXPECT_FALSE(platform::writeInstalledVersion("91"));  // only an installed copy has a key to mark
  EXPECT_EQ(platform::defaultInstallDir(), platform::getenv("LOCALAPPDATA") + "\\Programs\\Marvane");
  EXPECT_EQ(platform::installedExeName(), "marvane.exe");

  ASSERT_TRUE(platform::writeInstallRecord({"C:\\Usuários\\Ção\\Marvane", "90"}));
  wchar_t buf[512];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"InstallLocation", RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
  // The registry holds the UTF-16 form of the UTF-8 folder name, checked with escapes so the
  // source encoding cannot hide a conversion error.
  EXPECT_EQ(std::wstring(buf), L"C:\\Usu\u00e1rios\\\u00c7\u00e3o\\Marvane");
  auto r = platform::readInstallRecord();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->folder, "C:\\Usuários\\Ção\\Marvane");
  EXPECT_EQ(r->version, "90");

  // Changing only the version must leave the folder untouched.
  ASSERT_TRUE(platform::writeInstalledVersion("91"));
  r = platform::readInstallRecord();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->folder, "C:\\Usuários\\Ção\\Marvane");
  EXPECT_EQ(r->version, "91");
  // Cleans up so later runs and other tests start without a record.
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

TEST(Win32Instance, TheMutexIsHeldUntilReleased) {
  // Opening the named mutex reports ERROR_ALREADY_EXISTS only if some handle still holds it; the
  // probe closes its own handle at once so it never keeps the mutex alive itself.
  auto taken = [] {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\TOVRA-aplicativo");
    bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (h) CloseHandle(h);
    return exists;
  };
  EXPECT_FALSE(taken());
  ASSERT_TRUE(platform::firstInstance());
  // Asking again from the process that already holds it still answers true.
  EXPECT_TRUE(platform::firstInstance());  // the holder asking again
  EXPECT_TRUE(taken());
  platform::releaseInstance();
  // After release no handle remains, so the probe creates a fresh mutex and reports it absent.
  EXPECT_FALSE(taken());
}

TEST(Win32Device, SixtyFourHexDigitsStable) {
  const std::string& id = platform::deviceId();
  ASSERT_EQ(id.size(), 64u);
  // Only lowercase hex digits are allowed.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call returns the same identifier.
  EXPECT_EQ(platform::deviceId(), id);
}

TEST(Win32Tail, LinesAsTheyComeAndAgainAfterACut) {
  testsupport::TempDir d;
  const std::string file = platform::joinPath(d.path(), "engine.log");
  std::mutex mu;
  std::vector<std::string> got;
  // Copies the lines under the lock, since the callback appends from the follower thread.
  auto seen = [&] {
    std::lock_guard lock(mu);
    return got;
  };
  auto waitFor = [&](size_t n) {
    // Polls up to 500 times at 10 ms, about five seconds, before giving up and returning what
    // arrived.
    for (int i = 0; i < 500 && seen().size() < n; ++i) Sleep(10);
    return seen();
  };
  auto append = [&](std::string_view bytes) {
    // Full sharing lets this writer open the file while the follower holds it open; OPEN_ALWAYS
    // creates it on the first append.
    HANDLE h = CreateFileW(platform::win32::wide(file).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD w = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
    CloseHandle(h);
  };
  platform::TailOptions options;
  options.poll = std::chrono::milliseconds(10);
  // Declared after mu and got, so the jthread requests stop and joins before they are destroyed;
  // followFile ends through its stop_token.
  std::jthread follower([&](std::stop_token st) {
    platform::followFile(
        file,
        [&](std::string_view line) {
          std::lock_guard lock(mu);
          got.emplace_back(line);
        },
        st, options);
  });
  // "do" has no newline yet, so no line is delivered until "is\n" completes "dois"; the "\r"
  // before "\n" is dropped from "um".
  append("um\r\ndo");  // the file appears after the follower started
  append("is\n");
  EXPECT_EQ(waitFor(2), (std::vector<std::string>{"um", "dois"}));
  // Cut to nothing and written again: read from its beginning.
  ASSERT_TRUE(platform::writeFileAtomic(file, "três\n"));
  EXPECT_EQ(waitFor(3), (std::vector<std::string>{"um", "dois", "três"}));
}

TEST(Win32Process, ArgumentsStdinOutputAndExitCodeReachTheChild) {
  testsupport::TempDir d;
  platform::SpawnOptions opts;
  opts.path = platform::executablePath();
  // Each argument tests the Windows quoting rules: spaces, embedded quotes, a trailing backslash
  // that must be doubled before a closing quote, an empty argument, backslashes before a quote,
  // and non-ASCII text.
  opts.args = {"simples", "com espaço", "aspas \"dentro\"", "barra no fim\\", "", "a\\\\\"b", "ação"};
  opts.env = childEnvironment("echo");
  opts.outputFile = platform::joinPath(d.path(), "saida.txt");
  auto child = platform::spawn(opts);
  ASSERT_TRUE(child) << child.error().text();
  // Closing standard input after the write lets the child's read loop end, so it can reach its
  // exit code.
  ASSERT_TRUE((*child)->writeStdin("entrada\n"));
  (*child)->closeStdin();
  EXPECT_EQ((*child)->wait(std::chrono::seconds(30)), 7);
  EXPECT_EQ(platform::readFile(opts.outputFile).value_or("?"),
            "[simples]\n[com espaço]\n[aspas \"dentro\"]\n[barra no fim\\]\n[]\n[a\\\\\"b]\n[ação]\nentrada\n");
}

TEST(Win32Process, KillEndsTheChildAndStraysAreFoundByName) {
  platform::SpawnOptions opts;
  opts.path = platform::executablePath();
  opts.env = childEnvironment("sleep");
  auto child = platform::spawn(opts);
  ASSERT_TRUE(child) << child.error().text();
  const int pid = (*child)->pid();
  EXPECT_TRUE(platform::processRunning(pid));
  // A 100 ms wait on a sleeping child times out with no result.
  EXPECT_FALSE((*child)->wait(std::chrono::milliseconds(100)));
  (*child)->kill();
  // After kill, waiting yields a result, so the child has ended.
  EXPECT_TRUE((*child)->wait(std::chrono::seconds(30)));
  EXPECT_FALSE(platform::processRunning(pid));
  platform::SpawnOptions missing;
  missing.path = "C:\\nao\\existe.exe";
  // Spawning a path that does not exist fails instead of returning a child.
  EXPECT_FALSE(platform::spawn(missing));

  // Another process of the same program name is a stray; the one looking is never ended. Both run a
  // copy of this program under a name of their own: ctest runs other copies of this test program
  // beside this one, and those must not be taken for strays.
  testsupport::TempDir d;
  // The process id in the name keeps copies from concurrent runs apart.
  const std::string name = "marvane-stray-" + std::to_string(platform::currentProcessId());
  const std::string copy = platform::joinPath(d.path(), name + ".exe");
  // FALSE allows overwriting an existing copy of that name.
  ASSERT_TRUE(CopyFileW(platform::win32::wide(platform::executablePath()).c_str(),
                        platform::win32::wide(copy).c_str(), FALSE));
  platform::SpawnOptions sleeper = opts;
  sleeper.path = copy;
  auto stray = platform::spawn(sleeper);
  ASSERT_TRUE(stray) << stray.error().text();
  // The looker runs the same copy, so it shares the stray's name; an exit code of 1 means it ended
  // exactly the one sleeper and not itself.
  platform::SpawnOptions looker = sleeper;
  looker.env = childEnvironment("strays");
  auto killer = platform::spawn(looker);
  ASSERT_TRUE(killer) << killer.error().text();
  EXPECT_EQ((*killer)->wait(std::chrono::seconds(30)), 1);
  EXPECT_TRUE((*stray)->wait(std::chrono::seconds(30)));
}

TEST(Win32Pipe, BytesBothWaysEndOfStreamAndCloseEndingARead) {
  auto [server, client] = platform::pipePair();
  ASSERT_TRUE(server && client);
  ASSERT_TRUE(client->writeAll("ola ", 4));
  ASSERT_TRUE(client->writeAll("motor", 5));
  char buf[16] = {};
  // readFull gathers nine bytes that arrived in two separate writes.
  ASSERT_TRUE(server->readFull(buf, 9));  // across two writes
  EXPECT_EQ(std::string(buf, 9), "ola motor");
  ASSERT_TRUE(server->writeAll("ok", 2));
  ASSERT_TRUE(client->readFull(buf, 2));
  EXPECT_EQ(std::string(buf, 2), "ok");

  // A read blocked on one thread ends when another closes the connection.
  std::jthread reader([&, s = server.get()] {
    char b[4];
    EXPECT_FALSE(s->readFull(b, 4));
  });
  Sleep(50);
  server->close();
  reader.join();
  // The peer sees the end of the stream.
  EXPECT_FALSE(client->readFull(buf, 1));
}

TEST(Win32Pipe, NamesListenersAndAPeerThatDoesNotRead) {
  EXPECT_EQ(platform::pipePath("tovra-1-ab"), "\\\\.\\pipe\\tovra-1-ab");
  EXPECT_EQ(platform::pipePath("\\\\.\\pipe\\x"), "\\\\.\\pipe\\x");
  const std::string name = "marvane-teste-" + std::to_string(GetCurrentProcessId());
  // With no listener, the open fails after its 100 ms wait.
  EXPECT_FALSE(platform::openPipe(name, std::chrono::milliseconds(100)));  // nobody listens
  auto listener = platform::listenPipe(name);
  ASSERT_TRUE(listener) << listener.error().text();
  // (Windows refuses a second server of the same name, FILE_FLAG_FIRST_PIPE_INSTANCE; Wine 8 lets it
  // through, so that is not checked here.)
  auto client = platform::openPipe(name, std::chrono::milliseconds(1000));
  ASSERT_TRUE(client) << client.error().text();
  auto server = (*listener)->accept();
  ASSERT_TRUE(server);

  // The engine stops reading: the writer gives up at its time-out and the connection is closed.
  (*client)->setWriteTimeout(std::chrono::milliseconds(200));
  // 4 << 20 is 4,194,304 bytes; with nobody reading, the write must fail at its 200 ms time-out.
  std::string big(4 << 20, 'x');
  auto st = (*client)->writeAll(big.data(), big.size());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("tempo esgotado"), std::string::npos) << st.error().text();
  // Once the time-out has closed the connection, even a single byte fails.
  EXPECT_FALSE((*client)->writeAll("y", 1));

  // A listener closed while waiting for a client returns from accept.
  std::jthread waiting([&] { EXPECT_FALSE((*listener)->accept()); });
  Sleep(50);
  (*listener)->close();
}

TEST(Win32Udp, DatagramsOnLoopbackAndTheAdapterList) {
  constexpr uint32_t kLoopback = 0x7f000001;
  // Both sockets bind to loopback; a nonzero port shows a port was assigned.
  auto a = platform::UdpSocket::bind(kLoopback);
  auto b = platform::UdpSocket::bind(kLoopback);
  ASSERT_TRUE(a && b);
  ASSERT_NE((*b)->port(), 0);
  ASSERT_TRUE((*a)->sendTo(kLoopback, (*b)->port(), "SRCH * HTTP/1.1\n"));
  uint32_t from = 0;
  uint16_t fromPort = 0;
  // The outer result reports errors and the inner optional is empty on time-out; the sender's
  // address and port come back through the last two arguments.
  auto got = (*b)->receive(std::chrono::seconds(5), from, fromPort);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, "SRCH * HTTP/1.1\n");
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(fromPort, (*a)->port());
  auto none = (*b)->receive(std::chrono::milliseconds(50), from, fromPort);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  (*b)->close();
  (*b)->close();
  EXPECT_FALSE((*b)->receive(std::chrono::milliseconds(10), from, fromPort));
  // Listed only, never sent to: no loopback or link-local address among them.
  for (const auto& ad : platform::adapterAddresses()) {
    // A top byte of 127 is the loopback range.
    EXPECT_NE(ad.address >> 24, 127u) << ad.name;
    // A top 16 bits of 0xa9fe is 169.254, the link-local range.
    EXPECT_NE(ad.address >> 16, 0xa9feu) << ad.name;
  }
}

TEST(Win32Beep, TheDefaultSoundIsReadSilencedAndPutBack) {
  // Saves the current sound so the test can put it back at the end.
  auto before = platform::readBeep();
  ASSERT_TRUE(before) << before.error().text();
  ASSERT_TRUE(platform::writeBeep("C:\\Windows\\Media\\Ding ção.wav"));
  EXPECT_EQ(platform::readBeep().value_or("?"), "C:\\Windows\\Media\\Ding ção.wav");
  // An empty path silences the sound and reads back as empty.
  ASSERT_TRUE(platform::writeBeep(""));
  EXPECT_EQ(platform::readBeep().value_or("?"), "");
  ASSERT_TRUE(platform::writeBeep(*before));
}

TEST(Win32Ui, FindsOnlyTheWindowTitledExactlyMarvaneAndShowsIt) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"MarvaneTesteJanela";
  RegisterClassW(&wc);
  // A title that only starts with the sought one; focusUi must not take it.
  HWND other = CreateWindowExW(0, wc.lpszClassName, L"MARVANE 2", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, wc.hInstance, nullptr);
  // Window creation fails without a display, so the test is skipped.
  if (!other) GTEST_SKIP() << "no display for windows (run under Xvfb)";
  EXPECT_FALSE(platform::focusUi());
  HWND ui = CreateWindowExW(0, wc.lpszClassName, L"MARVANE", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
  ASSERT_NE(ui, nullptr);
  // Minimised first, so focusUi must restore the window, not merely find it.
  ShowWindow(ui, SW_SHOWMINIMIZED);
  EXPECT_TRUE(platform::focusUi());
  EXPECT_TRUE(IsWindowVisible(ui));
  EXPECT_FALSE(IsIconic(ui));  // restored, not a second window
  DestroyWindow(ui);
  DestroyWindow(other);
}

TEST(Win32Window, TheGameWindowIsTheLargestOneAndMonitorsAreListed) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"MarvaneTesteJogo";
  RegisterClassW(&wc);
  auto make = [&](const wchar_t* title, int w, int h) {
    HWND win = CreateWindowExW(0, wc.lpszClassName, title, WS_POPUP | WS_VISIBLE, 10, 20, w, h, nullptr, nullptr,
                               wc.hInstance, nullptr);
    return win;
  };
  // Below the minimum size, so it is skipped even though it is the only window of the process.
  HWND splash = make(L"splash", 180, 140);  // under 200 × 150: never the game window
  if (!splash) GTEST_SKIP() << "no display for windows (run under Xvfb)";
  const int pid = static_cast<int>(GetCurrentProcessId());
  EXPECT_FALSE(platform::gameWindowRect(pid));
  HWND game = make(L"jogo", 640, 360);
  auto r = platform::gameWindowRect(pid);
  ASSERT_TRUE(r);
  // Compares width and height, derived from the rectangle's edges.
  EXPECT_EQ(std::make_pair(r->right - r->left, r->bottom - r->top), std::make_pair(640, 360));

  auto monitors = platform::enumerateMonitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(std::count_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; }), 1);
  // An unknown monitor id: the game window is found, but the move is refused with a message.
  EXPECT_EQ(platform::moveToMonitor(pid, "\\\\.\\DISPLAY9"),
            std::make_pair(true, std::string("monitor \\\\.\\DISPLAY9 não está mais ligado")));
  EXPECT_EQ(platform::moveToMonitor(pid, monitors.front().id), std::make_pair(true, std::string()));
  // A process id assumed to have no window: nothing found, no message.
  EXPECT_EQ(platform::moveToMonitor(pid + 100000, monitors.front().id), std::make_pair(false, std::string()));

  ShowWindow(game, SW_MINIMIZE);
  // A minimised window has no usable rectangle and is not reported.
  EXPECT_FALSE(platform::gameWindowRect(pid));  // minimised: no rectangle
  DestroyWindow(game);
  DestroyWindow(splash);
  auto [front, text] = platform::foreground();
  // foreground gives some non-empty description even when the test's windows are gone.
  EXPECT_FALSE(text.empty());
}

TEST(Win32Overlay, ALayeredTopmostPictureAndInputEvents) {
  platform::OverlayOptions through;
  through.title = "TOVRA HUD";
  through.clickThrough = true;
  auto hud = platform::OverlayWindow::create(through);
  if (!hud) GTEST_SKIP() << "no display for windows (run under Xvfb)";
  // nativeId carries the window handle as an integer; converting it back lets the test read the
  // real styles.
  auto hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(hud->nativeId()));
  const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  for (LONG_PTR flag : std::initializer_list<LONG_PTR>{WS_EX_LAYERED, WS_EX_TOPMOST, WS_EX_TOOLWINDOW, WS_EX_TRANSPARENT,
                                                    WS_EX_NOACTIVATE})
    EXPECT_TRUE(ex & flag) << std::hex << flag;
  // Null pixels mean moving the current picture; with none shown yet there is nothing to move.
  EXPECT_FALSE(hud->present(nullptr, 0, 0, 5, 5));  // nothing shown yet: nothing to move
  // 8 × 6 pixels at 4 bytes each is 192 bytes; the loop sets byte 0 and byte 3 of every pixel.
  std::vector<std::uint8_t> red(8 * 6 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;  // opaque red, premultiplied
  ASSERT_TRUE(hud->present(red.data(), 8, 6, 50, 60));
  EXPECT_TRUE(hud->visible());
  RECT r;
  GetWindowRect(hwnd, &r);
  // The window takes the picture's size at the given corner: 50 + 8 = 58, 60 + 6 = 66.
  EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({50, 60, 58, 66}));
  // Moving keeps the size: 70 + 8 = 78, 80 + 6 = 86.
  ASSERT_TRUE(hud->present(nullptr, 0, 0, 70, 80));  // the same picture moved
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({70, 80, 78, 86}));
  hud->hide();
  EXPECT_FALSE(hud->visible());

  platform::OverlayOptions menu;
  menu.title = "Trapaças";
  menu.input = true;
  auto win = platform::OverlayWindow::create(menu);
  ASSERT_TRUE(win);
  auto own = reinterpret_cast<HWND>(static_cast<uintptr_t>(win->nativeId()));
  // An input window has to take focus, so it lacks the no-activate style the HUD has.
  EXPECT_FALSE(GetWindowLongPtrW(own, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  ASSERT_TRUE(win->present(red.data(), 8, 6, 10, 10));
  PostMessageW(own, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(own, WM_KEYDOWN, 'Q', 0);
  PostMessageW(own, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 7));
  // -120 is one wheel notch backward, packed into the high word of wParam as the message carries
  // it.
  PostMessageW(own, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  std::vector<platform::InputEvent> got;
  // Up to 20 waits of 100 ms, stopping once the four posted events have arrived.
  for (int i = 0; i < 20 && got.size() < 4; ++i)
    for (auto& e : win->wait(std::chrono::milliseconds(100))) got.push_back(e);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::make_pair(static_cast<int>(got[0].kind), got[0].key), std::make_pair(0, platform::kKeyEnter));
  // 'Q' arrives as a key event with key 0, unlike Enter, which has its own code.
  EXPECT_EQ(std::make_pair(static_cast<int>(got[1].kind), got[1].key), std::make_pair(0, 0));
  EXPECT_EQ(got[2].kind, platform::InputEvent::kClick);
  EXPECT_EQ(std::make_pair(got[2].x, got[2].y), std::make_pair(5, 7));
  EXPECT_EQ(got[3].kind, platform::InputEvent::kWheel);
  EXPECT_EQ(got[3].delta, -120);

  // A hot key: held once in the process, unknown names refused, no presses yet.
  auto end = platform::HotKey::grab("End");
  ASSERT_TRUE(end);
  // A second grab of a held key fails.
  EXPECT_FALSE(platform::HotKey::grab("End"));  // already held
  EXPECT_FALSE(platform::HotKey::grab("NoSuchKey"));
  EXPECT_EQ(end->presses(), 0);
}

TEST(Win32Tray, IconWindowClicksTaskbarRestartAndStop) {
  // Atomic because the open action runs on another thread than the test.
  std::atomic<int> opened{0};
  platform::TrayActions actions;
  actions.open = [&] { ++opened; };
  actions.quit = [] {};
  actions.autostartOn = [] { return false; };
  actions.toggleAutostart = [] {};
  // Without a desktop the tray window cannot be made, so the test is skipped.
  if (!platform::startTray(actions)) GTEST_SKIP() << "no desktop for the icon's window";
  HWND w = FindWindowW(L"MarvaneAppTray", L"MarvaneAppTray");
  ASSERT_NE(w, nullptr);
  // A left click on the icon opens the interface, off the icon's thread.
  PostMessageW(w, WM_APP + 1, 1, WM_LBUTTONUP);
  // Waits up to two seconds for the open action to run.
  for (int i = 0; i < 200 && opened == 0; ++i) Sleep(10);
  EXPECT_EQ(opened, 1);
  // The taskbar re-created: the icon is added again (no crash, still answering); the notice.
  PostMessageW(w, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  platform::trayNotice();
  PostMessageW(w, WM_APP + 1, 1, WM_LBUTTONUP);
  for (int i = 0; i < 200 && opened < 2; ++i) Sleep(10);
  EXPECT_EQ(opened, 2);
  platform::stopTray();
  // Stopping destroys the tray window, so it can no longer be found.
  EXPECT_EQ(FindWindowW(L"MarvaneAppTray", L"MarvaneAppTray"), nullptr);
  platform::stopTray();  // a second stop does nothing
  // A notice after the tray has stopped must not fail.
  platform::trayNotice();
}
