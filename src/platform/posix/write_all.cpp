#include "platform/posix/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marvane::platform::posix {

Status writeAll(int fd, std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct stat st;
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  // A descriptor that is not a socket cannot be asked for one non-blocking write: with a deadline it
  // is switched to non-blocking for the call and switched back after.
  int oldFlags = -1;
  if (deadline && !socket) {
    oldFlags = ::fcntl(fd, F_GETFL);
    if (oldFlags >= 0 && !(oldFlags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, oldFlags | O_NONBLOCK);
    else oldFlags = -1;
  }
  Status result;
  while (!data.empty()) {
    ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0))
                       : ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result = fail(std::string("write: ") + std::strerror(errno));
      break;
    }
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result = fail("write: tempo esgotado");
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(left.count(), 60000));  // the loop checks again
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) {
      result = fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
  }
  if (oldFlags >= 0) ::fcntl(fd, F_SETFL, oldFlags);
  return result;
}

}  // namespace marvane::platform::posix
