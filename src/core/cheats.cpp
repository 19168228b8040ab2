/*
 * Turns a fixed table of cheat codes into timed controller frames and plays them. The table is
 * converted once into Cheat values whose arrow glyphs become d-pad button names. build wraps those
 * directions in held shoulder buttons, optionally after opening the phone, and play sends each
 * frame on deadlines counted from its start, waiting on a Clock that a stop token can interrupt.
 * Preferences are read and written as JSON, and enginePadOk keeps one cached marker check of an
 * engine executable in a process-wide record guarded by a mutex.
 */
#include "core/cheats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "base/fs_path.h"
#include "platform/files.h"

namespace marvane::cheats {

using namespace std::chrono_literals;

namespace {

// One catalogue entry in literal form; catalogue copies every field into a Cheat and turns arrows
// into button names with arrowButtons.
struct Row {
  const char* id;
  const char* name;
  const char* effect;
  const char* arrows;  // written with arrows, as players read them
  bool confirmed;
  const char* unlock;
};

// clang-format off
const Row kRows[] = {
    {"dinheiro", "US$ 250.000", "Dá US$ 250 mil na hora (não fica no save)", "↑ → ↓ ← ↑ ← ↓ →", true, "Terminar a história"},
    {"colete", "Colete à prova de balas", "Põe colete no personagem", "↓ ↑ ← ↑ ↑ ↑ ↑ ↑ ↓ ↓", true, "Fazer 100 treinos"},
    {"municao_max", "Munição máxima", "Enche a munição de todas as armas", "↓ ↑ → ↓ ← ← ↑ ↑ ↓ ←", true, "25 medalhas de bronze no estande de tiro"},
    {"municao_infinita", "Munição infinita", "A munição nunca acaba", "↓ ↑ → ↓ ← ← ↑ ↓ ↓ ↓", true, "25 medalhas de prata no estande de tiro"},
    {"sem_recarga", "Sem recarregar", "Munição infinita e sem recarga", "↓ ↑ → ↓ ← ← ↑ ↓ ↓ ↑", true, "25 medalhas de ouro no estande de tiro"},
    {"foco", "Foco infinito", "O foco nunca acaba", "↓ ↑ ↑ ↓ ↑ ↓ ↑ ↓ ↑ →", true, "Terminar a história"},
    {"sobe_procurado", "Subir nível de procurado", "Aumenta o nível de procurado", "← ↓ → ↓ ↑ → ↑", true, "Escapar de 3 estrelas 50 vezes"},
    {"sobe_calor", "Subir nível de calor", "Aumenta o calor no mapa todo", "← ↓ → ↓ ↑ ↓ ↑", true, "Escapar de 3 estrelas 25 vezes"},
    {"forca_ataque", "Ataque arremessa", "Tiros e golpes jogam o alvo longe", "↓ ↑ ← ← → ↓ ↓ ↑ ↓", true, "Terminar a história"},
    {"bolas_explosivas", "Bolas explosivas", "Bolas de esporte explodem ao bater", "↓ ↑ ← ← → ↓ ↓ ↑ →", true, "Acertar 20 inimigos com explosão"},
    {"forca_veiculo", "Batida arremessa", "Batidas de veículo jogam o alvo longe", "↓ ↑ ← ← → ↓ ← ↑ ↓", true, "Derrubar 25 inimigos com veículo"},
    {"clima", "Trocar o clima", "Passa para o próximo clima", "↓ → ↑ ↓ → ↑ →", true, "Terminar a história ou revelar o mapa todo"},
    {"bebado", "Bêbado", "Você e o parceiro ficam bêbados", "↑ ← → ↑ ↑ ← → ↑ ← →", false, "Gastar US$ 2.500 em bebida"},
    {"boomazoom", "Maibatsu Boomazoom", "Faz aparecer uma Maibatsu Boomazoom", "← ↑ → ↓ ← ← ↑ ←", true, "5 desafios de compras"},
    {"bombeiros", "Caminhão MTL Pumper", "Faz aparecer um caminhão de bombeiros", "← ↑ → ↓ ← → → ↑", true, "Descobrir o MTL Pumper (Progresso)"},
    {"trator", "Trator HVY Bulldozer", "Faz aparecer um trator", "← ↑ → ↓ ← → → ↓", true, "Descobrir o HVY Bulldozer (Progresso)"},
    {"filtro_cataclismo", "Filtro Cataclysm", "Enche o mundo de fumaça escura", "↓ ↓ ↑ → → ↑ ← ← → →", true, "Descobrir o Vamos da Martha (Progresso)"},
    {"filtro_casinha", "Filtro Dollhouse", "Cores vivas e tela estreita", "↓ ↓ ↑ → → ↑ ← ← ↓ →", true, "8 horas com o parceiro"},
    {"filtro_tv", "Filtro Faded Glory", "Imagem de TV de tubo colorida", "↓ ↓ ↑ → → ↑ ← ← ← →", true, "Roubar 50 lojas com o parceiro"},
};
// clang-format on

// "↑ → ↓ ←" as d-pad button names.
std::vector<std::string> arrowButtons(std::string_view text) {
  // Each arrow glyph is a multibyte UTF-8 sequence, so matching compares a substring as long as
  // the glyph's bytes rather than a single char.
  static const std::pair<std::string_view, const char*> kArrows[] = {
      {"↑", "dpad_up"}, {"→", "dpad_right"}, {"↓", "dpad_down"}, {"←", "dpad_left"}};
  // For example "↑ ← ↓" gives dpad_up, dpad_left, dpad_down, in the order written.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // Spaces only separate glyphs and produce no button.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& [glyph, button] : kArrows)
      if (text.substr(i, glyph.size()) == glyph) {
        out.emplace_back(button);
        i += glyph.size();
        matched = true;
        break;
      }
    if (!matched) ++i;  // not reached with the table above
  }
  return out;
}

}  // namespace

const std::vector<Cheat>& catalogue() {
  // Built once, on the first call; a function-local static is initialised thread-safely, and the
  // vector is never changed afterwards, so the returned reference and pointers into it stay valid
  // for the rest of the program.
  static const std::vector<Cheat> list = [] {
    std::vector<Cheat> v;
    for (const Row& r : kRows) v.push_back(Cheat{r.id, r.name, r.effect, arrowButtons(r.arrows), r.confirmed, r.unlock});
    return v;
  }();
  return list;
}

// Linear search over the 19 entries by exact id; the pointer refers into the static catalogue, and
// null means no match.
const Cheat* findCheat(std::string_view id) {
  for (const Cheat& c : catalogue())
    if (c.id == id) return &c;
  return nullptr;
}

Timing clean(Timing t) {
  // A zero takes the normal preset's value before clamping. For example tap 0 becomes 120, gap 10
  // becomes 50, a negative value becomes 50, and 3000 becomes 2500.
  auto one = [](int v, int normal) { return std::clamp(v == 0 ? normal : v, 50, 2500); };
  t.tapMs = one(t.tapMs, kNormalTiming.tapMs);
  t.gapMs = one(t.gapMs, kNormalTiming.gapMs);
  t.phoneMs = one(t.phoneMs, kNormalTiming.phoneMs);
  t.shoulderMs = one(t.shoulderMs, kNormalTiming.shoulderMs);
  return t;
}

std::vector<Frame> build(const Timing& timing, const Cheat& cheat) {
  // Cleaned first, so zeros from a partially stored custom timing still give usable durations.
  const Timing t = clean(timing);
  const auto tap = std::chrono::milliseconds(t.tapMs), gap = std::chrono::milliseconds(t.gapMs),
             phone = std::chrono::milliseconds(t.phoneMs), shoulder = std::chrono::milliseconds(t.shoulderMs);
  std::vector<Frame> f;
  // Exact count for the phone case: two phone frames, two shoulder lead-in frames, two per
  // direction and the final release. An 8-direction code gives 21 frames.
  f.reserve(2 * cheat.arrows.size() + 5);
  // Presses up to open the phone, then holds nothing while the phone opens.
  if (t.openPhone) {
    f.push_back({{"dpad_up"}, tap});
    f.push_back({{}, phone});
  }
  f.push_back({{"l1"}, tap});
  // Both shoulders are pressed in two steps (l1 first, then l1 and r1) and stay held for every
  // direction that follows.
  f.push_back({{"l1", "r1"}, shoulder});
  for (size_t i = 0; i < cheat.arrows.size(); ++i) {
    f.push_back({{"l1", "r1", cheat.arrows[i]}, tap});
    // Between directions the shoulders stay held alone for gap; after the last direction they stay
    // held for shoulder instead.
    f.push_back({{"l1", "r1"}, i + 1 == cheat.arrows.size() ? shoulder : gap});
  }
  // The final all-released frame has zero duration, so play sends it without waiting and skips its
  // own trailing release. With the normal timing an 8-direction code lasts
  // 120+1200+120+300+8×120+7×150+300 = 4050 ms.
  f.push_back({{}, 0ms});
  return f;
}

std::chrono::milliseconds totalDuration(const std::vector<Frame>& frames) {
  std::chrono::milliseconds sum{0};
  for (const Frame& f : frames) sum += f.dur;
  return sum;
}

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  // The mutex and condition variable are local and exist only so wait_until can take the stop
  // token.
  bool sleepUntil(TimePoint deadline, std::stop_token st) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Wakes on the stop request (the stop callback notifies cv) or at the deadline.
    cv.wait_until(lock, st, deadline, [] { return false; });
    return !st.stop_requested();
  }
};

// isCancelled compares against this exact text.
constexpr std::string_view kCancelledText = "sequência cancelada";

}  // namespace

Clock& realClock() {
  static SteadyClock clock;
  return clock;
}

Error cancelledError() { return Error(std::string(kCancelledText)); }

// Matching text alone is not enough: an API error, an engine error, or an error with a cause is
// never treated as a cancellation even with the same text.
bool isCancelled(const Error& e) {
  return !e.as<ApiError>() && !e.as<EngineError>() && !e.cause() && e.text() == kCancelledText;
}

std::string errorMessage(const Error& e) {
  if (const ApiError* api = e.as<ApiError>()) return api->message;
  return e.text();
}

Status play(std::stop_token st, const std::vector<Frame>& frames, const SendFn& send, Clock* clock,
            const ProgressFn& progress) {
  // A null clock falls back to the process-wide steady clock.
  Clock& c = clock ? *clock : realClock();
  // Sends all buttons released with a 500 ms hold; its status is dropped so the caller sees the
  // original error or the cancellation.
  auto release = [&] { (void)send({}, 500ms); };
  auto cancelled = [&]() -> Status {
    release();
    return fail(cancelledError());
  };
  const int n = static_cast<int>(frames.size());
  // Deadlines accumulate from this start time rather than from each send's return, so a send that
  // takes 40 ms shortens the next wait by 40 ms instead of stretching the code.
  Clock::TimePoint t = c.now();
  for (int i = 0; i < n; ++i) {
    if (st.stop_requested()) return cancelled();
    // Progress is reported before the stop check can fail for the next frame, with i from 0 to
    // n-1.
    if (progress) progress(i, n);
    const Frame& f = frames[i];
    // The engine hold is the frame's duration plus 700 ms, capped at 3 s. For example a 1200 ms
    // phone wait holds 1900 ms, 2500 ms holds 3000 ms, and the final 0 ms frame holds 700 ms.
    if (auto r = send(f.buttons, std::min(f.dur + 700ms, std::chrono::milliseconds(3000))); !r) {
      release();
      return r;
    }
    t += f.dur;
    // Zero-duration frames are sent back to back without touching the clock.
    if (f.dur > 0ms && !c.sleepUntil(t, st)) return cancelled();
  }
  // An empty frame list, or one not ending in a release, still leaves the pad released.
  if (frames.empty() || !frames.back().buttons.empty()) release();
  return {};
}

namespace {

// Writes out only for an integer that fits in 32 bits. Floats, strings, booleans and out-of-range
// numbers leave out unchanged. Unsigned values are tested first because a JSON unsigned number
// also counts as an integer.
void readInt(const nlohmann::json& o, const char* key, int& out) {
  auto it = o.find(key);
  if (it == o.end()) return;
  if (it->is_number_unsigned()) {
    if (auto v = it->get<uint64_t>(); v <= static_cast<uint64_t>(INT32_MAX)) out = static_cast<int>(v);
  } else if (it->is_number_integer()) {
    if (auto v = it->get<int64_t>(); v >= INT32_MIN && v <= INT32_MAX) out = static_cast<int>(v);
  }
}

}  // namespace

Prefs loadPrefs(const std::string& path) {
  Prefs p;
  auto text = platform::readFile(path);
  if (!text) return p;
  // Parsing with exceptions off makes malformed text come back as a discarded value instead of
  // throwing.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return p;
  if (auto it = doc.find("lento"); it != doc.end() && it->is_boolean()) p.slow = it->get<bool>();
  if (auto it = doc.find("tempos"); it != doc.end() && it->is_object()) {
    // Starts from all zeros, so fields absent from the file stay 0 and clean later replaces them
    // with the normal preset.
    Timing t;
    readInt(*it, "tap_ms", t.tapMs);
    readInt(*it, "gap_ms", t.gapMs);
    readInt(*it, "phone_ms", t.phoneMs);
    readInt(*it, "shoulder_ms", t.shoulderMs);
    if (auto o = it->find("open_phone"); o != it->end() && o->is_boolean()) t.openPhone = o->get<bool>();
    p.timing = t;
  }
  return p;
}

Status savePrefs(const std::string& path, bool slow, const std::optional<Timing>& timing) {
  // ordered_json keeps insertion order, so the file always lists lento before tempos.
  nlohmann::ordered_json doc;
  doc["lento"] = slow;
  if (timing)
    doc["tempos"] = nlohmann::ordered_json{{"tap_ms", timing->tapMs},
                                           {"gap_ms", timing->gapMs},
                                           {"phone_ms", timing->phoneMs},
                                           {"shoulder_ms", timing->shoulderMs},
                                           {"open_phone", timing->openPhone}};
  // Owner read/write only; the trailing newline ends the file.
  return platform::writeFileAtomic(path, doc.dump(2) + "\n", 0600);
}

namespace {

// A single-entry cache: checking another path replaces the entry instead of adding one.
struct PadCache {
  std::mutex mu;  // guards the fields below
  bool valid = false;
  std::string path;
  std::filesystem::file_time_type mtime;
  std::uintmax_t size = 0;
  bool answer = false;
};

PadCache& padCache() {
  static PadCache cache;
  return cache;
}

}  // namespace

bool enginePadOk(const std::string& path) {
  static constexpr std::string_view kMarker = "mrv-set-pad-v1";
  // An empty path is answered without touching the file system.
  if (path.empty()) return false;
  // Our paths are UTF-8; a plain narrow path would be read in the Windows code page.
  const std::filesystem::path file = fsPath(path);
  std::error_code ec;
  // The status is read before taking the lock; a failure on either call returns false and leaves
  // the cache as it was.
  const auto mtime = std::filesystem::last_write_time(file, ec);
  if (ec) return false;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  PadCache& c = padCache();
  std::lock_guard lock(c.mu);
  // A hit needs the same path, modification time and size; a rewrite that changes any of them
  // forces a new read.
  if (c.valid && c.path == path && c.mtime == mtime && c.size == size) return c.answer;
  auto data = platform::readFile(path);
  // A file that cannot be read also gives false, and that answer is cached like any other.
  const bool answer = data && data->find(kMarker) != std::string::npos;
  c.valid = true;
  c.path = path;
  c.mtime = mtime;
  c.size = size;
  c.answer = answer;
  return answer;
}

// A single process-wide flag, false until someone stores true.
std::atomic<bool>& cheatMenuOpen() {
  static std::atomic<bool> open{false};
  return open;
}

}  // namespace marvane::cheats
