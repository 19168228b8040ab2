#include "core/feedback.h"

#include <charconv>

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"

namespace marvane {

using namespace std::chrono_literals;

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Up to 16 fields of a line, split at commas, without copying.
size_t splitFields(std::string_view line, std::string_view (&out)[16]) {
  size_t n = 0, start = 0;
  while (n < 16) {
    size_t comma = line.find(',', start);
    out[n++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) return n;
    start = comma + 1;
  }
  return n + 1;  // more than 16: the fields read are all there
}

std::string cut7(std::string_view s) { return std::string(s.substr(0, 7)); }

}  // namespace

void SteadyFeedbackClock::after(std::chrono::milliseconds span, std::function<void()> fn) {
  tasks_.run("sinais: espera", [span, fn = std::move(fn)](std::stop_token st) {
    if (sleepFor(st, span)) fn();
  });
}

bool feedbackOff(std::string_view x) { return x.empty() || startsWith(x, "05:0000000000"); }

bool brakeL2(std::string_view l2) {
  if (l2.size() <= 6 || l2.substr(0, 2) != "05" || l2[2] != ':' || l2.substr(5, 2) != "03") return false;
  int hi = hexDigit(l2[3]), lo = hexDigit(l2[4]);
  if (hi < 0 || lo < 0) return false;
  int v = hi * 16 + lo;
  return v >= 128 && v <= 254;
}

bool gunL2(std::string_view l2) { return startsWith(l2, "05:ff03"); }

bool weaponR2(std::string_view r2) { return r2.size() > 2 && r2[0] == '2' && r2[1] != '0' && r2[1] != '1' && r2[2] == ':'; }

bool carTrig(std::string_view l2, std::string_view r2) {
  return brakeL2(l2) &&
         (r2.empty() || startsWith(r2, "05:80") || startsWith(r2, "05:0000000000") || startsWith(r2, "21"));
}

bool vehicleTrig(std::string_view l2, std::string_view r2) {
  if (gunL2(l2) || weaponR2(r2)) return false;
  return carTrig(l2, r2) || startsWith(l2, "21") || startsWith(r2, "21") || startsWith(r2, "05:80");
}

bool was21(std::string_view l2, std::string_view r2) {
  return (startsWith(l2, "21") || startsWith(r2, "21")) && !brakeL2(l2);
}

FeedbackSwitch::FeedbackSwitch(FeedbackClock& clock, FeedbackHooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

bool FeedbackSwitch::since(Time at, std::chrono::milliseconds span) { return now_ - at > span; }

std::string FeedbackSwitch::lastContext() {
  std::lock_guard lock(mu_);
  return lastCtx_;
}

bool FeedbackSwitch::autoDrive() {
  std::lock_guard lock(mu_);
  return autoDrive_;
}

void FeedbackSwitch::armEntryLocked() {
  fbAsked_ = now_;
  hapHold_ = false;
  fbHold_ = false;
  probing_ = true;
  probeAt_ = fbAsked_;
  probeQuiet_ = probeSecs_ = 0;
  autoDrive_ = true;
}

void FeedbackSwitch::recordExitLocked() {
  autoExitAt_ = now_;
  autoExitN_ = 1;
  autoExitStrong_ = 0;
  silRun_ = 0;
  probing_ = false;
  autoDrive_ = false;
  offAtMs_ = 0;
  hapHold_ = false;
  fbHold_ = false;
}

bool FeedbackSwitch::holdExpiredLocked() {
  return (hapHoldAt_ > 0 && hapNow_ - hapHoldAt_ > 4000) || since(hapHoldWall_, 4s);
}

void FeedbackSwitch::line(std::string_view text) {
  if (hooks_.fileDetection && !hooks_.fileDetection()) return;
  if (hooks_.xbox && hooks_.xbox()) return;
  std::string_view f[16];
  size_t n = splitFields(text, f);
  if (n < 11) return;
  const std::string_view kind = f[1], l2 = f[9], r2 = f[10];
  int64_t t = 0;
  if (kind == "trig") {
    TriggerActions act;
    {
      std::lock_guard lock(mu_);
      now_ = clock_.now();
      if (parseInt(f[0], t) && t > 0) trackRunLocked(t, l2, r2);
      triggerChangeLocked(l2, r2, act);
    }
    finishTrigger(act, l2, r2);
    return;
  }
  if (kind != "sec" || n < 16) return;
  int64_t mean = 0;
  if (!parseInt(f[15], mean)) return;
  if (!parseInt(f[0], t)) t = 0;
  Sample s;
  s.mean = static_cast<int>(std::clamp<int64_t>(mean, INT32_MIN, INT32_MAX));
  s.off = feedbackOff(l2) && feedbackOff(r2);
  s.car = carTrig(l2, r2);
  s.idle = feedbackOff(l2) && startsWith(r2, "05:80");
  s.gun = gunL2(l2) || startsWith(r2, "25");

  bool weaponExit = false, reEnter = false, exitDue = false;
  TriggerActions act;
  {
    std::lock_guard lock(mu_);
    now_ = clock_.now();
    if (t > 0) trackRunLocked(t, l2, r2);
    triggerChangeLocked(l2, r2, act);
    if (t > 0) hapNow_ = t;
    hap_.push_back(s);
    while (hap_.size() > 3) hap_.erase(hap_.begin());
    const size_t count = hap_.size();
    bool allVehicle = true, allStrong = true;
    int64_t sum = 0;
    for (const auto& h : hap_) {
      allVehicle = allVehicle && (h.off || h.car || h.idle);
      allStrong = allStrong && h.mean >= 150;
      sum += h.mean;
    }
    const int64_t avg = sum / static_cast<int64_t>(count);
    if (hapHold_) {
      if (count == 3 && avg < 200) {
        hapHold_ = false;
        logf("vibração: liberada (média {})", avg);
      } else if (holdExpiredLocked()) {
        hapHold_ = false;
        logf("vibração: liberada ({} s depois de sair, média {})", 4, avg);
      }
    }
    const bool proof = count == 3 && allVehicle && allStrong && avg >= 400;
    checkProbe(s, proof);

    // After an automatic exit: strong vibration with the triggers off means still in the vehicle.
    if (autoExitN_ >= 1) {
      if (lastCtx_ == "on_foot" && s.off) {
        if (s.mean < 800) {
          autoExitStrong_ = 0;
        } else if (++autoExitStrong_ >= 3) {
          autoExitN_ = autoExitStrong_ = 0;
          lastCarRunMs_ = 0;
          lastCarWas21_ = false;
          armEntryLocked();
          reEnter = true;
        }
      } else {
        autoExitN_ = autoExitStrong_ = 0;
      }
      if (autoExitN_ > 0 && ++autoExitN_ > 8) autoExitN_ = autoExitStrong_ = 0;
    }
    // After the on-foot key in a vehicle: four strong seconds with the triggers off.
    if (keyExitN_ > 0) {
      if (lastCtx_ == "on_foot" && s.off && s.mean >= 900) {
        if (++keyExitN_ > 4) {
          keyExitN_ = 0;
          lastCarRunMs_ = 0;
          lastCarWas21_ = false;
          armEntryLocked();
          reEnter = true;
        }
      } else {
        keyExitN_ = 0;
      }
    }
    if (lastCtx_ == "driving" && s.off && s.mean < 100 && hapNow_ - lastCarAt_ > 1500 &&
        (lastCarWas21_ || lastCarRunMs_ >= 1500))
      ++silRun_;
    else
      silRun_ = 0;
    exitDue = silRun_ >= 1 || offExitDueLocked(false);
    if (exitDue) recordExitLocked();

    // A weapon in hand for two seconds with the vibration low in every one of them (a running car
    // vibrates): the automatic "driving" was wrong or is over.
    int guns = 0, loudest = 0;
    for (auto it = hap_.rbegin(); it != hap_.rend() && it->gun && !it->car; ++it) {
      ++guns;
      loudest = std::max(loudest, it->mean);
    }
    if (autoDrive_ && lastCtx_ == "driving" && guns >= 2 && loudest < 200) {
      weaponExit = true;
      autoExitAt_ = now_;
      autoDrive_ = false;
      probing_ = false;
    }
  }
  finishTrigger(act, l2, r2);
  if (!(weaponExit || reEnter || exitDue) || !isLive()) return;
  if (weaponExit) {
    logf("troca automática desfeita: arma na mão há 2 s com o teclado em carro (morreu ou saiu sem o F) -> on_foot");
    switchTo("on_foot");
  }
  if (reEnter) {
    logf("ainda no veículo: gatilhos desligados com vibração forte e contínua depois da saída (F que não tirou do "
         "carro, ou disputa para não ser tirado) -> driving");
    switchTo("driving");
  }
  if (exitDue) {
    logf("saída automática: {} s de silêncio total (gatilhos desligados, sem vibração) com o teclado em carro -> "
         "on_foot (queda, arremessado ou saiu sem o F)",
         1);
    switchTo("on_foot");
  }
}

void FeedbackSwitch::trackRunLocked(int64_t t, std::string_view l2, std::string_view r2) {
  hapNow_ = std::max(hapNow_, t);
  const bool veh = vehicleTrig(l2, r2);
  if (veh && !runCar_) {
    carStartMs_ = t;
    runBrake_ = false;
  } else if (!veh && runCar_) {
    lastCarWas21_ = runWas21_;
    lastCarRunMs_ = runBrake_ ? t - carStartMs_ : 0;
  }
  if (brakeL2(l2)) runBrake_ = true;
  const bool brakeRun = runCar_ && !runWas21_ && runBrake_;
  runWas21Prev_ = runCar_ && runWas21_;
  runCar_ = veh;
  runWas21_ = was21(l2, r2);
  if (veh) {
    lastCarAt_ = t;
    offAtMs_ = 0;
    return;
  }
  if (feedbackOff(l2) && feedbackOff(r2) && offAtMs_ == 0 && lastCtx_ == "driving" && (brakeRun || runWas21Prev_) &&
      (lastCarWas21_ || lastCarRunMs_ >= 1500)) {
    offAtMs_ = t;
    offAtWall_ = now_;
    offWaitMs_ = brakeRun ? 1500 : 3000;
    const Time scheduled = offAtWall_;
    clock_.after(std::chrono::milliseconds(offWaitMs_ + 50), [this, scheduled] { checkOffExit(scheduled); });
  }
}

bool FeedbackSwitch::offExitDueLocked(bool wallClock) {
  if (lastCtx_ != "driving" || offAtMs_ == 0 || !feedbackOff(lastTrigL_) || !feedbackOff(lastTrigR_)) return false;
  if (!lastCarWas21_ && lastCarRunMs_ < 1500) return false;
  const int64_t wait = offWaitMs_ == 0 ? 1500 : offWaitMs_;
  if (wallClock) {
    auto now = now_;
    return now - offAtWall_ >= std::chrono::milliseconds(wait) && now - driveWall_ >= 3s;
  }
  return hapNow_ - offAtMs_ >= wait && offAtMs_ - driveMs_ >= 3000;
}

void FeedbackSwitch::checkOffExit(Time scheduled) {
  bool due = false;
  {
    std::lock_guard lock(mu_);
    now_ = clock_.now();
    if (offAtWall_ == scheduled && offExitDueLocked(true)) {
      recordExitLocked();
      due = true;
    }
  }
  if (due && isLive()) {
    logf("saída automática: padrão de veículo apagou e não voltou (queda, arremessado ou saiu sem o F) -> on_foot");
    switchTo("on_foot");
  }
}

void FeedbackSwitch::triggerChangeLocked(std::string_view l2, std::string_view r2, TriggerActions& act) {
  const bool veh = vehicleTrig(l2, r2);
  const bool weapon = gunL2(l2) || weaponR2(r2);
  lastTrigL_.assign(l2);
  lastTrigR_.assign(r2);
  lastTrigWall_ = now_;
  if (weapon && lastCtx_ == "driving") {
    act.weaponInCar = true;
    autoExitAt_ = now_;
    offAtMs_ = 0;
    silRun_ = 0;
    probing_ = false;
    autoDrive_ = false;
    keyExitN_ = 0;
    hapHold_ = false;
    fbHold_ = false;
    return;
  }
  const bool base = veh && lastCtx_ == "on_foot" && !fbHold_ && since(fbAsked_, 1500ms);
  act.enter = base && !hapHold_;
  if (hapHold_ && holdExpiredLocked()) {
    hapHold_ = false;
    act.enter = base;
  }
  if (act.enter) {
    fbAsked_ = now_;
    probeAt_ = fbAsked_;
    probeQuiet_ = probeSecs_ = 0;
    autoDrive_ = true;
    probing_ = false;
  }
}

void FeedbackSwitch::finishTrigger(const TriggerActions& act, std::string_view l2, std::string_view r2) {
  if (!(act.weaponInCar || act.enter) || !isLive()) return;
  if (act.weaponInCar) {
    logf("saída automática: arma na mão (L2 {}, R2 {}) com o teclado em carro -> on_foot", cut7(l2), cut7(r2));
    switchTo("on_foot");
    return;
  }
  logf("troca automática instantânea: gatilho de carro (L2 {}, R2 {}) com situação on_foot -> driving", cut7(l2),
       cut7(r2));
  switchTo("driving");
}

void FeedbackSwitch::recheckTrigger() {
  std::string l, r;
  TriggerActions act;
  {
    std::lock_guard lock(mu_);
    now_ = clock_.now();
    if (now_ - lastTrigWall_ > 3s || (lastTrigL_.empty() && lastTrigR_.empty())) return;
    l = lastTrigL_, r = lastTrigR_;
    triggerChangeLocked(l, r, act);
  }
  finishTrigger(act, l, r);
}

void FeedbackSwitch::checkProbe(const Sample& s, bool proof) {
  if (!probing_) return;
  if (lastCtx_ == "driving") {
    ++probeSecs_;
    if (s.car || s.idle || (proof && probeSecs_ >= 3)) {
      probing_ = false;
      probeQuiet_ = 0;
      logf("troca automática confirmada: prova de direção (padrão de gatilho de carro ou vibração contínua de motor)");
    }
  } else if (lastCtx_ == "on_foot" || lastCtx_ == "aiming") {
    if (since(probeAt_, 3s)) probing_ = false;
  } else {
    probing_ = false;
  }
}

void FeedbackSwitch::followFeedback(const nlohmann::json& feedback, const std::string& session, const std::string& ctx,
                                    const std::string& prev, bool hasProfile) {
  if (hooks_.xbox && hooks_.xbox()) return;
  const std::string name = feedbackName(feedback);
  const bool captured = session == "captured" || session == "degraded";
  const bool vehicle = name == "vehicle" || name == "vehicle_driving";
  const bool foot = ctx == "on_foot" || ctx == "aiming";
  bool ask = false;
  {
    std::lock_guard lock(mu_);
    now_ = clock_.now();
    if (hasProfile) lastCtx_ = ctx;
    if (name != fbState_) {
      logf("sinal dos gatilhos: {} -> {} (sessão {}, situação {})", quote(fbState_), quote(name), session, ctx);
      fbState_ = name;
    }
    if (ctx == "driving" && prev != "driving") {
      driveMs_ = hapNow_;
      driveWall_ = now_;
      offAtMs_ = 0;
    }
    if (prev == "driving" && ctx != "driving" && ctx != "map_car") autoDrive_ = false;
    if (ctx == "driving" && !prev.empty() && prev != "driving" && prev != "map_car" && since(fbAsked_, 5s))
      autoDrive_ = false;
    const bool fromVehicle = prev == "driving" || prev == "flying";
    if (foot && fromVehicle && since(autoExitAt_, 3s)) {
      hapHold_ = true;
      hapHoldAt_ = hapNow_;
      hapHoldWall_ = now_;
      keyExitN_ = 1;
    }
    if (!vehicle || (fbHold_ && since(fbHoldWall_, 4s))) {
      if (fbHold_) logf("troca automática liberada: o sinal de veículo sumiu");
      fbHold_ = false;
    } else if (foot && fromVehicle && since(autoExitAt_, 3s)) {
      fbHold_ = true;
      fbHoldWall_ = now_;
      logf("troca automática em espera: {} -> {} com sinal {}; volta quando o sinal sumir", prev, ctx, quote(name));
    }
    ask = captured && vehicle && ctx == "on_foot" && !fbHold_ && since(fbAsked_, 1500ms);
    if (ask) {
      fbAsked_ = now_;
      probing_ = true;
      probeAt_ = fbAsked_;
      probeQuiet_ = probeSecs_ = 0;
      autoDrive_ = true;
    }
  }
  if (!ask && captured && ctx == "on_foot") {
    if (hooks_.recheckLater) hooks_.recheckLater();
  }
  if (ask) {
    logf("troca automática: sinal {} com situação {} -> driving", quote(name), ctx);
    switchTo("driving");
  }
}

}  // namespace marvane
