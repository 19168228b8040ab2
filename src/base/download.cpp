#include "base/download.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/crypto.h"
#include "base/fs_path.h"
#include "base/http_client.h"
#include "base/text.h"

namespace {

// fopen for a UTF-8 path: Windows takes file names as UTF-16.
std::FILE* openOutput(const std::string& path) {
#ifdef _WIN32
  return _wfopen(marvane::fsPath(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

namespace marvane {

namespace {

constexpr size_t kChunk = 256 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

DownloadOutcome downloadChecked(const std::string& url, std::chrono::milliseconds timeout, const std::string& path,
                                unsigned mode, std::uint64_t size, std::string_view sha256hex,
                                const std::function<void(int)>& progress, std::stop_token stop) {
  std::FILE* out = openOutput(path);
  if (!out) return {DownloadFault::kCreate, 0, std::strerror(errno)};
  std::error_code ec;
  std::filesystem::permissions(fsPath(path), std::filesystem::perms(mode), ec);

  Sha256 hash;
  std::string chunk;
  chunk.reserve(kChunk);
  std::uint64_t total = 0, received = 0;
  int lastPercent = -1;
  std::optional<DownloadOutcome> stopped;
  auto flush = [&]() -> bool {
    if (chunk.empty()) return true;
    total += chunk.size();
    if (total > size) {
      stopped = DownloadOutcome{DownloadFault::kTooBig, 0, "tamanho"};
      return false;
    }
    hash.update(chunk);
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
      stopped = DownloadOutcome{DownloadFault::kWrite, 0, std::strerror(errno)};
      return false;
    }
    chunk.clear();
    if (progress && size > 0) {
      int percent = int(total * 100 / size);
      if (percent != lastPercent) {
        lastPercent = percent;
        progress(percent);
      }
    }
    return true;
  };

  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.stop = stop;
  req.onBody = [&](std::string_view data) {
    if (stop.stop_requested()) {
      stopped = DownloadOutcome{DownloadFault::kStopped, 0, "cancelado"};
      return false;
    }
    received += data.size();
    while (!data.empty()) {
      size_t take = std::min(data.size(), kChunk - chunk.size());
      chunk.append(data.substr(0, take));
      data.remove_prefix(take);
      if (chunk.size() == kChunk && !flush()) return false;
    }
    return true;
  };
  auto resp = httpRequest(req);
  auto finish = [&](DownloadOutcome o) {
    std::fclose(out);
    return o;
  };
  if (stopped) return finish(*stopped);
  if (stop.stop_requested()) return finish({DownloadFault::kStopped, 0, "cancelado"});
  if (!resp) return finish({received > 0 ? DownloadFault::kRead : DownloadFault::kTransport, 0, resp.error().text()});
  if (resp->status != 200) return finish({DownloadFault::kStatus, resp->status, "HTTP " + std::to_string(resp->status)});
  if (!flush()) return finish(*stopped);
  if (std::fclose(out) != 0) return {DownloadFault::kClose, resp->status, std::strerror(errno)};
  if (total != size || hexLower(hash.finish()) != lower(sha256hex)) return {DownloadFault::kMismatch, 200, "sha256"};
  return {};
}

}  // namespace marvane
