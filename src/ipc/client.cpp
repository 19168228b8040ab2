/*
 * Runs requests to the engine over one pipe connection and hands the engine's events to a
 * callback. `call` registers a slot in `pending_` under a fresh id, writes one frame and waits on
 * the slot's condition variable. The reader thread decodes each frame, passes events to the event
 * callback and fills the slot whose id matches the reply. `shutdown` runs its body once: it marks
 * the client closed, closes the pipe, fails every slot still waiting and runs the close callback.
 */
#include "ipc/client.h"

#include <fmt/format.h>

#include "base/text.h"
#include "ipc/frame.h"

namespace marvane::ipc {

namespace {
// Error text for calls that were still waiting when the connection ended, or that started after
// it.
const char* kClosed = "conexão com o motor encerrada";
}

Result<std::shared_ptr<Client>> Client::dial(const std::string& name, std::chrono::milliseconds timeout,
                                             const std::function<bool()>& giveUp) {
  // Each attempt is given 2000 ms of its own, so with a 500 ms timeout one failed attempt already
  // passes the deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto conn = platform::openPipe(name, std::chrono::milliseconds(2000));
    if (conn) return over(std::move(*conn));
    // Checked only after a failed attempt, so a zero timeout still gets one try.
    if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp()))
      return fail(Error::wrap(fmt::format("motor não respondeu em {}", name), conn.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::shared_ptr<Client> Client::over(std::unique_ptr<platform::PipeConn> conn) {
  return std::shared_ptr<Client>(new Client(std::move(conn)));
}

Client::~Client() {
  shutdown(nullptr);
  // The reader holds its own reference while it runs, so the last reference is dropped either by
  // the reader itself (nothing left to wait for) or after it has ended.
  std::lock_guard lock(readerMu_);
  if (reader_.joinable()) {
    // The last reference may be dropped by the reader itself, and a thread cannot join itself, so
    // it is detached instead.
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
  }
}

void Client::start(EventHandler onEvent, CloseHandler onClose) {
  onEvent_ = std::move(onEvent);
  onClose_ = std::move(onClose);
  std::lock_guard lock(readerMu_);
  // The reader keeps the client alive until the connection ends.
  reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
}

void Client::join() {
  std::thread t;
  {
    std::lock_guard lock(readerMu_);
    if (!reader_.joinable() || reader_.get_id() == std::this_thread::get_id()) return;
    // The thread is moved out so the wait happens without holding `readerMu_`.
    t = std::move(reader_);
  }
  t.join();
}

Result<nlohmann::json> Client::call(const std::string& method, const std::optional<nlohmann::json>& params,
                                 std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<Slot>();
  std::string id;
  {
    std::lock_guard lock(mu_);
    // Ids are decimal strings of a counter, so the first call uses "1".
    id = std::to_string(++next_);
    // Registered before writing, so a reply that arrives before the wait begins is still found.
    pending_[id] = slot;
  }
  auto drop = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  std::string payload;
  try {
    payload = encodeRequest(id, method, params);
  } catch (const std::exception& e) {
    drop();
    return fail(std::string("json: ") + e.what());
  }
  // If `shutdown` runs after this check, its swap of `pending_` still fails this slot.
  if (closed_) {
    drop();
    return fail(kClosed);
  }
  {
    std::lock_guard lock(wmu_);
    if (auto st = writeFrame(*conn_, payload); !st) {
      drop();
      return fail(st.error());
    }
  }
  std::unique_lock lock(slot->mu);
  // The predicate covers a reply stored before the wait starts, as well as spurious wakeups.
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->reply.has_value(); })) {
    // The slot lock is released before `mu_` is taken, because the reader takes `mu_` first and
    // then the slot lock.
    lock.unlock();
    drop();  // from here on a late reply is dropped by the reader
    lock.lock();
    // The reader may have removed the slot before `drop` ran and filled it meanwhile, so the reply
    // is checked again.
    if (!slot->reply) return fail(fmt::format("o motor não respondeu a {} em {}", method, formatDuration(timeout)));
  }
  return std::move(*slot->reply);
}

void Client::readLoop() {
  for (;;) {
    auto payload = readFrame(*conn_);
    if (!payload) {
      shutdown(&payload.error());
      return;
    }
    auto msg = decodeMessage(*payload);
    if (!msg) {
      shutdown(&msg.error());
      return;
    }
    // A message that has an event name is treated as an event even if it also carries an id.
    if (!msg->event.empty()) {
      if (onEvent_) onEvent_(Event{msg->seq, std::move(msg->event), std::move(msg->data)});
      continue;
    }
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(msg->id);
      if (it == pending_.end()) continue;  // nobody waits for it (any more)
      slot = it->second;
      pending_.erase(it);
    }
    {
      std::lock_guard lock(slot->mu);
      // An error object wins over any result in the same reply.
      if (msg->error) slot->reply = Result<nlohmann::json>(std::unexpected(Error(*msg->error)));
      else slot->reply = std::move(msg->result);
    }
    slot->cv.notify_one();
  }
}

void Client::shutdown(const Error* err) {
  std::call_once(once_, [&] {
    // Set first, so a `call` that checks `closed_` afterwards fails without writing.
    closed_ = true;
    conn_->close();
    std::map<std::string, std::shared_ptr<Slot>> waiting;
    {
      std::lock_guard lock(mu_);
      waiting.swap(pending_);
    }
    for (auto& [id, slot] : waiting) {
      {
        std::lock_guard lock(slot->mu);
        if (!slot->reply) slot->reply = Result<nlohmann::json>(std::unexpected(Error(kClosed)));
      }
      slot->cv.notify_one();
    }
    // The error is null for a close through the destructor.
    if (onClose_) onClose_(err);
  });
}

}  // namespace marvane::ipc
