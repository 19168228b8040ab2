#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/posix/write_all.h"

namespace marvane::platform {
namespace {

Error sysError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

Status syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open " + dir));
  Status st;
  if (::fsync(fd) != 0 && errno != EINVAL) st = fail(sysError("fsync " + dir));  // some file systems refuse
  ::close(fd);
  return st;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open " + path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = sysError("read " + path);
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string dir = dirName(path);
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // Hidden, unique, in the same folder (a rename never crosses file systems).
  std::string tmp = joinPath(dir, "." + base + ".tmp-XXXXXX");
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return fail(sysError("create temporary file for " + path));
  Status st;
  if ((mode & 07777) != 0600 && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) st = fail(sysError("chmod " + tmp));
  if (st) {
    if (auto w = posix::writeAll(fd, data); !w) st = fail(Error::wrap(tmp, w.error()));
  }
  if (st && ::fsync(fd) != 0) st = fail(sysError("fsync " + tmp));
  if (::close(fd) != 0 && st) st = fail(sysError("close " + tmp));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(sysError("rename " + tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  return syncFolder(dir);
}

Status mkdirAll(const std::string& path) {
  if (path.empty()) return fail("mkdir: caminho vazio");
  // Every prefix ending before a slash, then the whole path; the existing ones are left alone.
  std::vector<std::string> prefixes;
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') prefixes.push_back(path.substr(0, i));
  prefixes.push_back(path);
  for (const auto& p : prefixes) {
    if (::mkdir(p.c_str(), 0700) == 0) {
      ::chmod(p.c_str(), 0700);  // whatever the umask
      continue;
    }
    if (errno != EEXIST) return fail(sysError("mkdir " + p));
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return fail(sysError("mkdir " + p));
    if (!S_ISDIR(st.st_mode)) return fail("mkdir " + p + ": não é uma pasta");
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sysError("remove " + path));
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename " + from));
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

Result<LogFile*> LogFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sysError("open " + path));
  return new LogFile(fd);
}

void LogFile::write(std::string_view text) { (void)posix::writeAll(fd_, text); }

std::string getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string homeDir() {
  std::string h = getenv("HOME");
  if (!h.empty()) return h;
  if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/";
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string out = abs.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string runtimeDir() {
  std::string d = getenv("XDG_RUNTIME_DIR");
  return d.empty() ? std::string("/tmp") : d;
}

}  // namespace marvane::platform
