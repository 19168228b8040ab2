#include "platform/tail.h"
#include "platform/line_splitter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace marvane::platform {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void followFile(const std::string& path, const std::function<void(std::string_view)>& onLine, std::stop_token stop,
                TailOptions options) {
  // A stop wakes the wait at once.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback onStop(stop, [&] {
    uint64_t one = 1;
    if (wake.fd >= 0) (void)::write(wake.fd, &one, sizeof one);
  });
  // Changes in the file's folder (the file may not exist yet, or be replaced).
  Fd notify(options.notifications ? ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1);
  if (notify.fd >= 0 &&
      ::inotify_add_watch(notify.fd, folderOf(path).c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB) < 0) {
    ::close(notify.fd);
    notify.fd = -1;
  }

  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t offset = 0;
  LineSplitter lines(options.maxPartial);
  std::vector<char> buf;

  while (!stop.stop_requested()) {
    bool more = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      known = false;
      offset = 0;
      lines.reset();
    } else {
      if (!known || st.st_dev != dev || st.st_ino != ino || st.st_size < offset) {
        known = true;
        dev = st.st_dev;
        ino = st.st_ino;
        offset = 0;
        lines.reset();
      }
      if (st.st_size != offset) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          size_t want = std::min<size_t>(options.maxRead, static_cast<size_t>(st.st_size - offset));
          buf.resize(want);
          ssize_t got = ::pread(fd, buf.data(), want, offset);
          ::close(fd);
          if (got > 0) {
            offset += got;
            lines.feed(std::string_view(buf.data(), static_cast<size_t>(got)), onLine);
            more = offset < st.st_size;
          }
        }
      }
    }
    if (more) continue;  // more than one read's worth was waiting
    pollfd fds[2] = {{wake.fd, POLLIN, 0}, {notify.fd, POLLIN, 0}};
    int n = ::poll(fds, notify.fd >= 0 ? 2 : 1, static_cast<int>(options.poll.count()));
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char events[4096];
      while (::read(notify.fd, events, sizeof events) > 0) {
      }
    }
  }
}

}  // namespace marvane::platform
