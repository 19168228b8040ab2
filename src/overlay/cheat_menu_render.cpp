// The cheat menu's picture: header, help line, the visible rows with their codes, the scroll bar,
// the slow toggle, the instruction and the warning, and over them the card of a cheat being sent,
// sent, or a message.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw/text.h"
#include "draw/widgets.h"
#include "overlay/cheat_menu.h"
#include "overlay/control_overlay.h"

namespace marvane::overlay {

using draw::Align;
using draw::Color;

namespace {

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kSoftPink{255, 122, 192, 255};
constexpr Color kCodeText{255, 207, 138, 255};

// The code of a cheat as pad arrows joined by single spaces.
std::string arrowText(const cheats::Cheat& c) {
  std::string out;
  for (const auto& a : c.arrows) {
    if (!out.empty()) out += ' ';
    out += buttonGlyph(a, false);
  }
  return out;
}

void centred(draw::Canvas& cv, const draw::Face& face, std::string_view s, double cx, double baseline, Color c) {
  draw::text(cv, face, s, int(cx - draw::textWidth(face, s) / 2.0), int(baseline), draw::pack(c));
}

void card(draw::Canvas& cv, const draw::MenuFaces& f, const MenuView& v, double s) {
  const double W = cv.width(), H = cv.height();
  draw::roundRectF(cv, Color{8, 4, 16, 205}, 1.4 * s, 1.4 * s, W - 2.8 * s, H - 2.8 * s, 16.6 * s);
  const double x = 34 * s, w = W - 68 * s, h = 160 * s, top = H / 2 - 80 * s;
  draw::glowRect(cv, draw::kNeonPink.withAlpha(50), x, top, w, h, 14 * s, 16 * s);
  draw::vicePanel(cv, x, top, w, h, 14 * s, s);
  const double cx = x + w / 2;

  if (v.phase == MenuPhase::kSending) {
    centred(cv, f.small, "ENVIANDO", cx, top + 30 * s, kSoftPink);
    centred(cv, f.title, v.running, cx, top + 52 * s, draw::kTextBright);
    const double tx = 58 * s, ty = top + 70 * s, tw = W - 116 * s;
    draw::roundRectF(cv, kWhite.withAlpha(30), tx, ty, tw, 10 * s, 5 * s);
    const double p = v.steps < 1 ? 0 : std::min(1.0, double(v.step + 1) / v.steps);
    if (p > 0) {
      const double bw = std::max(10 * s, p * tw);
      draw::glowRect(cv, draw::kNeonPink.withAlpha(80), tx, ty, bw, 10 * s, 5 * s, 8 * s);
      draw::roundRectGrad(cv, draw::kNeonPink, draw::kSunsetOrange, tx, ty, bw, 10 * s, 5 * s, false);
    }
    char line[160];
    std::snprintf(line, sizeof line, "passo %d de %d · não aperte nada, o controle volta sozinho", v.step + 1, v.steps);
    centred(cv, f.body, line, cx, top + 104 * s, draw::kTextDim);
    const double kw = draw::keycapWidth(f.small, "Esc", s);
    const double pair = kw + 8 * s + draw::textWidth(f.small, "cancela");
    const double left = cx - pair / 2;
    draw::keycap(cv, f.small, "Esc", Align::kLeft, left, top + 132 * s, s);
    draw::text(cv, f.small, "cancela", int(left + kw + 8 * s), int(top + 136 * s), draw::pack(draw::kTextDim));
  } else if (v.phase == MenuPhase::kSent) {
    draw::checkMark(cv, cx, top + 44 * s, 17 * s, s);
    centred(cv, f.title, "Trapaça enviada", cx, top + 92 * s, draw::kTextBright);
    centred(cv, f.body, v.running + ": confira o aviso no jogo", cx, top + 114 * s, draw::kTextDim);
    centred(cv, f.small, "voltando ao jogo...", cx, top + 138 * s, kSoftPink);
  } else {
    draw::bang(cv, cx, top + 36 * s, 15 * s, s);
    auto lines = draw::wrapText(f.list, v.msg, W - 108 * s);
    for (size_t i = 0; i < lines.size(); ++i)
      centred(cv, f.list, lines[i], cx, top + (78 + 19.0 * double(i)) * s, draw::kTextBright);
    centred(cv, f.small, "Esc fecha", cx, top + 146 * s, draw::kTextDim);
  }
}

}  // namespace

double menuScale(int areaHeight) { return std::clamp(areaHeight / 1080.0 * 1.15, 0.8, 2.5); }

draw::Canvas renderMenu(const MenuView& v, const std::vector<cheats::Cheat>& list, double scale, bool xbox) {
  const double s = scale > 0 ? scale : 1;
  std::lock_guard lock(draw::drawLock());
  const draw::MenuFaces* f = draw::menuFaces(s);
  if (!f) return {};
  draw::Canvas cv(int(std::lround(470 * s)), int(std::lround(552 * s)));
  const double W = cv.width(), H = cv.height();
  auto px = [s](double v) { return int(v * s); };

  draw::vicePanel(cv, 0, 0, W, H, 18 * s, s);

  // Header: pill and title on the left; "0 ou Esc fecha" on the right, laid out from the edge in.
  const double pw = draw::pill(cv, f->small, "GTA VI", draw::kNeonPink, 18 * s, 15 * s, s, draw::pack(draw::kSunsetOrange));
  draw::text(cv, f->title, "TRAPAÇAS", int(18 * s + pw + 10 * s), px(30), draw::pack(draw::kTextBright));
  const double closeX = W - 18 * s - draw::textWidth(f->small, "fecha");
  draw::text(cv, f->small, "fecha", int(closeX), px(28), draw::pack(draw::kTextDim));
  const double escW = draw::keycap(cv, f->small, "Esc", Align::kRight, closeX - 6 * s, 24 * s, s);
  const double orX = closeX - 6 * s - escW - 4 * s - draw::textWidth(f->small, "ou");
  draw::text(cv, f->small, "ou", int(orX), px(28), draw::pack(draw::kTextDim));
  draw::keycap(cv, f->small, "0", Align::kRight, orX - 4 * s, 24 * s, s);

  draw::text(cv, f->body, "↑ ↓ ou mouse escolhem · Enter ou clique envia · celular fechado, a pé", px(18), px(58),
             draw::pack(draw::kTextDim));
  draw::roundRectGrad(cv, draw::kNeonPink.withAlpha(120), draw::kSunsetOrange.withAlpha(0), 18 * s, 65 * s, W - 36 * s,
                      1 * s, 0, false);

  // The visible rows.
  const int count = int(list.size());
  for (int i = 0; i < kMenuRows && v.top + i < count; ++i) {
    const int idx = v.top + i;
    if (idx < 0) continue;
    const cheats::Cheat& c = list[size_t(idx)];
    const double y = 74 + 40.0 * i;
    const double rx = 12 * s, ry = (y + 2) * s, rw = W - 26 * s, rh = 36 * s, rr = 10 * s;
    if (idx == v.sel) {
      draw::glowRect(cv, Color{255, 61, 132, 40}, rx, ry, rw, rh, rr, 6 * s);
      draw::roundRectGrad(cv, Color{255, 61, 132, 120}, Color{255, 158, 61, 60}, rx, ry, rw, rh, rr, false);
      draw::roundRectGrad(cv, draw::kNeonPink, draw::kSunsetOrange, 12 * s, (y + 9) * s, 3.5 * s, 22 * s, 1.7 * s,
                          true);
    } else if (idx == v.hover) {
      draw::roundRectF(cv, kWhite.withAlpha(18), rx, ry, rw, rh, rr);
    }
    draw::text(cv, f->list, c.name, px(24), px(y + 19), draw::pack(draw::kTextBright));
    if (c.confirmed)
      draw::text(cv, f->small, c.effect, px(24), px(y + 32), draw::pack(draw::kTextDim));
    else
      draw::text(cv, f->small, "não confirmada · " + c.effect, px(24), px(y + 32), draw::pack(draw::kWarnAmber));
    const std::string code = arrowText(c);
    const double cw = draw::textWidth(f->list, code) + 14 * s;
    const double bx = W - 22 * s - cw;
    draw::roundRectF(cv, Color{12, 6, 22, 200}, bx, (y + 8) * s, cw, 20 * s, 10 * s);
    draw::roundRectF(cv, Color{255, 207, 138, 30}, bx, (y + 8) * s, cw, 20 * s, 10 * s);
    draw::text(cv, f->list, code, int(bx + 7 * s), px(y + 22), draw::pack(kCodeText));
  }

  // The scroll bar, when the list is longer than the rows.
  if (count > kMenuRows) {
    draw::roundRectF(cv, kWhite.withAlpha(26), W - 8 * s, 78 * s, 3 * s, 352 * s, 1.5 * s);
    const double thumb = 352.0 * kMenuRows / count;
    const double ty = 78 + std::clamp(v.top, 0, count - kMenuRows) * (352 - thumb) / (count - kMenuRows);
    draw::roundRectGrad(cv, draw::kNeonPink, draw::kSunsetOrange, W - 8 * s, ty * s, 3 * s, thumb * s, 1.5 * s, true);
  }

  // The slow toggle.
  draw::roundRectGrad(cv, draw::kNeonPink.withAlpha(170), draw::kSunsetOrange.withAlpha(140), 288 * s, 446 * s, 168 * s,
                      28 * s, 14 * s, false);
  draw::roundRectF(cv, Color{28, 14, 46, 245}, 289.2 * s, 447.2 * s, 165.6 * s, 25.6 * s, 13 * s);
  const double vw = draw::keycap(cv, f->small, "V", Align::kLeft, 298 * s, 460 * s, s);
  draw::text(cv, f->small, v.slow ? "Velocidade lenta" : "Velocidade normal", int(298 * s + vw + 8 * s), px(464),
             draw::pack(draw::kTextBright));

  // How the code is typed, with the shoulder buttons of this console.
  draw::text(cv, f->small,
             "Abre o celular (↑) e digita segurando " + buttonGlyph("l1", xbox) + "+" + buttonGlyph("r1", xbox) + ".",
             px(18), px(464), draw::pack(draw::kTextDim));

  // The warning.
  draw::roundRectF(cv, Color{255, 158, 61, 16}, 14 * s, 480 * s, W - 28 * s, 56 * s, 10 * s);
  draw::bang(cv, 28 * s, 498 * s, 6 * s, s);
  const char* warning[] = {"Precisa ter terminado a história e desbloqueado a trapaça",
                           "(Pausa › Progresso › Trapaças). Trapaça desliga troféus e",
                           "o salvamento até recarregar o jogo: salve antes."};
  for (int i = 0; i < 3; ++i) draw::text(cv, f->body, warning[i], px(42), px(496 + 15 * i), draw::pack(draw::kTextDim));

  if (v.phase != MenuPhase::kList || !v.msg.empty()) card(cv, *f, v, s);
  return cv;
}

}  // namespace marvane::overlay
