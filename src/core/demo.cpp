/*
 * Simulates every backend action against the shared Hub state, with fixed delays and canned
 * consoles in place of an engine, console or network. Each action first validates its input
 * against the same rules and error codes the real backend returns, then changes the state through
 * hub_.update; reads go through hub_.read. Profile operations go to a ProfileStore created on
 * first use, and each change republishes the selected profile to the hub. Xbox sign-in completes
 * on a detached thread, so cancelling or signing out in the meantime wins.
 */
#include "core/demo.h"

#include <thread>

#include "base/text.h"
#include "core/profile_apply.h"
#include "core/settings_change.h"

namespace marvane {

using namespace std::chrono_literals;

namespace {

// Uses the busy-session code for any action that needs a connection.
ApiError notConnected() { return errf(409, "SESSION_BUSY", "Conecte ao console primeiro."); }
ApiError consoleNotFound() { return errf(404, "NOT_FOUND", "Console não encontrado. Procure de novo."); }

// Two fixed monitors are shown so the interface has a primary and a secondary display to list.
std::vector<Monitor> fakeMonitors() {
  return {{"\\\\.\\DISPLAY1", "", 2560, 1440, true, "Monitor 1 (principal) · 2560×1440", 0},
          {"\\\\.\\DISPLAY2", "DELL U2720Q", 3840, 2160, false, "Monitor 2 · DELL U2720Q · 3840×2160", 2560}};
}

}  // namespace

Demo::Demo(Hub& hub, std::string profile, std::function<void()> onQuit, std::string dataDir)
    : hub_(hub), profile_(std::move(profile)), onQuit_(std::move(onQuit)), dataDir_(std::move(dataDir)) {}

// Created lazily under storeMu_ so concurrent first calls build one store. The reference is used
// after the lock is released, and store_ is never replaced once set.
ProfileStore& Demo::store() {
  std::lock_guard lock(storeMu_);
  if (!store_) store_ = std::make_unique<ProfileStore>(dataDir_, std::vector<std::string>{profile_});
  return *store_;
}

// Publishing keeps only the status; the value publishProfile returns is dropped on success.
Status Demo::publish() {
  auto r = publishProfile(hub_, store());
  if (!r) return fail(r.error());
  return {};
}

Status Demo::init() {
  hub_.update([](State& s) {
    s.engine.running = true;
    s.engine.version = "demo";
    s.xbox.runtime = true;
    s.monitors = fakeMonitors();
  });
  // Publishing the profile runs after the fake engine state is in place.
  return publish();
}

bool Demo::connected() {
  bool c = false;
  hub_.read([&](const State& s) { c = s.session.state == "connected"; });
  return c;
}

// True when any known console has that id; with no console list at all it is false.
bool Demo::found(const std::string& id) {
  bool f = false;
  hub_.read([&](const State& s) {
    if (s.consoles)
      for (const auto& c : *s.consoles)
        if (c.id == id) f = true;
  });
  return f;
}

Status Demo::discover(const std::string& manualIp) {
  bool xbox = false;
  std::string auth;
  hub_.read([&](const State& s) {
    xbox = s.platform == "xbox";
    auth = s.xbox.auth;
  });
  if (xbox) {
    // On Xbox, discovery is refused until sign-in has reached "ready", matching the real backend.
    if (auth != "ready")
      return fail(errf(409, "XBOX_AUTH_REQUIRED", "Entre com a sua conta Microsoft (a mesma do Xbox) antes de continuar."));
    hub_.update([](State& s) { s.searching = true; });
    // The short sleep lets the interface show the searching state before results appear.
    std::this_thread::sleep_for(300ms);
    hub_.update([](State& s) {
      s.searching = false;
      s.consoles = std::vector<Console>{{"demo-xbox", "Xbox da sala", "192.168.0.60", "xbox", "on", true}};
    });
    return {};
  }
  // A blank or whitespace-only IP falls back to a fixed demo address.
  std::string ip(trimSpace(manualIp));
  if (ip.empty()) ip = "192.168.0.50";
  hub_.update([](State& s) { s.searching = true; });
  std::this_thread::sleep_for(300ms);
  hub_.update([&](State& s) {
    // The paired flag carries over only when exactly one console was listed and it was paired, so
    // a repeated search does not lose pairing.
    bool paired = s.consoles && s.consoles->size() == 1 && (*s.consoles)[0].paired;
    s.searching = false;
    s.consoles = std::vector<Console>{{"demo-ps5", "PS5 da sala", ip, "ps5", "on", paired}};
  });
  return {};
}

Status Demo::pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) {
  bool xbox = false;
  hub_.read([&](const State& s) { xbox = s.platform == "xbox"; });
  if (xbox)
    return fail(errf(400, "XBOX_NO_PAIRING", "O Xbox não usa código de pareamento: entre com a sua conta Microsoft."));
  std::string digits;
  // Spaces and dashes are dropped, so "1234-5678" and "1234 5678" both become "12345678".
  for (char c : pin)
    if (c != ' ' && c != '-') digits += c;
  // Checks run in order: platform, known console, account id, then the 8-digit code; the first
  // failure is returned.
  if (!found(consoleId)) return fail(consoleNotFound());
  if (trimSpace(accountId).empty())
    return fail(errf(400, "BAD_REQUEST", "Informe o ID da conta PSN (12 caracteres, termina com =)."));
  if (digits.size() != 8 || !allBytes(digits, isAsciiDigit))
    return fail(errf(400, "BAD_REQUEST", "O código do PS5 tem 8 números."));
  hub_.update([](State& s) {
    s.pairing.active = true;
    s.pairing.error.reset();
  });
  std::this_thread::sleep_for(300ms);
  hub_.update([&](State& s) {
    s.pairing.active = false;
    if (s.consoles)
      for (auto& c : *s.consoles)
        if (c.id == consoleId) c.paired = true;
  });
  return {};
}

Status Demo::play(const std::string& consoleId) {
  bool exists = false, paired = false;
  hub_.read([&](const State& s) {
    if (s.consoles)
      for (const auto& c : *s.consoles)
        if (c.id == consoleId) {
          exists = true;
          // Any entry with the id that is paired counts, even if duplicates exist.
          paired = paired || c.paired;
        }
  });
  if (!exists) return fail(consoleNotFound());
  if (!paired) return fail(errf(409, "AUTH_REJECTED", "Pareie o console antes de jogar."));
  // Passes through "connecting" for 300 ms before "connected", as a real connection would.
  hub_.update([&](State& s) {
    s.session.state = "connecting";
    s.session.consoleId = consoleId;
    s.session.error.reset();
  });
  std::this_thread::sleep_for(300ms);
  hub_.update([](State& s) {
    s.session.state = "connected";
    s.control.on = true;
    s.control.offReason.reset();
    // A new session always starts in the "on_foot" situation.
    s.context = "on_foot";
  });
  return {};
}

Status Demo::passcode(const std::string& code) {
  // Accepts exactly four ASCII digits; nothing else about the code is checked.
  if (code.size() != 4 || !allBytes(code, isAsciiDigit))
    return fail(errf(400, "BAD_REQUEST", "O código de acesso tem 4 números."));
  hub_.update([](State& s) { s.session.needsPasscode = false; });
  return {};
}

Status Demo::control(bool on) {
  if (!connected()) return fail(notConnected());
  hub_.update([on](State& s) {
    s.control.on = on;
    if (on) s.control.offReason.reset();
    else s.control.offReason = "Controle pausado pelo aplicativo.";
  });
  return {};
}

Status Demo::context(const std::string& name) {
  if (!connected()) return fail(notConnected());
  bool known = false;
  // A situation is valid only if the state already has key bindings under that name.
  hub_.read([&](const State& s) { known = s.keys.count(name) > 0; });
  if (!known) return fail(errf(400, "BAD_REQUEST", "Situação inválida."));
  hub_.update([&](State& s) { s.context = name; });
  return {};
}

Status Demo::hud(bool on) {
  hub_.update([on](State& s) { s.hud.on = on; });
  return {};
}

Status Demo::setSettings(const RawFields& fields) {
  Settings current;
  hub_.read([&](const State& s) { current = s.settings; });
  // The demo rules check and normalise the fields; only the in-memory state is changed, never a
  // settings file.
  auto change = applySettingsChanges(current, fields, SettingsRules::kDemo);
  if (!change) return fail(change.error());
  hub_.update([&](State& s) { s.settings = change->next; });
  return {};
}

Status Demo::stop() {
  hub_.update(endSession);
  return {};
}

Status Demo::forget(const std::string& consoleId) {
  hub_.update([&](State& s) {
    if (s.consoles)
      for (auto& c : *s.consoles)
        if (c.id == consoleId) c.paired = false;
  });
  return {};
}

Status Demo::quit() {
  // The quit callback runs on a detached thread so this call can return its status before shutdown
  // begins.
  if (onQuit_) std::thread(onQuit_).detach();
  return {};
}

Status Demo::setPlatform(const std::string& platform) {
  if (platform != "ps" && platform != "xbox") return fail(errf(400, "BAD_REQUEST", "Console inválido: use ps ou xbox."));
  // Switching is refused while connected so a live session never changes platform underneath.
  if (connected())
    return fail(errf(409, "ALREADY_CONNECTED", "Pare a conexão atual antes de trocar de console."));
  // The process-wide platform flag is set before the state so code reading it sees the new
  // platform.
  xboxPlatform().store(platform == "xbox");
  hub_.update([&](State& s) {
    s.platform = platform;
    s.settings.platform = platform;
    // Clears the console list and every Xbox sign-in detail, since they belong to the previous
    // platform.
    s.consoles = std::vector<Console>{};
    s.xbox.runtime = true;
    s.xbox.auth = "signed_out";
    s.xbox.code.reset();
    s.xbox.gamertag.reset();
    s.xbox.error.reset();
  });
  return publish();
}

Status Demo::xboxSignIn(bool cancel) {
  bool xbox = false;
  hub_.read([&](const State& s) { xbox = s.platform == "xbox"; });
  if (!xbox) return fail(errf(409, "NOT_XBOX", "Escolha o Xbox primeiro."));
  if (cancel) {
    hub_.update([](State& s) {
      s.xbox.auth = "signed_out";
      s.xbox.code.reset();
      s.xbox.uri.reset();
    });
    return {};
  }
  // Shows the placeholder code and address first; completion comes from the thread below.
  hub_.update([](State& s) {
    s.xbox.auth = "code";
    s.xbox.code = kSignInCode;
    s.xbox.uri = kSignInUri;
    s.xbox.error.reset();
  });
  // After 1.5 s it finishes sign-in only if the state is still "code", so a cancel or sign-out
  // during the wait is not overwritten.
  std::thread([&hub = hub_] {
    std::this_thread::sleep_for(1500ms);
    hub.update([](State& s) {
      if (s.xbox.auth != "code") return;
      s.xbox.auth = "ready";
      s.xbox.code.reset();
      s.xbox.uri.reset();
      s.xbox.gamertag = "JogadorDemo";
      s.xbox.saved = true;
    });
  }).detach();
  return {};
}

Status Demo::xboxSignOut() {
  hub_.update([](State& s) {
    s.xbox.auth = "signed_out";
    s.xbox.gamertag.reset();
    s.xbox.saved = false;
    if (s.consoles)
      for (auto& c : *s.consoles)
        if (c.kind == "xbox") c.paired = false;
  });
  return {};
}

Result<ProfileView> Demo::getProfile(const std::string& id) { return store().view(id); }
ProfileList Demo::listProfiles() { return store().list(); }

Status Demo::resetProfile(const std::string& id) {
  // A failed store operation is returned as is and nothing is published.
  if (auto st = store().reset(id); !st) return st;
  return publish();
}

Status Demo::saveProfile(const std::string& id, const ProfileEdit& edit) {
  if (auto st = store().save(id, edit); !st) return st;
  return publish();
}

Status Demo::selectProfile(const std::string& id) {
  if (auto st = store().select(id); !st) return st;
  return publish();
}

}  // namespace marvane
