// The start notice's content rules as a table, its layout and button hit test, and its pictures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/embedded.h"
#include "overlay/golden.h"
#include "overlay/start_notice.h"

using namespace marvane::overlay;
using nlohmann::json;

namespace {

std::vector<std::string> keysOf(const StartNotice& n) {
  std::vector<std::string> out;
  for (const auto& k : n.keys) out.push_back(k.key);
  return out;
}

}  // namespace

TEST(StartNotice, ContentFollowsTheProfile) {
  const json hot = {{"on_foot", "F1"}, {"driving", "F2"}, {"heavy_weapon", "F10"}, {"stealth", "F3"},
                    {"menu", "F9"},    {"map", "F4"},     {"aiming", "F6"},        {"skills", "F7"},  {"flying", "F8"}};
  const json labels = {{"stealth", {{"pt-BR", "Furtivo"}}}, {"on_foot", {{"pt-BR", "ignorado"}}}};
  const json gta = {{"game", "gta_vi"}, {"context_hotkeys", hot}, {"context_labels", labels},
                    {"bindings", {{"KeyW", "up"}}}};
  StartNotice n = buildStartNotice(gta.dump(), false);
  EXPECT_EQ(n.tag, "GTA VI");
  EXPECT_EQ(n.title, "Antes de jogar");
  EXPECT_EQ(n.btn, "Entendi, vamos jogar");
  EXPECT_EQ(n.note, "O GTA VI saiu há pouco tempo e ainda estamos ajustando os motores para tudo ficar automático.");
  // F5 first on a PlayStation, then by key: shorter first, so F10 is last.
  EXPECT_EQ(keysOf(n), (std::vector<std::string>{"F5", "F1", "F2", "F3", "F4", "F6", "F7", "F8", "F9", "F10"}));
  EXPECT_EQ(n.keys[0].label, "Botão PS (menu do console)");
  EXPECT_EQ(n.keys[1].label, "A pé");             // built-in label wins over the profile's
  EXPECT_EQ(n.keys[3].label, "Furtivo");          // the profile's own label
  EXPECT_EQ(n.keys[9].label, "heavy weapon");     // neither: the name with blanks
  EXPECT_EQ(n.keys[2].label, "Carro, moto e barco");

  struct Case {
    json profile;
    bool xbox;
    std::string tag;
    bool f5;
    bool gtaNote;
  } cases[] = {
      {{{"name", {{"pt-BR", "  Cyberpunk 2077 · PS5 · TOVRA"}}}}, false, "Cyberpunk 2077", true, false},
      {{{"name", {{"pt-BR", "Sem ponto"}}}}, true, "Sem ponto", false, false},                // Xbox: no F5
      {{{"game", "gta_vi"}, {"bindings", {{"F5", "pause"}}}}, false, "GTA VI", false, true},  // bound by the profile
      {{{"name", {{"en", "English only"}}}}, false, "", true, false},
      {{{"name", "not an object"}, {"context_hotkeys", {{"x", 5}}}}, false, "", true, false},  // odd types skipped
      {json::array({1, 2}), false, "", true, false},
  };
  for (const auto& c : cases) {
    StartNotice m = buildStartNotice(c.profile.dump(), c.xbox);
    EXPECT_EQ(m.tag, c.tag) << c.profile;
    EXPECT_EQ(!m.keys.empty() && m.keys[0].key == "F5", c.f5) << c.profile;
    EXPECT_EQ(m.note.starts_with("O GTA VI"), c.gtaNote) << c.profile;
  }
  // Not JSON at all: the fixed texts and the F5 row only.
  StartNotice bad = buildStartNotice("{nope", false);
  EXPECT_EQ(keysOf(bad), std::vector<std::string>{"F5"});
  EXPECT_EQ(bad.intro,
            "As teclas mudam sozinhas conforme o que acontece no jogo. Cada tecla abaixo ativa uma situação:");
  EXPECT_EQ(bad.tip, "Se a troca não acontecer sozinha, aperte a tecla da situação certa.");
}

TEST(StartNotice, LayoutScaleAndButton) {
  StartNotice n = buildStartNotice(R"({"game":"gta_vi","context_hotkeys":{"on_foot":"F1","driving":"F2"}})", false);
  NoticeLayout l = noticeLayout(n, 1.0);
  ASSERT_GT(l.buttonTop, 0);
  EXPECT_EQ(l.width, 500);
  EXPECT_EQ(l.height, int(std::lround(l.buttonTop + 64)));
  NoticeLayout l2 = noticeLayout(n, 2.0);
  EXPECT_EQ(l2.width, 1000);
  // Three key rows: each row adds 30 design units above the button.
  EXPECT_DOUBLE_EQ(l2.buttonTop, l.buttonTop);
  EXPECT_DOUBLE_EQ(noticeLayout(buildStartNotice("{}", false), 1).buttonTop, l.buttonTop - 60);

  const int b = int(l.buttonTop);
  struct { int x, y; bool on; } hits[] = {{24, b + 1, true},  {476, b + 40, true}, {23, b + 10, false},
                                          {477, b + 10, false}, {250, b - 1, false}, {250, b + 41, false}};
  for (auto h : hits) EXPECT_EQ(hitButton(l, 1, h.x, h.y), h.on) << h.x << "," << h.y;
  EXPECT_TRUE(hitButton(l2, 2, 2 * 250, 2 * (b + 20)));
  EXPECT_FALSE(hitButton(l2, 2, 250, b + 20 - 1000));
  EXPECT_TRUE(hitButton(l, 0, 250, b + 20));  // a scale of 0 counts as 1

  EXPECT_DOUBLE_EQ(noticeScale(1080), 1.3);
  EXPECT_DOUBLE_EQ(noticeScale(600), 0.9);
  EXPECT_DOUBLE_EQ(noticeScale(4320), 2.6);
}

TEST(StartNotice, PicturesMatchTheirReferences) {
  auto gta = embedded::read("profiles/gta-vi/0.7.4.json");
  auto cyber = embedded::read("profiles/jogos/tovra-cyberpunk-2077-ps5.json");
  ASSERT_TRUE(gta && cyber);
  StartNotice g = buildStartNotice(*gta, false);
  ASSERT_EQ(g.tag, "GTA VI");
  overlaytest::expectGolden(renderNotice(g, false, 1.3), "notice-gta-vi-ps");
  overlaytest::expectGolden(renderNotice(g, true, 1.0), "notice-gta-vi-ps-hover-1x");
  StartNotice c = buildStartNotice(*cyber, true);
  EXPECT_EQ(c.tag, "Cyberpunk 2077");
  draw::Canvas cv = renderNotice(c, false, 1.3);
  overlaytest::expectGolden(cv, "notice-cyberpunk-xbox");
  // Rounded corners stay clear; the body is opaque enough to read over any game.
  EXPECT_EQ(cv.at(0, 0)[3], 0);
  EXPECT_GT(cv.at(cv.width() / 2, 40)[3], 200);
}
