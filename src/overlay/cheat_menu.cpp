#include "overlay/cheat_menu.h"

#include <algorithm>

namespace marvane::overlay {

namespace {

constexpr auto kSentShownFor = std::chrono::milliseconds(1500);
constexpr auto kCancelShownFor = std::chrono::milliseconds(1200);
// How long closing waits for a cheat being sent to let go of the pad before giving control back.
constexpr auto kReleaseWait = std::chrono::seconds(3);

}  // namespace

CheatMenu::CheatMenu(CheatHooks hooks, std::vector<cheats::Cheat> list, Clock clock)
    : hooks_(std::move(hooks)), list_(std::move(list)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

CheatMenu::~CheatMenu() {
  {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_->request_stop();
  }
  std::lock_guard lock(workersMu_);
  workers_.clear();  // joins
}

void CheatMenu::spawn(std::function<void()> work) {
  std::lock_guard lock(workersMu_);
  std::erase_if(workers_, [](const auto& w) { return w.second->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.emplace_back(std::jthread([work = std::move(work), finished] {
                          work();
                          finished->store(true);
                        }),
                        finished);
}

void CheatMenu::openMenu() {
  std::lock_guard lock(mu_);
  open_ = true;
  phase_ = MenuPhase::kList;
  msg_.clear();
  closeAt_.reset();
  hover_ = -1;
  dirty_ = true;
  wasOn_ = false;
  slow_ = hooks_.slow ? hooks_.slow() : false;
  auto [allowed, reason] = hooks_.check ? hooks_.check() : std::pair<bool, std::string>{true, ""};
  if (!allowed) {
    phase_ = MenuPhase::kMessage;
    msg_ = reason;
    return;
  }
  wasOn_ = hooks_.open ? hooks_.open() : false;
}

bool CheatMenu::key(MenuKey k) {
  std::lock_guard lock(mu_);
  return keyLocked(k);
}

bool CheatMenu::keyLocked(MenuKey k) {
  dirty_ = true;
  switch (phase_) {
    case MenuPhase::kSending:
      if ((k == MenuKey::kEscape || k == MenuKey::kCloseKey) && cancel_) cancel_->request_stop();
      return false;
    case MenuPhase::kSent:
    case MenuPhase::kMessage:
      return k == MenuKey::kEnter || k == MenuKey::kEscape || k == MenuKey::kCloseKey;
    case MenuPhase::kList:
      break;
  }
  const int count = int(list_.size());
  int delta = 0;
  switch (k) {
    case MenuKey::kUp: delta = -1; break;
    case MenuKey::kDown: delta = 1; break;
    case MenuKey::kPageUp: delta = -kMenuRows; break;
    case MenuKey::kPageDown: delta = kMenuRows; break;
    case MenuKey::kEnter:
      startLocked();
      return false;
    case MenuKey::kSlowToggle: {
      slow_ = !slow_;
      if (hooks_.setSlow) spawn([set = hooks_.setSlow, v = slow_] { set(v); });
      return false;
    }
    case MenuKey::kEscape:
    case MenuKey::kCloseKey:
      return true;
  }
  if (count == 0) return false;
  // Wrapping around the list, then scrolled so the selection is among the visible rows.
  sel_ = ((sel_ + delta) % count + count) % count;
  if (sel_ < top_) top_ = sel_;
  if (sel_ >= top_ + kMenuRows) top_ = sel_ - (kMenuRows - 1);
  return false;
}

void CheatMenu::startLocked() {
  if (sel_ < 0 || sel_ >= int(list_.size()) || !hooks_.play) return;
  std::stop_source source;
  auto done = std::make_shared<std::promise<void>>();
  done_ = done->get_future().share();
  cancel_ = source;
  phase_ = MenuPhase::kSending;
  running_ = list_[size_t(sel_)].name;
  step_ = 0;
  steps_ = 1;
  dirty_ = true;
  const unsigned sequence = sequence_;
  spawn([this, token = source.get_token(), id = list_[size_t(sel_)].id, done, sequence, play = hooks_.play] {
    Status st = play(token, id, [this](int step, int steps) {
      std::lock_guard lock(mu_);
      step_ = step;
      steps_ = steps;
      dirty_ = true;
    });
    {
      std::lock_guard lock(mu_);
      dirty_ = true;
      // A menu closed (and perhaps opened again) while this cheat ran keeps its own state.
      if (sequence == sequence_) {
        cancel_.reset();
        if (st) {
          phase_ = MenuPhase::kSent;
          closeAt_ = clock_() + kSentShownFor;
        } else if (cheats::isCancelled(st.error())) {
          phase_ = MenuPhase::kMessage;
          msg_ = "Cancelada. O controle foi solto.";
          closeAt_ = clock_() + kCancelShownFor;
        } else {
          phase_ = MenuPhase::kMessage;
          msg_ = "Não consegui enviar: " + cheats::errorMessage(st.error());
          closeAt_.reset();
        }
      }
    }
    done->set_value();
  });
}

void CheatMenu::closeMenu() {
  std::shared_future<void> done;
  bool wasOn = false;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    if (cancel_) {
      cancel_->request_stop();
      cancel_.reset();
    }
    done = done_;
    wasOn = wasOn_;
    open_ = false;
    closeAt_.reset();
    msg_.clear();
    phase_ = MenuPhase::kList;
    ++sequence_;
    dirty_ = true;
  }
  if (!hooks_.close) return;
  // Control goes back to the game only after the pad has been released.
  spawn([close = hooks_.close, done, wasOn] {
    if (done.valid()) done.wait_for(kReleaseWait);
    close(wasOn);
  });
}

int CheatMenu::hit(double x, double y) {
  std::lock_guard lock(mu_);
  if (x >= 14 && x <= 456 && y >= 74 && y < 74 + 40 * kMenuRows) {
    int row = int((y - 74) / 40) + top_;
    return row < int(list_.size()) ? row : -1;
  }
  if (x >= 288 && x <= 456 && y >= 446 && y <= 474) return kToggle;
  return -1;
}

void CheatMenu::pointerAt(double x, double y) {
  int row = hit(x, y);
  if (row == kToggle) row = -1;
  std::lock_guard lock(mu_);
  if (row != hover_) {
    hover_ = row;
    dirty_ = true;
  }
}

void CheatMenu::click(double x, double y) {
  const int target = hit(x, y);
  std::lock_guard lock(mu_);
  if (target == kToggle) {
    keyLocked(MenuKey::kSlowToggle);
  } else if (target >= 0 && phase_ == MenuPhase::kList) {
    sel_ = target;
    dirty_ = true;
    startLocked();
  }
}

void CheatMenu::wheel(int delta) {
  std::lock_guard lock(mu_);
  if (phase_ != MenuPhase::kList) return;
  top_ += delta <= 0 ? 1 : -1;
  clampTopLocked();
  dirty_ = true;
}

void CheatMenu::clampTopLocked() { top_ = std::clamp(top_, 0, std::max(int(list_.size()) - kMenuRows, 0)); }

bool CheatMenu::due() {
  std::lock_guard lock(mu_);
  return open_ && closeAt_ && clock_() >= *closeAt_;
}

bool CheatMenu::isOpen() {
  std::lock_guard lock(mu_);
  return open_;
}

MenuPhase CheatMenu::phase() {
  std::lock_guard lock(mu_);
  return phase_;
}

bool CheatMenu::dirty() {
  std::lock_guard lock(mu_);
  return dirty_;
}

MenuView CheatMenu::view() {
  std::lock_guard lock(mu_);
  dirty_ = false;
  return MenuView{phase_, sel_, top_, hover_, slow_, msg_, running_, step_, steps_};
}

}  // namespace marvane::overlay
