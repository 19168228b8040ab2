// Following a growing file on Windows: the file is looked at every poll interval (Windows offers
// change notifications per folder, not per file, and a 250 ms look is cheap); a file replaced (another
// file index) or cut shorter is read again from its beginning. Opened with every sharing mode, so the
// writer can go on writing, rename or delete it.
#include "platform/tail.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/line_splitter.h"
#include "platform/win32/wide.h"

namespace marvane::platform {

void followFile(const std::string& path, const std::function<void(std::string_view)>& onLine, std::stop_token stop,
                TailOptions options) {
  std::mutex mu;
  std::condition_variable_any cv;
  const std::wstring name = win32::wide(path);

  bool known = false;
  DWORD volume = 0;
  uint64_t index = 0;
  uint64_t offset = 0;
  LineSplitter lines(options.maxPartial);
  std::vector<char> buf;

  while (!stop.stop_requested()) {
    bool more = false;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) {
        known = false;
        offset = 0;
        lines.reset();
      }
    } else {
      const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      const uint64_t id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      if (!known || info.dwVolumeSerialNumber != volume || id != index || size < offset) {
        known = true;
        volume = info.dwVolumeSerialNumber;
        index = id;
        offset = 0;
        lines.reset();
      }
      if (size != offset) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(options.maxRead, size - offset));
        buf.resize(want);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (ReadFile(h, buf.data(), static_cast<DWORD>(want), &got, &at) && got > 0) {
          offset += got;
          lines.feed(std::string_view(buf.data(), got), onLine);
          more = offset < size;
        }
      }
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (more) continue;  // more than one read's worth was waiting
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, options.poll, [] { return false; });
  }
}

}  // namespace marvane::platform
