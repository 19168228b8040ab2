#include "core/hub.h"

#include "base/version.h"

namespace marvane {
namespace {
int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

void SubQueue::offer(const Encoded& doc) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    if (docs_.size() >= kCapacity) docs_.pop_front();
    docs_.push_back(doc);
    notify = notify_;
  }
  cv_.notify_one();
  if (notify) notify();
}

void SubQueue::onOffer(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

Encoded SubQueue::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return !docs_.empty() || woken_; });
  if (docs_.empty()) return nullptr;
  Encoded doc = std::move(docs_.front());
  docs_.pop_front();
  return doc;
}

Encoded SubQueue::tryTake() {
  std::lock_guard lock(mu_);
  if (docs_.empty()) return nullptr;
  Encoded doc = std::move(docs_.front());
  docs_.pop_front();
  return doc;
}

void SubQueue::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

size_t SubQueue::size() const {
  std::lock_guard lock(mu_);
  return docs_.size();
}

Hub::Hub() {
  st_.app.version = std::string(kAppVersion);
  doc_ = std::make_shared<const std::string>(encodeState(st_));
}

void Hub::update(const std::function<void(State&)>& change) {
  std::lock_guard lock(mu_);
  change(st_);
  doc_ = std::make_shared<const std::string>(encodeState(st_));
  for (const auto& q : subs_) q->offer(doc_);
}

void Hub::read(const std::function<void(const State&)>& look) const {
  std::lock_guard lock(mu_);
  look(st_);
}

std::string Hub::json() const { return *encoded(); }

Encoded Hub::encoded() const {
  std::lock_guard lock(mu_);
  return doc_;
}

std::shared_ptr<SubQueue> Hub::subscribe() {
  auto q = std::make_shared<SubQueue>();
  std::lock_guard lock(mu_);
  subs_.insert(q);
  return q;
}

void Hub::unsubscribe(const std::shared_ptr<SubQueue>& q) {
  std::lock_guard lock(mu_);
  subs_.erase(q);
}

size_t Hub::subscribers() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void Hub::touch() { seen_.store(nowMillis()); }

bool Hub::seenWithin(std::chrono::milliseconds span) const {
  int64_t seen = seen_.load();
  if (seen == 0) return false;
  return nowMillis() - seen < span.count();
}

}  // namespace marvane
