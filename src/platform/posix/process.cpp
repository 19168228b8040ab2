#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/files.h"
#include "platform/posix/write_all.h"

extern char** environ;

namespace marvane::platform {
namespace {

std::string errnoText(int e) { return std::strerror(e); }

class Child : public ChildProcess {
 public:
  Child(pid_t pid, int stdinFd) : pid_(pid), stdin_(stdinFd) {}
  ~Child() override {
    closeStdin();
    kill();
    (void)wait(std::nullopt);
  }
  int pid() const override { return pid_; }
  Status writeStdin(const std::string& data) override {
    std::lock_guard lock(stdinMu_);
    if (stdin_ < 0) return fail("stdin fechado");
    return posix::writeAll(stdin_, data);
  }
  void closeStdin() override {
    std::lock_guard lock(stdinMu_);
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void kill() override {
    // Reaping happens only under mu_, so while it is held here the id is still this child's (a
    // zombie at worst) and cannot have been given to another process.
    std::lock_guard lock(mu_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout) override {
    auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
    for (;;) {
      if (auto code = tryReap()) return code;
      if (timeout) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Sleeps until the child has ended without reaping it: the reaping is left to tryReap, under
      // the lock. Any failure here (another waiter reaped it, an interruption) is sorted out there.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
  }

 private:
  // Reaps the child if it has ended; its exit code once reaped.
  std::optional<int> tryReap() {
    std::lock_guard lock(mu_);
    if (reaped_) return code_;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        reaped_ = true;
        return code_;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {  // not our child any more: nothing left to wait for or to signal
        reaped_ = true;
        return code_;
      }
      return std::nullopt;
    }
  }

  const pid_t pid_;
  std::mutex mu_;  // guards reaped_ and code_; held while the child is reaped or signalled
  bool reaped_ = false;
  int code_ = -1;
  std::mutex stdinMu_;  // guards stdin_
  int stdin_;
};

// Puts fd on target (0, 1 or 2) for the program about to be executed.
void placeFd(int fd, int target) {
  if (fd < 0) return;
  if (fd == target) ::fcntl(fd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  else ::dup2(fd, target);
}

// What a child does between fork and exec. Only async-signal-safe calls: the parent has other threads.
// A failure is reported as its errno on errFd (close-on-exec, so a successful exec closes it unseen).
struct ExecPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in = -1, out = -1, err = -1;  // become 0, 1, 2
  const char* cwd = nullptr;
  int errFd = -1;
};

[[noreturn]] void execChild(const ExecPlan& p) {
  // The application blocks and ignores signals that a new program must not inherit: a blocked mask and
  // ignored dispositions survive exec. Every signal goes back to its default.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  placeFd(p.in, 0);
  placeFd(p.out, 1);
  placeFd(p.err, 2);
  // Nothing else of the application reaches the new program: its listening socket, connections and
  // files would otherwise stay open there (a successor could not take the port back).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < max; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  int e = 0;
  if (p.cwd && *p.cwd && ::chdir(p.cwd) != 0) {
    e = errno;
  } else {
    ::execve(p.path, p.argv, p.envp);
    e = errno;
  }
  (void)!::write(p.errFd, &e, sizeof e);
  ::_exit(127);
}

struct Argv {
  std::vector<char*> argv, envp;
  Argv(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>* env) {
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (env) {
      for (auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
  }
  char* const* env() const { return envp.empty() ? environ : envp.data(); }
};

// Reads from fd until end of file; the bytes read.
std::string readToEnd(int fd) {
  std::string out;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Children are forked from one thread that lives as long as the process: the death signal of a child
// follows the thread that forked it, not the process.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();
    return *s;
  }
  Result<std::unique_ptr<ChildProcess>> run(const SpawnOptions& o) {
    std::packaged_task<Result<std::unique_ptr<ChildProcess>>()> task([&o] { return forkExec(o); });
    auto fut = task.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return fut.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<Result<std::unique_ptr<ChildProcess>>()> task;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }

  static Result<std::unique_ptr<ChildProcess>> forkExec(const SpawnOptions& o) {
    Argv a(o.path, o.args, &o.env);
    int in[2], errp[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
    if (::pipe2(errp, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return fail("pipe: " + errnoText(e));
    }
    int out = -1;
    if (!o.outputFile.empty()) out = ::open(o.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ExecPlan plan{o.path.c_str(), a.argv.data(), a.env(), in[0], out, out, o.cwd.c_str(), errp[1]};
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      for (int fd : {in[0], in[1], errp[0], errp[1], out}) ::close(fd);
      return fail("fork: " + errnoText(e));
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      execChild(plan);
    }
    ::close(in[0]);
    ::close(errp[1]);
    if (out >= 0) ::close(out);
    std::string report = readToEnd(errp[0]);
    ::close(errp[0]);
    if (report.size() >= sizeof(int)) {
      int childErr = 0;
      std::memcpy(&childErr, report.data(), sizeof childErr);
      ::close(in[1]);
      ::waitpid(pid, nullptr, 0);
      return fail(o.path + ": " + errnoText(childErr));
    }
    return std::unique_ptr<ChildProcess>(new Child(pid, in[1]));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Result<std::unique_ptr<ChildProcess>>()>> queue_;
};

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0.
char processState(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return 0;
  return (*stat)[close + 2];
}

}  // namespace

int currentProcessId() { return static_cast<int>(::getpid()); }

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& opts) { return Spawner::get().run(opts); }

bool processRunning(int pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  // /proc/<pid>/stat: "pid (name) S ...": a zombie has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

Result<int> startDetached(const std::string& path, const std::vector<std::string>& args) {
  Argv a(path, args, nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ExecPlan plan{path.c_str(), a.argv.data(), a.env(), devnull, devnull, devnull, nullptr, report[1]};
  // Two forks: the middle child starts a new session and leaves at once, so the program is nobody's
  // child here (no zombie, not in the application's process group or session).
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    for (int fd : {report[0], report[1], devnull}) ::close(fd);
    return fail("fork: " + errnoText(e));
  }
  if (middle == 0) {
    ::setsid();
    pid_t program = ::_Fork();
    if (program == 0) execChild(plan);
    // The middle child tells the program's id after a marker that no errno report begins with.
    int msg[2] = {-1, program < 0 ? errno : static_cast<int>(program)};
    if (program < 0) msg[0] = -2;
    (void)!::write(report[1], msg, sizeof msg);
    ::_exit(0);
  }
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // End of file once the middle child has left and the program has executed (close-on-exec).
  std::string got = readToEnd(report[0]);
  ::close(report[0]);
  int pid = -1;
  for (size_t off = 0; off + sizeof(int) <= got.size();) {
    int v = 0;
    std::memcpy(&v, got.data() + off, sizeof v);
    off += sizeof v;
    if ((v == -1 || v == -2) && off + sizeof(int) <= got.size()) {
      int w = 0;
      std::memcpy(&w, got.data() + off, sizeof w);
      off += sizeof w;
      if (v == -2) return fail("fork: " + errnoText(w));
      pid = w;
      continue;
    }
    return fail(path + ": " + errnoText(v));  // the program's exec failed
  }
  if (pid <= 0) return fail(path + ": não foi possível iniciar");
  return pid;
}

int killStrays(const std::string& baseName) {
  namespace fs = std::filesystem;
  std::string want = toLower(baseName);
  uid_t uid = ::getuid();
  pid_t sid = ::getsid(0);
  pid_t self = ::getpid();
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::error_code ec2;
    auto exe = fs::read_symlink(it->path() / "exe", ec2);
    if (ec2) continue;
    std::string base = exe.filename().string();
    if (auto del = base.find(" (deleted)"); del != std::string::npos) base.resize(del);
    if (toLower(base) != want) continue;
    if (::getsid(pid) != sid) continue;
    if (::kill(pid, SIGKILL) != 0) continue;
    // Wait until it is gone or a zombie. A zombie that is our own child is left for its ChildProcess to
    // reap: reaping it here would let that object signal an id that is no longer its child's.
    for (int i = 0; i < 300; ++i) {
      if (::kill(pid, 0) != 0 || processState(pid) == 'Z') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ++count;
  }
  return count;
}

}  // namespace marvane::platform
