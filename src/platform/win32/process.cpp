// Starting other programs on Windows. Children of the application run hidden in a job object that
// ends them when the application's last handle to it closes (also when the application is killed),
// with a pipe to their standard input and their output in a file. Detached programs (a browser, the
// successor after an update) are outside that job and outlive the application.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

using win32::lastErrorText;
using win32::wide;

// One argument as the C runtime's command-line parser reads it back (CommandLineToArgvW rules):
// quoted when it holds blanks or quotes or is empty; a quote gets a backslash, and backslashes are
// doubled where they come before a quote or the closing quote.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(backslashes, L'\\');
      out += arg[i];
    }
  }
  out += L'"';
  return out;
}

std::wstring commandLine(const std::string& path, const std::vector<std::string>& args) {
  std::wstring line = quoteArgument(wide(path));
  for (const auto& a : args) line += L" " + quoteArgument(wide(a));
  return line;
}

// KEY=VALUE entries as the sorted, double-NUL-ended block CreateProcessW takes.
std::wstring environmentBlock(std::vector<std::string> env) {
  std::sort(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return _wcsicmp(wide(a).c_str(), wide(b).c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : env) {
    block += wide(e);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The job every child joins: closing its last handle (the application ending) ends them all.
HANDLE childJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  return job;
}

class WinChild : public ChildProcess {
 public:
  WinChild(HANDLE process, DWORD pid, HANDLE stdinWrite) : process_(process), pid_(pid), stdin_(stdinWrite) {}
  ~WinChild() override {
    closeStdin();
    CloseHandle(process_);
  }
  int pid() const override { return static_cast<int>(pid_); }
  Status writeStdin(const std::string& data) override {
    std::lock_guard lock(mu_);
    if (!stdin_) return fail("stdin fechado");
    std::string_view rest = data;
    while (!rest.empty()) {
      DWORD n = 0;
      if (!WriteFile(stdin_, rest.data(), static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 20)), &n, nullptr))
        return fail("stdin: " + lastErrorText());
      rest.remove_prefix(n);
    }
    return {};
  }
  void closeStdin() override {
    std::lock_guard lock(mu_);
    if (stdin_) CloseHandle(stdin_);
    stdin_ = nullptr;
  }
  void kill() override {
    // The handle keeps the process object alive, so the id cannot have been reused.
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE) TerminateProcess(process_, 1);
  }
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout) override {
    DWORD ms = timeout ? static_cast<DWORD>(std::max<long long>(0, timeout->count())) : INFINITE;
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE process_;
  DWORD pid_;
  std::mutex mu_;
  HANDLE stdin_;
};

}  // namespace

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    if (*p == L'=') continue;  // the per-drive current folders ("=C:=C:\...") are not variables
    out.push_back(win32::narrow(p));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& opts) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return fail("pipe: " + lastErrorText());
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited

  HANDLE out = CreateFileW(opts.outputFile.empty() ? L"NUL" : wide(opts.outputFile).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::string why = lastErrorText();
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return fail("open " + opts.outputFile + ": " + why);
  }

  // The child is created inside the job (it never runs a moment outside it, even when this process
  // dies during the call) and inherits exactly its two standard handles, not whatever other
  // inheritable handle another thread has open at that moment.
  HANDLE job = childJob();
  HANDLE inherited[2] = {readEnd, out};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  bool listReady = job && InitializeProcThreadAttributeList(list, 2, 0, &listSize);
  const bool listMade = listReady;
  listReady = listReady &&
              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr, nullptr) &&
              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = readEnd;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = list;
  std::wstring cmd = commandLine(opts.path, opts.args);
  std::wstring env = environmentBlock(opts.env);
  std::wstring cwd = wide(opts.cwd);
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  std::string why = "job: " + lastErrorText();
  if (listReady) {
    ok = CreateProcessW(wide(opts.path).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP |
                            EXTENDED_STARTUPINFO_PRESENT,
                        env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    why = ok ? std::string() : lastErrorText();
  }
  if (listMade) DeleteProcThreadAttributeList(list);
  CloseHandle(readEnd);
  CloseHandle(out);
  if (!ok) {
    CloseHandle(writeEnd);
    return fail("start " + opts.path + ": " + why);
  }
  CloseHandle(pi.hThread);
  return std::unique_ptr<ChildProcess>(new WinChild(pi.hProcess, pi.dwProcessId, writeEnd));
}

Result<int> startDetached(const std::string& path, const std::vector<std::string>& args) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring cmd = commandLine(path, args);
  PROCESS_INFORMATION pi{};
  // Out of the children's job (it must outlive us), in a process group and console of its own.
  if (!CreateProcessW(wide(path).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS |
                          CREATE_BREAKAWAY_FROM_JOB,
                      nullptr, nullptr, &si, &pi) &&
      !CreateProcessW(wide(path).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi))
    return fail("start " + path + ": " + lastErrorText());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

bool processRunning(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  DWORD code = 0;
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

int killStrays(const std::string& baseName) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  std::wstring want = wide(baseName);
  std::wstring wantExe = want + L".exe";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  int ended = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == GetCurrentProcessId()) continue;
    if (_wcsicmp(e.szExeFile, want.c_str()) != 0 && _wcsicmp(e.szExeFile, wantExe.c_str()) != 0) continue;
    DWORD theirs = 0;
    if (!ProcessIdToSessionId(e.th32ProcessID, &theirs) || theirs != session) continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (!h) continue;  // another user's process: not ours to end
    if (TerminateProcess(h, 1)) {
      WaitForSingleObject(h, 3000);
      ++ended;
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
  return ended;
}

}  // namespace marvane::platform
