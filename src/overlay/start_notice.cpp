#include "overlay/start_notice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "draw/text.h"
#include "draw/widgets.h"
#include "platform/display.h"
#include "platform/overlay_window.h"

namespace marvane::overlay {

using nlohmann::json;
using draw::Align;
using draw::Color;

namespace {

const std::map<std::string_view, std::string_view>& situationLabels() {
  static const std::map<std::string_view, std::string_view> labels = {
      {"on_foot", "A pé"}, {"driving", "Carro, moto e barco"}, {"flying", "Avião e helicóptero"},
      {"menu", "Menu e pausa"}, {"map", "Mapa"}, {"aiming", "Mira"}, {"skills", "Habilidades"}};
  return labels;
}

std::string trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(blanks);
  return std::string(s.substr(a, b - a + 1));
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string stringAt(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The wrapped texts of a notice at a scale. Call with the drawing lock held.
struct Wrapped {
  std::vector<std::string> intro, tip, note;
};

Wrapped wrapAll(const StartNotice& n, const draw::NoticeFaces& f, double s) {
  return Wrapped{draw::wrapText(f.body, n.intro, 452 * s), draw::wrapText(f.tip, n.tip, 422 * s),
                 draw::wrapText(f.body, n.note, 422 * s)};
}

double buttonTopOf(const Wrapped& w, size_t keys) {
  const double n = double(w.intro.size()), t = double(w.tip.size()), m = double(w.note.size());
  return 72 + 17 * n + 8 + 30 * double(keys) + 12 + (18 * t + 18 + 16 * m + 12) + 18;
}

double scaleOf(double s) { return s > 0 ? s : 1; }

std::mutex& noticeLock() {
  static std::mutex m;
  return m;
}

}  // namespace

StartNotice buildStartNotice(std::string_view profile, bool xbox) {
  StartNotice n;
  n.title = "Antes de jogar";
  n.intro = "As teclas mudam sozinhas conforme o que acontece no jogo. Cada tecla abaixo ativa uma situação:";
  n.tip = "Se a troca não acontecer sozinha, aperte a tecla da situação certa.";
  n.btn = "Entendi, vamos jogar";
  json doc = json::parse(profile, nullptr, false);
  if (!doc.is_object()) doc = json::object();

  const bool gta = stringAt(doc, "game") == "gta_vi";
  n.note = gta ? "O GTA VI saiu há pouco tempo e ainda estamos ajustando os motores para tudo ficar automático."
               : "Este jogo é novo por aqui e ainda estamos ajustando os motores para tudo ficar automático.";
  if (gta) {
    n.tag = "GTA VI";
  } else if (const json* name = member(doc, "name")) {
    std::string pt = stringAt(*name, "pt-BR");
    n.tag = trim(std::string_view(pt).substr(0, pt.find("·")));
  }

  const json* bindings = member(doc, "bindings");
  const bool bindsF5 = bindings && bindings->is_object() && bindings->contains("F5");
  if (!xbox && !bindsF5) n.keys.push_back({"F5", "Botão PS (menu do console)"});

  std::vector<NoticeKey> rows;
  const json* hotkeys = member(doc, "context_hotkeys");
  const json* labels = member(doc, "context_labels");
  if (hotkeys && hotkeys->is_object()) {
    for (const auto& [situation, key] : hotkeys->items()) {
      if (!key.is_string()) continue;
      std::string label;
      if (auto it = situationLabels().find(situation); it != situationLabels().end()) {
        label = it->second;
      } else if (const json* own = labels ? member(*labels, situation.c_str()) : nullptr) {
        label = stringAt(*own, "pt-BR");
      }
      if (label.empty()) {
        label = situation;
        std::replace(label.begin(), label.end(), '_', ' ');
      }
      rows.push_back({key.get<std::string>(), label});
    }
  }
  // Shorter keys first, so F2 comes before F10.
  std::stable_sort(rows.begin(), rows.end(), [](const NoticeKey& a, const NoticeKey& b) {
    return a.key.size() != b.key.size() ? a.key.size() < b.key.size() : a.key < b.key;
  });
  n.keys.insert(n.keys.end(), rows.begin(), rows.end());
  return n;
}

NoticeLayout noticeLayout(const StartNotice& notice, double scale) {
  const double s = scaleOf(scale);
  std::lock_guard lock(draw::drawLock());
  const draw::NoticeFaces* f = draw::noticeFaces(s);
  if (!f) return {};
  const double b = buttonTopOf(wrapAll(notice, *f, s), notice.keys.size());
  return NoticeLayout{b, int(std::lround(500 * s)), int(std::lround((b + 64) * s))};
}

bool hitButton(const NoticeLayout& layout, double scale, int x, int y) {
  const double s = scaleOf(scale);
  const double dx = x / s, dy = y / s;
  return dx >= 24 && dx <= 476 && dy >= layout.buttonTop && dy <= layout.buttonTop + 40;
}

double noticeScale(int areaHeight) { return std::clamp(areaHeight / 1080.0 * 1.3, 0.9, 2.6); }

draw::Canvas renderNotice(const StartNotice& n, bool hover, double scale) {
  const double s = scaleOf(scale);
  std::lock_guard lock(draw::drawLock());
  const draw::NoticeFaces* f = draw::noticeFaces(s);
  if (!f) return {};
  const Wrapped w = wrapAll(n, *f, s);
  const double b = buttonTopOf(w, n.keys.size());
  draw::Canvas cv(int(std::lround(500 * s)), int(std::lround((b + 64) * s)));
  const double W = cv.width();
  auto px = [s](double v) { return int(v * s); };

  draw::vicePanel(cv, 0, 0, W, cv.height(), 18 * s, s);

  // Header: the game's pill, the title, a divider.
  double titleX = 24 * s;
  if (!n.tag.empty()) {
    double pw = draw::pill(cv, f->small, n.tag, draw::kNeonPink, 24 * s, 20 * s, s, draw::pack(draw::kSunsetOrange));
    titleX = 24 * s + pw + 10 * s;
  }
  draw::text(cv, f->title, n.title, int(titleX), px(35), draw::pack(draw::kTextBright));
  draw::roundRectGrad(cv, draw::kNeonPink.withAlpha(120), draw::kSunsetOrange.withAlpha(0), 24 * s, 50 * s, W - 48 * s,
                      1 * s, 0, false);

  // The introduction.
  for (size_t i = 0; i < w.intro.size(); ++i)
    draw::text(cv, f->body, w.intro[i], px(24), px(72 + 17.0 * double(i)), draw::pack(draw::kTextDim));
  const double e = 72 + 17.0 * double(w.intro.size());

  // One striped row per key.
  for (size_t j = 0; j < n.keys.size(); ++j) {
    const double r = e + 8 + 30.0 * double(j);
    if (j % 2 == 0) draw::roundRectF(cv, Color{255, 255, 255, 12}, 18 * s, r * s, W - 36 * s, 26 * s, 8 * s);
    draw::keycap(cv, f->keys, n.keys[j].key, Align::kLeft, 26 * s, (r + 13) * s, s);
    draw::text(cv, f->keys, n.keys[j].label, px(76), px(r + 17.5), draw::pack(draw::kTextBright));
  }

  // The hint box: the tip, then the note.
  const double g = e + 8 + 30.0 * double(n.keys.size()) + 12;
  const double t = double(w.tip.size()), m = double(w.note.size());
  draw::roundRectF(cv, Color{255, 158, 61, 18}, 18 * s, g * s, W - 36 * s, (18 * t + 18 + 16 * m) * s, 10 * s);
  draw::bang(cv, 32 * s, (g + 17) * s, 6 * s, s);
  double y = g + 21;
  for (size_t i = 0; i < w.tip.size(); ++i, y += 18)
    draw::text(cv, f->tip, w.tip[i], px(48), px(y), draw::pack(draw::kTextBright));
  y = w.tip.empty() ? g + 21 : y;  // y is now 18 below the last tip line
  for (size_t i = 0; i < w.note.size(); ++i, y += 16)
    draw::text(cv, f->body, w.note[i], px(48), px(y), draw::pack(draw::kTextDim));

  // The confirm button: glow, gradient, and its label with the Enter key cap, centred together.
  const double bx = 24 * s, by = b * s, bw = 452 * s, bh = 40 * s, br = 20 * s;
  draw::glowRect(cv, draw::kNeonPink.withAlpha(hover ? 110 : 50), bx, by, bw, bh, br, 10 * s);
  draw::roundRectGrad(cv, draw::kNeonPink, draw::kSunsetOrange, bx, by, bw, bh, br, false);
  if (hover) draw::roundRectF(cv, Color{255, 255, 255, 30}, bx, by, bw, bh, br);
  const double tw = draw::textWidth(f->title, n.btn);
  const double group = tw + 12 * s + draw::keycapWidth(f->small, "Enter", s);
  const double tx = 250 * s - group / 2;
  draw::text(cv, f->title, n.btn, int(tx), px(b + 25.5), draw::pack(Color{18, 5, 26, 255}));
  draw::keycap(cv, f->small, "Enter", Align::kLeft, tx + tw + 12 * s, (b + 20) * s, s);
  return cv;
}

bool showStartNotice(int pid, const GameWindowFn& gameWindow, std::stop_token cancel, const StartNotice& notice) {
  std::lock_guard one(noticeLock());
  auto win = platform::OverlayWindow::create(platform::OverlayOptions{"Marvane", false, true});
  if (!win) return false;

  // Over the game window when there is a usable one, else centred on the primary screen.
  GameRect area{0, 0, 0, 0, false};
  std::optional<GameRect> game = pid != 0 && gameWindow ? gameWindow(pid) : std::nullopt;
  if (game && game->width() >= 200 && game->height() >= 200) {
    area = *game;
  } else {
    int w = 0, h = 0;
    for (const auto& m : platform::enumerateMonitors())
      if (m.primary || w == 0) w = m.width, h = m.height;
    if (w < 1 || h < 1) w = 1920, h = 1080;
    area = GameRect{0, 0, w, h, false};
  }
  const double s = noticeScale(area.height());
  const NoticeLayout layout = noticeLayout(notice, s);
  const int x = area.left + (area.width() - layout.width) / 2;
  const int y = area.top + (area.height() - layout.height) / 2;

  bool hover = false;
  auto show = [&] {
    draw::Canvas cv = renderNotice(notice, hover, s);
    win->present(cv.data(), cv.width(), cv.height(), x, y);
  };
  show();
  win->takeForeground();

  // Every 250 ms: withdrawn when the caller cancels, else back on top of the game.
  constexpr auto kTick = std::chrono::milliseconds(250);
  auto nextTick = std::chrono::steady_clock::now() + kTick;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
    for (const platform::InputEvent& ev : win->wait(std::max(left, std::chrono::milliseconds(0)))) {
      switch (ev.kind) {
        case platform::InputEvent::kKey:
          if (ev.key == platform::kKeyEnter || ev.key == platform::kKeySpace) return true;
          break;  // other keys are swallowed
        case platform::InputEvent::kMove:
          if (bool h = hitButton(layout, s, ev.x, ev.y); h != hover) {
            hover = h;
            show();
          }
          break;
        case platform::InputEvent::kClick:
          if (hitButton(layout, s, ev.x, ev.y)) return true;
          win->takeForeground();
          break;
        default:
          break;
      }
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      if (cancel.stop_requested()) return false;
      win->raise();
      nextTick = std::chrono::steady_clock::now() + kTick;
    }
  }
}

}  // namespace marvane::overlay
