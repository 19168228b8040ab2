/*
 * Turns a profile's JSON into the keys shown beside each controller button and draws them on a
 * small panel that follows the game window. mapEntries builds one Entry per button, with its keys,
 * from the profile's bindings and outputs. render paints those entries onto a scaled controller
 * picture. runControlOverlay polls the hooks on each tick and rebuilds the entries only when the
 * profile or situation changes. It repaints only when the drawn picture would differ, and
 * otherwise just moves the window. It also holds the End hot key while the game is in front and
 * calls the toggle hook when End is pressed.
 */
#include "overlay/control_overlay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/tasks.h"
#include "draw/text.h"
#include "draw/widgets.h"
#include "platform/hotkey.h"
#include "platform/overlay_window.h"

namespace marvane::overlay {

using nlohmann::json;
using draw::Align;
using draw::Color;

namespace {

// Sets the order of mapEntries' result; a bound button missing from this list, such as "share", is
// never returned.
constexpr const char* kButtonOrder[] = {"l2",    "l1",       "dpad_up", "dpad_left", "dpad_right", "dpad_down",
                                        "lstick", "l3",      "touchpad", "r2",       "r1",         "triangle",
                                        "circle", "cross",   "square",  "rstick",    "r3",         "options"};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Returns the part before the first ':', or the whole key when there is none; "KeyW:2" gives
// "KeyW".
std::string_view physical(std::string_view key) { return key.substr(0, key.find(':')); }

// mapEntries drops these keys in every situation except "menu".
bool skipKey(std::string_view key) {
  auto k = physical(key);
  return k == "PageUp" || k == "PageDown" || k == "Enter" || k == "Backspace";
}

}  // namespace

std::string buttonGlyph(std::string_view button, bool xbox) {
  // The first name of each pair is used when xbox is false, the second when it is true.
  static const std::map<std::string_view, std::pair<const char*, const char*>> table = {
      {"l1", {"L1", "LB"}},       {"l2", {"L2", "LT"}},         {"l3", {"L3", "LS"}},        {"r1", {"R1", "RB"}},
      {"r2", {"R2", "RT"}},       {"r3", {"R3", "RS"}},         {"cross", {"X", "A"}},       {"circle", {"○", "B"}},
      {"square", {"□", "X"}},     {"triangle", {"△", "Y"}},     {"dpad_up", {"↑", "↑"}},     {"dpad_down", {"↓", "↓"}},
      {"dpad_left", {"←", "←"}}, {"dpad_right", {"→", "→"}},   {"lstick", {"L", "L"}},      {"rstick", {"R", "R"}},
      {"options", {"OPT", "MENU"}}, {"touchpad", {"TP", "VIEW"}}, {"share", {"SHR", "VIEW"}}};
  auto it = table.find(button);
  if (it == table.end()) return {};
  return xbox ? it->second.second : it->second.first;
}

namespace {

// Any button other than cross, circle and square, including triangle, gets the last colour.
Color xboxFace(std::string_view button) {
  if (button == "cross") return {96, 200, 96, 255};
  if (button == "circle") return {230, 90, 90, 255};
  if (button == "square") return {90, 150, 240, 255};
  return {240, 200, 70, 255};
}

}  // namespace

// Checks run in order and anything unmatched ranks 3; "KeyA" gives 0, "F1" gives 3 and "Numpad5"
// gives 4.
int keyRank(std::string_view k) {
  if (startsWith(k, "Key") || startsWith(k, "Shift") || startsWith(k, "Control") || k == "Space" || k == "Tab") return 0;
  if (k.size() > 4 && startsWith(k, "Mouse")) return 1;
  if (k.size() > 4 && startsWith(k, "Arrow")) return 2;
  if (k.size() > 5 && startsWith(k, "Numpad")) return 4;
  return 3;
}

// Scans left to right, and at each position replaces the first row whose text starts there, else
// copies one byte. For example, "Num 5 (segurar)" becomes "N" + "5" + "" = "N5". UTF-8 bytes that
// match no row pass through unchanged.
std::string shortKey(std::string_view label) {
  static const std::pair<std::string_view, std::string_view> rows[] = {
      {"Botão esquerdo", "M1"}, {"Botão direito", "M2"}, {"Botão do meio", "M3"},   {"Botão lateral 1", "M4"},
      {"Botão lateral 2", "M5"}, {"Roda para cima", "Roda↑"}, {"Roda para baixo", "Roda↓"}, {" (segurar)", ""},
      {"Espaço", "Esp"},        {"Seta ", ""},             {"Num ", "N"}};
  std::string out;
  size_t i = 0;
  while (i < label.size()) {
    bool replaced = false;
    for (const auto& [from, to] : rows) {
      if (label.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += label[i++];
  }
  return out;
}

std::string contextName(std::string_view ctx) {
  if (ctx == "map" || ctx == "map_car" || ctx == "map_foot") return "MAPA";
  if (ctx == "menu") return "MENU";
  if (ctx == "aiming") return "MIRANDO";
  if (ctx == "flying") return "VOO";
  if (ctx == "driving") return "CARRO";
  if (ctx == "on_foot") return "A PÉ";
  std::string out;
  // Only ASCII lower-case letters are raised, so "boat_ride" becomes "BOAT RIDE", and other bytes
  // are kept.
  for (char c : ctx) out += c == '_' ? ' ' : (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return out;
}

std::vector<Entry> mapEntries(std::string_view profile, std::string_view ctx,
                              const std::function<std::string(std::string_view)>& label) {
  // Parsing without exceptions yields a discarded value on bad input, which is not an object, so a
  // broken profile gives no entries.
  json doc = json::parse(profile.begin(), profile.end(), nullptr, false);
  if (!doc.is_object()) return {};
  std::vector<std::pair<std::string, std::string>> binds;  // key → output
  // With replacePhysical, each key first removes every binding on the same physical key, including
  // ones with another suffix, so context bindings override the base ones. An exact key repeated
  // updates in place. A non-string output becomes empty and is skipped later.
  auto addAll = [&](const json& obj, bool replacePhysical) {
    if (!obj.is_object()) return;
    for (const auto& [key, out] : obj.items()) {
      if (replacePhysical)
        std::erase_if(binds, [&](const auto& b) { return physical(b.first) == physical(key); });
      std::string output = out.is_string() ? out.get<std::string>() : std::string();
      auto same = std::find_if(binds.begin(), binds.end(), [&](const auto& b) { return b.first == key; });
      if (same != binds.end()) same->second = output;
      else binds.emplace_back(key, output);
    }
  };
  if (auto b = doc.find("bindings"); b != doc.end()) addAll(*b, false);
  // Context bindings are not applied for an empty context or "on_foot".
  if (!ctx.empty() && ctx != "on_foot")
    if (auto per = doc.find("bindings_per_context"); per != doc.end() && per->is_object())
      if (auto c = per->find(std::string(ctx)); c != per->end()) addAll(*c, true);
  // Rank and then name decide which keys fill each button's limited slots and which one first()
  // shows.
  std::sort(binds.begin(), binds.end(), [](const auto& a, const auto& b) {
    int ra = keyRank(a.first), rb = keyRank(b.first);
    return ra != rb ? ra < rb : a.first < b.first;
  });
  // Without an outputs object no binding resolves, so only the forced right stick remains.
  const json outputs = doc.contains("outputs") && doc["outputs"].is_object() ? doc["outputs"] : json::object();
  std::map<std::string, Entry> entries;
  for (const auto& [key, output] : binds) {
    if (output.empty() || output == "nothing") continue;
    auto def = outputs.find(output);
    if (def == outputs.end() || !def->is_object()) continue;
    std::string button;
    if (auto b = def->find("button"); b != def->end() && b->is_string()) button = b->get<std::string>();
    // A string "button" wins, then a trigger's "which", then a two-number left_stick array meaning
    // "lstick". An output with none of these is skipped.
    if (button.empty())
      if (auto t = def->find("trigger"); t != def->end() && t->is_object())
        if (auto w = t->find("which"); w != t->end() && w->is_string()) button = w->get<std::string>();
    if (button.empty())
      if (auto l = def->find("left_stick"); l != def->end() && l->is_array() && l->size() == 2 &&
                                            (*l)[0].is_number() && (*l)[1].is_number())
        button = "lstick";
    if (button.empty()) continue;
    // The entry exists before the skipKey test, so a button bound only to skipped keys is still
    // listed with no keys and drawn as unbound.
    Entry& e = entries[button];
    e.button = button;
    if (ctx != "menu" && skipKey(key)) continue;
    std::string text = shortKey(label ? label(key) : key);
    // The left stick keeps up to four keys, because render shows "WASD" for more than three, and
    // other buttons keep two. Labels that are equal after shortening are kept once.
    size_t limit = button == "lstick" ? 4 : 2;
    if (e.keys.size() < limit && std::find(e.keys.begin(), e.keys.end(), text) == e.keys.end()) e.keys.push_back(text);
  }
  // The right stick is always set to the single key "Mouse", whatever the profile binds, and
  // label() draws that as a mouse glyph.
  entries["rstick"] = Entry{"rstick", {"Mouse"}};
  std::vector<Entry> out;
  for (const char* b : kButtonOrder)
    if (auto it = entries.find(b); it != entries.end()) out.push_back(it->second);
  return out;
}

// A 720-pixel window gives 0.667, raised to 0.75; a 2160-pixel one gives 2.0.
double overlayScale(int height) { return std::clamp(height / 1080.0, 0.75, 2.5); }

std::pair<int, int> panelPosition(const GameRect& w, double s) {
  // The width is rounded and the margin truncated; at s=1 with right=1920 and bottom=1080 this
  // gives (1920-300-24, 1080-176-24) = (1596, 880).
  int x = w.right - static_cast<int>(std::trunc(300 * s + 0.5)) - static_cast<int>(std::trunc(24 * s));
  int y = w.bottom - static_cast<int>(std::trunc(176 * s + 0.5)) - static_cast<int>(std::trunc(24 * s));
  return {x, y};
}

namespace {

struct Painter {
  draw::Canvas& cv;
  const draw::OverlayFaces& f;
  const std::vector<Entry>& entries;
  double s;
  bool xbox;
  // The situation's accent colour, used for mouse glyphs.
  Color a;

  const Entry* find(std::string_view b) const {
    for (const auto& e : entries)
      if (e.button == b) return &e;
    return nullptr;
  }
  std::string first(std::string_view b) const {
    const Entry* e = find(b);
    // has() is true only when a button has at least one key, so an entry kept with no keys counts
    // as unbound.
    return e && !e->keys.empty() ? e->keys[0] : std::string();
  }
  bool has(std::string_view b) const { return !first(b).empty(); }

  void name(std::string_view button, Align al, double x, double y) {
    std::string g = buttonGlyph(button, xbox);
    if (g.empty()) return;
    double left = draw::alignedLeft(al, x, draw::textWidth(f.small, g));
    // The glyph is drawn dimmed, 3s below y; unknown buttons draw nothing.
    draw::text(cv, f.small, g, static_cast<int>(left), static_cast<int>(y + 3 * s), draw::pack(draw::kTextDim));
  }
  void label(const std::string& text, Align al, double x, double y) {
    if (text.empty()) return;
    static const std::pair<const char*, draw::MousePart> mice[] = {{"Mouse", draw::MousePart::kNone},
                                                                  {"M1", draw::MousePart::kLeft},
                                                                  {"M2", draw::MousePart::kRight},
                                                                  {"M3", draw::MousePart::kWheel},
                                                                  {"M4", draw::MousePart::kSide},
                                                                  {"M5", draw::MousePart::kSide}};
    // The exact labels "Mouse" and M1 to M5 become a mouse glyph with the matching part, assumed
    // 10s wide for alignment; every other label becomes a keycap.
    for (const auto& [m, part] : mice)
      if (text == m) {
        draw::mouseGlyph(cv, part, a, draw::alignedLeft(al, x, 10 * s), y - 7.5 * s, s);
        return;
      }
    draw::keycap(cv, f.cap, text, al, x, y, s);
  }
};

}  // namespace

draw::Canvas render(std::string_view ctx, const std::vector<Entry>& entries, std::string_view hint, double s,
                    bool xbox) {
  // `!(s > 0)` also catches NaN, so any non-positive or non-finite scale becomes 1 before the
  // clamp.
  if (!(s > 0) || !std::isfinite(s)) s = 1;
  s = std::clamp(s, 0.25, 4.0);
  // Sizes round to nearest: s=1.5 gives 450×264.
  const int W = static_cast<int>(std::lround(300 * s)), H = static_cast<int>(std::lround(176 * s));
  draw::Canvas cv(W, H);
  // The lock is held until return, including the early return below.
  std::lock_guard lock(draw::drawLock());
  const draw::OverlayFaces* f = draw::faces(s);
  // Without fonts for this scale the canvas comes back blank but correctly sized.
  if (!f) return cv;
  // A colours the pill, and B is passed packed to it as its second colour; situations not listed
  // keep the default pair.
  Color A = draw::kNeonPink, B = draw::kSunsetOrange;
  if (ctx == "map" || ctx == "menu" || ctx == "map_car" || ctx == "map_foot") {
    A = {185, 140, 255, 255}, B = {255, 122, 192, 255};
  } else if (ctx == "aiming") {
    A = {255, 61, 90, 255}, B = {255, 122, 61, 255};
  } else if (ctx == "flying") {
    A = draw::kCyan, B = draw::kViolet;
  } else if (ctx == "driving") {
    A = draw::kSunsetOrange, B = {255, 207, 90, 255};
  }
  const double cx = W / 2.0, cy = 106 * s;
  draw::vicePanel(cv, 0, 0, W, H, 16, s);
  draw::pill(cv, f->pill, contextName(ctx), A, 12 * s, 10 * s, s, draw::pack(B));
  if (!hint.empty()) {
    int w = draw::textWidth(f->small, hint);
    draw::text(cv, f->small, hint, static_cast<int>(W - 14 * s - w), static_cast<int>(22 * s), draw::pack(draw::kTextDim));
  }
  draw::controllerVice(cv, cx, cy, s);
  Painter p{cv, *f, entries, s, xbox, A};

  // Shoulders.
  const double sy = 48 * s;
  p.name("l2", Align::kLeft, cx - 118 * s, sy);
  p.label(p.first("l2"), Align::kLeft, cx - 103 * s, sy);
  p.name("l1", Align::kLeft, cx - 58 * s, sy);
  p.label(p.first("l1"), Align::kLeft, cx - 44 * s, sy);
  p.name("r2", Align::kRight, cx + 118 * s, sy);
  p.label(p.first("r2"), Align::kRight, cx + 103 * s, sy);
  p.name("r1", Align::kRight, cx + 58 * s, sy);
  p.label(p.first("r1"), Align::kRight, cx + 44 * s, sy);

  // D-pad.
  const double dx = cx - 54 * s, dy = cy - 10 * s;
  draw::glowDisc(cv, {155, 77, 255, 50}, dx, dy, 6 * s, 8 * s);
  const struct { const char* b; double ox, oy; } arrows[] = {
      {"dpad_up", 0, -6}, {"dpad_down", 0, 6}, {"dpad_left", -6, 0}, {"dpad_right", 6, 0}};
  for (const auto& ar : arrows) {
    // A bound direction is drawn brighter and more opaque than an unbound one.
    Color c = p.has(ar.b) ? Color{190, 110, 255, 245} : Color{178, 120, 255, 90};
    draw::roundRectF(cv, c, dx + ar.ox * s - 3.6 * s, dy + ar.oy * s - 3.6 * s, 7.2 * s, 7.2 * s, 1.8 * s);
  }
  draw::roundRectF(cv, {150, 80, 240, 200}, dx - 3.6 * s, dy - 3.6 * s, 7.2 * s, 7.2 * s, 1 * s);
  p.label(p.first("dpad_up"), Align::kCentre, dx, dy - 19 * s);
  p.label(p.first("dpad_down"), Align::kCentre, dx, dy + 19 * s);
  p.label(p.first("dpad_left"), Align::kRight, dx - 13 * s, dy);
  p.label(p.first("dpad_right"), Align::kLeft, dx + 13 * s, dy);

  // Face buttons.
  const double fx = cx + 54 * s, fy = cy - 10 * s;
  const struct { const char* b; double ox, oy; } faces[] = {
      {"triangle", 0, -8}, {"cross", 0, 8}, {"square", -8, 0}, {"circle", 8, 0}};
  for (const auto& fb : faces) {
    const double bx = fx + fb.ox * s, by = fy + fb.oy * s;
    draw::disc(cv, {24, 12, 40, 200}, bx, by, 4.8 * s);
    // A bound face button gets a glow and its symbol, or a coloured letter when xbox is true; an
    // unbound one shows only a faint ring.
    if (p.has(fb.b)) {
      draw::glowDisc(cv, {255, 158, 61, 60}, bx, by, 3 * s, 5 * s);
      if (xbox) {
        std::string g = buttonGlyph(fb.b, true);
        int w = draw::textWidth(f->small, g);
        draw::text(cv, f->small, g, static_cast<int>(std::trunc(bx)) - w / 2, static_cast<int>(std::trunc(by + 3 * s)),
                   draw::pack(xboxFace(fb.b)));
      } else {
        draw::faceSymbolC(cv, fb.b, {255, 176, 80, 255}, bx, by, 2.8 * s, 0.75 * s);
      }
    } else {
      draw::ring(cv, {255, 200, 230, 70}, bx, by, 4.4 * s, 0.8 * s);
    }
  }
  p.label(p.first("triangle"), Align::kCentre, fx, fy - 21 * s);
  p.label(p.first("cross"), Align::kCentre, fx, fy + 21 * s);
  p.label(p.first("square"), Align::kRight, fx - 15 * s, fy);
  p.label(p.first("circle"), Align::kLeft, fx + 15 * s, fy);

  // Sticks.
  const struct { const char* stick; const char* click; double ox; } sticks[] = {{"lstick", "l3", -26}, {"rstick", "r3", 26}};
  for (const auto& st : sticks) {
    const double x = cx + st.ox * s, y = cy + 16 * s;
    draw::disc(cv, {30, 14, 50, 220}, x, y, 8.4 * s);
    draw::disc(cv, {120, 50, 150, 180}, x, y, 5.2 * s);
    draw::ring(cv, {255, 140, 205, 210}, x, y, 8 * s, 1.3 * s);
    const Entry* e = p.find(st.stick);
    // With four keys the left stick reads "WASD", whichever keys they are.
    std::string text = (std::string_view(st.stick) == "lstick" && e && e->keys.size() > 3) ? "WASD" : p.first(st.stick);
    p.label(text, Align::kCentre, x, y + 19 * s);
    std::string click = p.first(st.click);
    // The stick-click name and key are drawn only when that click is bound.
    if (!click.empty()) {
      p.name(st.click, Align::kRight, x - 2 * s, y + 37 * s);
      p.label(click, Align::kLeft, x, y + 37 * s);
    }
  }
  p.label(p.first("touchpad"), Align::kCentre, cx, cy - 20 * s);
  p.label(p.first("options"), Align::kCentre, cx, cy - 2 * s);
  return cv;
}

namespace {

// A 32-bit FNV-1a hash of the profile text keeps the redraw key short.
uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

void runControlOverlay(OverlayHooks hooks, std::stop_token stop, std::chrono::milliseconds tick) {
  auto win = platform::OverlayWindow::create(platform::OverlayOptions{"TOVRA HUD", true});
  if (!win) return;
  std::string cachedProfile, cachedCtx, shownKey;
  std::vector<Entry> entries;
  // Zero scale and INT32_MIN never match a real tick, so the first pass always draws.
  double shownScale = 0;
  std::pair<int, int> shownAt{INT32_MIN, INT32_MIN};
  // End is taken only while the game window has the focus, also while the overlay is hidden by the
  // user, so that End can bring it back; otherwise it stays free for other programs.
  std::unique_ptr<platform::HotKey> end;
  auto lastRaised = std::chrono::steady_clock::now();
  while (sleepFor(stop, tick)) {
    // The toggle runs before the state is read, so this tick already sees its effect on show.
    if (end && end->presses() > 0 && hooks.toggle) hooks.toggle();
    OverlayState st = hooks.state ? hooks.state() : OverlayState{};
    std::optional<GameRect> game = st.pid > 0 && hooks.gameWindow ? hooks.gameWindow(st.pid) : std::nullopt;
    // The End key is released whenever the game is not in front.
    if (!game || !game->foreground) {
      win->hide();
      end.reset();
      continue;
    }
    if (!end) end = platform::HotKey::grab("End");
    // When the user has hidden the panel, End stays held so it can bring the panel back.
    if (!st.show) {
      win->hide();
      continue;
    }
    const double s = overlayScale(game->bottom - game->top);
    // The emptiness test makes a profile that fails to parse be parsed again on every tick.
    if (st.profile != cachedProfile || st.ctx != cachedCtx || entries.empty()) {
      entries = mapEntries(st.profile, st.ctx, hooks.keyLabel);
      cachedProfile = st.profile;
      cachedCtx = st.ctx;
    }
    const std::string key = st.ctx + "/" + std::to_string(fnv1a(cachedProfile)) + "/" + (st.xbox ? "x" : "p");
    auto at = panelPosition(*game, s);
    // Content, scale or a hidden window forces a full render; otherwise a moved game window only
    // moves the panel, with no pixels and the same size.
    if (key != shownKey || s != shownScale || !win->visible()) {
      draw::Canvas cv = render(st.ctx, entries, "End oculta", s, st.xbox);
      win->present(cv.data(), cv.width(), cv.height(), at.first, at.second);
      shownKey = key;
      shownScale = s;
    } else if (at != shownAt) {
      win->present(nullptr, static_cast<int>(std::lround(300 * s)), static_cast<int>(std::lround(176 * s)), at.first,
                   at.second);
    }
    shownAt = at;
    // Another topmost window (the game going full screen, a notification) may have covered the
    // panel: put it back on top now and then.
    if (auto now = std::chrono::steady_clock::now(); now - lastRaised > std::chrono::seconds(2)) {
      win->raise();
      lastRaised = now;
    }
  }
}

}  // namespace marvane::overlay
