// The engine pipe on Windows: a named pipe \\.\pipe\NAME in byte mode, local clients only, whose
// access list lets only the current user in. Every handle is overlapped, so a read can be ended by
// close() from another thread and a write that the peer does not take in time can be abandoned.
#include "platform/pipe.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <mutex>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

using win32::lastErrorText;
using win32::wide;

constexpr DWORD kBufferSize = 64 * 1024;

// An event per operation kind; manual reset as overlapped I/O wants.
struct Event {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() {
    if (h) CloseHandle(h);
  }
};

// Waits for an overlapped operation started on `pipe`; false on failure or time-out (then the
// operation is cancelled and waited for, so the buffer is free again).
bool finish(HANDLE pipe, OVERLAPPED& ov, DWORD timeoutMs, DWORD& transferred, DWORD& error) {
  if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &transferred, TRUE);
    error = WAIT_TIMEOUT;
    return false;
  }
  if (!GetOverlappedResult(pipe, &ov, &transferred, FALSE)) {
    error = GetLastError();
    return false;
  }
  return true;
}

class NamedPipeConn : public PipeConn {
 public:
  explicit NamedPipeConn(HANDLE h) : h_(h) {}
  ~NamedPipeConn() override { close(); }

  Status readFull(char* buf, size_t n) override {
    std::lock_guard lock(readMu_);
    size_t got = 0;
    while (got < n) {
      if (closed_) return fail("conexão fechada");
      OVERLAPPED ov{};
      ov.hEvent = readEvent_.h;
      ResetEvent(ov.hEvent);
      DWORD r = 0, err = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, kBufferSize));
      if (!ReadFile(h_, buf + got, want, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) err = GetLastError();
      if (!err) finish(h_, ov, INFINITE, r, err);
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || (!err && r == 0))
        return fail(got == 0 ? "EOF" : "unexpected EOF");
      if (err == ERROR_OPERATION_ABORTED || closed_) return fail("conexão fechada");
      if (err) return fail("read: " + win32::errorText(err));
      got += r;
    }
    return {};
  }

  Status writeAll(const char* buf, size_t n) override {
    std::lock_guard lock(writeMu_);
    if (closed_) return fail("write: conexão fechada");
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(writeTimeoutMs_.load());
    size_t sent = 0;
    while (sent < n) {
      OVERLAPPED ov{};
      ov.hEvent = writeEvent_.h;
      ResetEvent(ov.hEvent);
      DWORD w = 0, err = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - sent, 1u << 30));
      if (!WriteFile(h_, buf + sent, chunk, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) err = GetLastError();
      ULONGLONG now = GetTickCount64();
      DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      if (!err) finish(h_, ov, left, w, err);
      if (err == WAIT_TIMEOUT) {
        // Part of a message may have gone out: the stream is of no further use.
        if (!closed_.exchange(true)) release();
        return fail("write: tempo esgotado");
      }
      if (err) return fail("write: " + win32::errorText(err));
      sent += w;
    }
    return {};
  }

  void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeoutMs_ = timeout.count(); }

  // Closes the handle itself, on either end, so the peer sees the pipe broken at once (disconnecting
  // works only on the server's end; a client's end tells the server only when its handle closes).
  void close() override {
    if (closed_.exchange(true)) return;
    std::unique_lock write(writeMu_, std::defer_lock);
    while (!write.try_lock()) {
      CancelIoEx(h_, nullptr);  // ends a write in flight on another thread
      Sleep(1);
    }
    release();
  }

 private:
  // With closed_ set and the write lock held: ends a read in flight (also one issued just after the
  // flag was set, hence the loop) and closes the handle once the reader has let go of it.
  void release() {
    std::unique_lock read(readMu_, std::defer_lock);
    while (!read.try_lock()) {
      CancelIoEx(h_, nullptr);
      Sleep(1);
    }
    DisconnectNamedPipe(h_);  // the server's end: the client sees the pipe broken (fails quietly on a client)
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

  HANDLE h_;
  std::atomic<bool> closed_{false};
  std::atomic<long long> writeTimeoutMs_{kWriteTimeout.count()};
  std::mutex readMu_, writeMu_;
  Event readEvent_, writeEvent_;
};

// "Only this user": a protected access list with one entry, full access for the user's SID.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
      std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
    attrs_.nLength = sizeof attrs_;
    attrs_.lpSecurityDescriptor = sd_;
    attrs_.bInheritHandle = FALSE;
  }
  ~OwnerOnly() {
    if (sd_) LocalFree(sd_);
  }
  SECURITY_ATTRIBUTES* get() { return sd_ ? &attrs_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attrs_{};
};

class NamedPipeListener : public PipeListener {
 public:
  explicit NamedPipeListener(std::wstring path) : path_(std::move(path)) {}
  ~NamedPipeListener() override {
    close();
    if (next_ != INVALID_HANDLE_VALUE) CloseHandle(next_);
  }

  // The first instance is made at listen time (and must be the first of its name), so a second
  // server of the same name fails instead of sharing the clients.
  Status open() { return makeInstance(true); }

  Result<std::unique_ptr<PipeConn>> accept() override {
    std::lock_guard lock(acceptMu_);
    if (closed_) return fail("pipe fechado");
    if (next_ == INVALID_HANDLE_VALUE)
      if (auto st = makeInstance(false); !st) return fail(st.error());
    OVERLAPPED ov{};
    ov.hEvent = connectEvent_.h;
    ResetEvent(ov.hEvent);
    if (!ConnectNamedPipe(next_, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {ov.hEvent, closeEvent_.h};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(next_, &ov);
          DWORD ignored = 0;
          GetOverlappedResult(next_, &ov, &ignored, TRUE);
          return fail("pipe fechado");
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(next_, &ov, &ignored, FALSE)) return fail("accept: " + lastErrorText());
      } else if (err != ERROR_PIPE_CONNECTED) {
        return fail("accept: " + win32::errorText(err));
      }
    }
    HANDLE connected = next_;
    next_ = INVALID_HANDLE_VALUE;
    return std::unique_ptr<PipeConn>(new NamedPipeConn(connected));
  }

  void close() override {
    if (closed_.exchange(true)) return;
    SetEvent(closeEvent_.h);
  }

 private:
  Status makeInstance(bool first) {
    OwnerOnly security;
    next_ = CreateNamedPipeW(path_.c_str(),
                             PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                             PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.get());
    if (next_ == INVALID_HANDLE_VALUE) return fail("pipe " + win32::narrow(path_) + ": " + lastErrorText());
    return {};
  }

  std::wstring path_;
  HANDLE next_ = INVALID_HANDLE_VALUE;
  std::mutex acceptMu_;
  std::atomic<bool> closed_{false};
  Event connectEvent_, closeEvent_;
};

}  // namespace

std::string pipePath(const std::string& name) {
  const std::string prefix = "\\\\.\\pipe\\";
  return name.rfind(prefix, 0) == 0 ? name : prefix + name;
}

Result<std::unique_ptr<PipeConn>> openPipe(const std::string& name, std::chrono::milliseconds wait) {
  const std::wstring path = wide(pipePath(name));
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<PipeConn>(new NamedPipeConn(h));
    DWORD err = GetLastError();
    // A missing pipe fails at once; a busy server is waited for.
    if (err != ERROR_PIPE_BUSY || attempt == 1) return fail("open " + pipePath(name) + ": " + win32::errorText(err));
    if (!WaitNamedPipeW(path.c_str(), static_cast<DWORD>(std::max<long long>(1, wait.count()))))
      return fail("open " + pipePath(name) + ": " + lastErrorText());
  }
  return fail("open " + pipePath(name));
}

Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& name) {
  auto listener = std::make_unique<NamedPipeListener>(wide(pipePath(name)));
  if (auto st = listener->open(); !st) return fail(st.error());
  return std::unique_ptr<PipeListener>(std::move(listener));
}

std::pair<std::unique_ptr<PipeConn>, std::unique_ptr<PipeConn>> pipePair() {
  std::string name = "marvane-par-" + hexLower(randomBytes(8).value_or(std::to_string(GetTickCount64())));
  auto listener = listenPipe(name);
  if (!listener) return {};
  auto client = openPipe(name, std::chrono::milliseconds(1000));
  if (!client) return {};
  auto server = (*listener)->accept();
  if (!server) return {};
  return {std::move(*server), std::move(*client)};
}

}  // namespace marvane::platform
