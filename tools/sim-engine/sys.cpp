#include "sys.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sim::sys {

std::optional<std::string> readStdinLine(size_t max) {
  std::string line;
  std::optional<std::string> out;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      out = line;
      break;
    }
    if (line.size() >= max) break;
    line.push_back(c);
  }
  // The stream is closed whatever happened; descriptor 0 then points at /dev/null.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::close(null);
  } else {
    ::close(0);
  }
  return out;
}

std::FILE* openAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) ::close(fd);
  return f;
}

void showGameWindow(bool) {}

long parentId() { return static_cast<long>(::getppid()); }

void crash() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::fflush(stdout);
  std::fflush(stderr);
  std::abort();
}

}  // namespace sim::sys
