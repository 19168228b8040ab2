/*
 * Queues log lines in memory and sends them to the log service in gzip-compressed JSON batches.
 * add is the one way into the queue: write splits a byte stream into lines, sendCrash splits a
 * crash file and tailFile forwards a followed file's lines, all through add. Each line gets a
 * rising id under queueMu_. flushLocked copies a prefix of the queue into a batch, posts it
 * without that lock and, on an answer, removes lines by id, so lines added in the meantime stay.
 * run waits on the wake signal or a timer between flushes and backs off after failures.
 */
#include "remotelog/shipper.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs_path.h"
#include "base/crypto.h"
#include "base/http_client.h"
#include "platform/tail.h"

namespace marvane::remotelog {

namespace {

constexpr std::string_view kEllipsis = "…";
// sendCrash reads the file in pieces of this size, so its memory stays bounded whatever the file's
// size.
constexpr size_t kCrashPiece = 64 * 1024;
// Both the grace an exchange in flight gets after stop and the limit of run's last flush.
constexpr std::chrono::milliseconds kFinalFlush{3000};

// Eight lowercase hex digits from four random bytes, high nibble first: a byte 0xa7 gives "a7".
std::string makeSession() {
  std::string raw = randomBytes(4).value_or(std::string(4, '\0'));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The six white-space characters of the C locale; any other byte, non-ASCII ones included, counts
// as content.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// gzip (with its header) at the default level.
Result<std::string> gzip(std::string_view data) {
  z_stream zs{};
  // 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of the zlib wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("gzip: não consegui iniciar");
  // deflateBound sizes the output so that one deflate call with Z_FINISH can end the stream; any
  // result but Z_STREAM_END is a failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("gzip: falhou");
  // Trims the buffer to the compressed length.
  out.resize(written);
  return out;
}

}  // namespace

// The session is fixed for the shipper's life and goes with every batch.
Shipper::Shipper(std::string appVersion, std::function<std::string()> device, std::function<std::string()> token,
                 ShipperOptions options)
    : appVersion_(std::move(appVersion)),
      device_(std::move(device)),
      token_(std::move(token)),
      options_(std::move(options)),
      session_(makeSession()) {}

Shipper::~Shipper() = default;

void Shipper::setUrl(std::string url) {
  std::lock_guard lock(queueMu_);
  url_ = std::move(url);
}

void Shipper::add(std::string_view source, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  std::string msg;
  // Example: a 5000-byte text keeps its first 4000 bytes plus the three UTF-8 bytes of the
  // ellipsis, 4003 in all.
  if (text.size() > kMaxLineBytes) {
    msg.reserve(kMaxLineBytes + kEllipsis.size());
    msg.append(text.substr(0, kMaxLineBytes)).append(kEllipsis);
  } else {
    msg.assign(text);
  }
  // The copies and the clock reading happen before the lock, so the locked part is only the push
  // and the trim.
  std::string src(source);
  int64_t t = nowMillis();
  std::lock_guard lock(queueMu_);
  // Ids are assigned under the lock, so queue order and id order agree; flushLocked relies on this
  // to acknowledge by id.
  queue_.push_back(Line{t, std::move(src), std::move(msg), ++lastId_});
  // Example: with 20000 queued, the next push erases the single oldest line and dropped_ grows by
  // 1.
  if (queue_.size() > kMaxQueued) {
    size_t extra = queue_.size() - kMaxQueued;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(extra));
    dropped_ += extra;
  }
}

void Shipper::write(std::string_view bytes) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(queueMu_);
    // Bytes join the unfinished tail of earlier calls: tail "ab" plus "c\nde" yields the line
    // "abc" and leaves "de".
    partial_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.emplace_back(partial_, start, nl - start);
    // Erases only what was consumed, up to and including the last line feed.
    partial_.erase(0, start);
    // Bytes that never bring a line feed are handed over in pieces instead of kept for ever.
    if (partial_.size() > kMaxPartial) lines.push_back(std::exchange(partial_, {}));
  }
  // Queued after queueMu_ is released, because add takes the same non-recursive lock; add strips a
  // trailing carriage return.
  for (const auto& l : lines) add("app", l);
}

void Shipper::sendCrash(const std::string& path) {
  std::error_code ec;
  // The size is read first for the header; a missing file sets ec and ends the call here.
  uintmax_t size = std::filesystem::file_size(fsPath(path), ec);
  if (ec) return;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return;
  std::string piece(kCrashPiece, '\0');
  // Fills the shared buffer and returns the bytes read; an empty view means end of file or a read
  // error.
  auto readPiece = [&]() -> std::string_view {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    return std::string_view(piece.data(), static_cast<size_t>(in.gcount()));
  };
  // First pass: anything but white space? Stops at the first such byte.
  bool content = false;
  for (std::string_view p; !content && !(p = readPiece()).empty();)
    content = std::ranges::any_of(p, [](char c) { return !isBlank(c); });
  if (!content) return;
  // The first pass may have reached end of file, which sets eofbit and failbit; they must be
  // cleared before seekg can rewind.
  in.clear();
  in.seekg(0);
  if (!in) return;

  char header[128];
  // %ju matches uintmax_t, and snprintf keeps the text within the 128-byte buffer.
  std::snprintf(header, sizeof header, "===== a execução anterior terminou com erro fatal (%ju bytes) =====", size);
  add("crash", header);
  std::string partial;
  // Second pass: a line split across two pieces is joined in partial; a run longer than
  // kMaxPartial without a line feed is queued as it stands.
  for (std::string_view p; !(p = readPiece()).empty();) {
    size_t start = 0;
    for (size_t nl; (nl = p.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      partial.append(p.substr(start, nl - start));
      add("crash", partial);
      partial.clear();
    }
    partial.append(p.substr(start));
    if (partial.size() > kMaxPartial) {
      add("crash", partial);
      partial.clear();
    }
  }
  // The text after the last line feed; add ignores it when it is empty.
  add("crash", partial);
  // Closed before the rename; a failed rename only sets ec and is not reported.
  in.close();
  std::filesystem::rename(fsPath(path), fsPath(path + ".enviado"), ec);
  // Wakes run so the report goes out without waiting for the timer.
  urgent();
}

void Shipper::tailFile(const std::string& path, std::string source, std::function<bool(std::string_view)> filter,
                       std::stop_token stop) {
  // Blocks until stop; the callback refers to source and filter by reference, which stay valid
  // because they live in this frame for the whole call.
  platform::followFile(
      path,
      [&](std::string_view line) {
        // A filter returning true drops the line; an empty filter keeps every line.
        if (filter && filter(line)) return;
        add(source, line);
      },
      stop);
}

size_t Shipper::queued() const {
  std::lock_guard lock(queueMu_);
  return queue_.size();
}

uint64_t Shipper::dropped() const {
  std::lock_guard lock(queueMu_);
  return dropped_;
}

// The flag is set under wakeMu_ before notifying, so a wake that comes while run is flushing is
// kept and its next wait returns at once.
void Shipper::urgent() {
  {
    std::lock_guard lock(wakeMu_);
    wakePending_ = true;
  }
  wakeCv_.notify_all();
}

// A test's wait replaces the real one entirely; wakePending_ is then neither read nor cleared.
void Shipper::waitForWake(std::chrono::milliseconds delay, std::stop_token stop) {
  if (options_.wait) {
    options_.wait(delay, stop);
    return;
  }
  std::unique_lock lock(wakeMu_);
  // Returns on a pending wake, a stop request or after delay; clearing the flag consumes the wake,
  // so several urgent calls make one flush.
  wakeCv_.wait_for(lock, stop, delay, [this] { return wakePending_; });
  wakePending_ = false;
}

void Shipper::run(std::stop_token stop) {
  // A stop does not cut an exchange in flight at once: the service may already have taken the batch,
  // and cutting it would make the final flush send the same lines again. It gets the final flush's
  // grace, then it is cut, so shutdown stays bounded.
  std::stop_source cut;
  // Sleeps until stop is requested, then gives the exchange kFinalFlush; if run has not ended by
  // then, cut stops the request. Its own token is requested when the jthread is destroyed as run
  // returns, ending either wait; declared after cut, it is destroyed first, so cut outlives it.
  std::jthread watchdog([&cut, stop](std::stop_token own) {
    std::mutex m;
    std::condition_variable_any cv;
    // Notifies under the lock, so a stop cannot slip between the waiter's predicate check and its
    // sleep.
    std::stop_callback onStop(stop, [&] {
      std::lock_guard lock(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait(lock, own, [&] { return stop.stop_requested(); })) return;
    // The predicate is always false, so this only waits out kFinalFlush or ends early on the own
    // token; cut is requested only on the timeout.
    if (!cv.wait_for(lock, own, kFinalFlush, [] { return false; }) && !own.stop_requested()) cut.request_stop();
  });

  // Example: after failures the delay goes 3 s, 6, 12, 24, 48, then stays at 60 s; one success
  // brings it back to 3 s.
  std::chrono::milliseconds delay = options_.firstWait;
  for (;;) {
    waitForWake(delay, stop);
    // Checked after the wait so a stop goes straight to the final flush.
    if (stop.stop_requested()) break;
    Status st;
    {
      std::lock_guard lock(sendMu_);
      // Only this flush carries the cut token; flush and flushFor pass an empty token that never
      // stops.
      st = flushLocked(cut.get_token(), std::nullopt);
    }
    delay = st ? options_.firstWait : std::min(delay * 2, options_.longestWait);
  }
  // The final flush, bounded by kFinalFlush, the wait for sendMu_ included.
  flushFor(kFinalFlush);
}

Status Shipper::flush() {
  std::lock_guard lock(sendMu_);
  return flushLocked({}, std::nullopt);
}

void Shipper::flushFor(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // A time point makes the lock call try_lock_until, so waiting for a running flush also counts
  // against limit.
  std::unique_lock lock(sendMu_, deadline);
  if (!lock.owns_lock()) return;
  (void)flushLocked({}, deadline);
}

Status Shipper::flushLocked(std::stop_token stop, std::optional<Clock::time_point> deadline) {
  // At most kMaxBatchesPerFlush batches per call; lines beyond them wait for the next flush.
  for (int batch = 0; batch < kMaxBatchesPerFlush; ++batch) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    uint64_t lastId = 0;
    uint64_t droppedNoted = 0;
    int64_t seq = 0;
    std::string url;
    {
      std::lock_guard lock(queueMu_);
      // An empty queue is success; the URL is checked only when there is something to send.
      if (queue_.empty()) return {};
      if (url_.empty()) return fail("logs: sem endereço do servidor");
      url = url_;
      size_t bytes = 0;
      size_t taken = 0;
      for (const Line& l : queue_) {
        // The first line is always taken, so a batch is never empty. Example: lines of 4003 bytes
        // count 4043 each, so 259 fit in 1048576 bytes (259 × 4043 = 1047137) and the 260th starts
        // the next batch.
        if (taken > 0 && (taken >= kMaxBatchLines || bytes + l.msg.size() + kLineOverhead > kMaxBatchBytes)) break;
        bytes += l.msg.size() + kLineOverhead;
        ++taken;
        lines.push_back({{"t", l.t}, {"src", l.src}, {"msg", l.msg}});
        lastId = l.id;
      }
      // The count reported with this batch; lines dropped while it is in the air add to dropped_
      // and survive the subtraction below.
      droppedNoted = dropped_;
      // seq rises with every batch built, whether or not it is then accepted.
      seq = ++seq_;
    }

    nlohmann::ordered_json body;
    // The callbacks run with sendMu_ held and queueMu_ free.
    body["device_id"] = device_ ? device_() : std::string();
    body["session"] = session_;
    body["app_version"] = appVersion_;
    body["seq"] = seq;
    body["dropped"] = droppedNoted;
    body["lines"] = std::move(lines);
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so raw bytes from a
    // log file do not fail the batch.
    auto packed = gzip(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (!packed) return fail(packed.error());

    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
    if (std::string token = token_ ? token_() : std::string(); !token.empty())
      req.headers.emplace_back("Authorization", "Bearer " + token);
    req.body = std::move(*packed);
    req.maxBytes = 4096;
    req.timeout = options_.requestTimeout;
    req.stop = stop;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // The time left caps the request's timeout; with none left the batch is not sent and stays
      // queued.
      if (left.count() <= 0) return fail("logs: tempo esgotado");
      req.timeout = std::min(req.timeout, left);
    }
    auto resp = httpRequest(req);
    req.headers.clear();  // the token goes no further than the request
    if (!resp) return fail(resp.error());

    int status = resp->status;
    // 200, 400 and 413 all remove the batch: the service has taken or refused it, and removing it
    // keeps the same batch from being sent again. Other statuses and transport errors leave it
    // queued for a retry.
    if (status == 200 || status == 400 || status == 413) {
      std::lock_guard lock(queueMu_);
      while (!queue_.empty() && queue_.front().id <= lastId) queue_.pop_front();
      // Example: 5 reported while 3 more were dropped meanwhile leaves dropped_ at 3; min keeps
      // the result from going below zero.
      if (status == 200) dropped_ -= std::min(dropped_, droppedNoted);
    }
    // The failure comes after the removal, so run backs off although these lines are gone.
    if (status == 400 || status == 413) return fail("servidor recusou os logs (" + std::to_string(status) + ")");
    if (status != 200) return fail("servidor de logs respondeu " + std::to_string(status));
  }
  return {};
}

}  // namespace marvane::remotelog
