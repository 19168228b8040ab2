/*
 * Covers the read-only view of a profile. keyLabel turns binding keys into Portuguese labels.
 * parseProfile builds a ProfileInfo with name, DPI, contexts, key rows per context and game
 * settings. readOrdered keeps the order of JSON members. A context's rows start from the base
 * bindings, where a context binding changes the row in place or switches it off. A layer reached
 * by holding a key lists only its own rows.
 */
#include <gtest/gtest.h>

#include "core/factory.h"
#include "core/profile_info.h"

using namespace marvane;

// A suffix after the colon becomes a Portuguese suffix. layer= reads as holding and layer_toggle=
// as toggling, and an unknown suffix is dropped. Names with no rule, such as IntlBackslash, are
// shown as they are.
TEST(KeyLabel, Table) {
  struct Case { const char* key; const char* label; } cases[] = {
      {"ShiftLeft:hold", "Shift (segurar)"},
      {"MouseRight:layer=aiming", "Botão direito (segurar)"},
      {"KeyW", "W"},
      {"F6", "F6"},
      {"Numpad8", "Num 8"},
      {"NumpadAdd", "Num Add"},
      {"Digit1", "1"},
      {"IntlBackslash", "IntlBackslash"},
      {"Backquote", "Backquote"},
      {"KeyQ:toggle", "Q (liga/desliga)"},
      {"Tab:layer_toggle=map", "Tab (liga/desliga)"},
      {"Space:double", "Espaço (2 toques)"},
      {"KeyE:triple", "E (3 toques)"},
      {"KeyR:long", "R (toque longo)"},
      {"ArrowUp", "Seta ↑"},
      {"AltRight", "Alt Gr"},
      {"Mouse5", "Botão lateral 2"},
      {"KeyZ:bogus", "Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyLabel(c.key), c.label) << c.key;
}

namespace {
// Keeps only each row's displayed key label, in row order.
std::vector<std::string> keysOf(const std::vector<KeyRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.key);
  return out;
}
}  // namespace

TEST(ParseProfile, GtaViRowsPerSituation) {
  auto info = parseProfile(defaultProfile());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->id, "tovra-gta-vi-ps5");
  EXPECT_EQ(info->name, "GTA VI · PS5 · TOVRA");
  EXPECT_EQ(info->dpi, 1600);
  EXPECT_EQ(info->contexts, (std::vector<std::string>{"on_foot", "aiming", "driving", "flying", "menu", "map"}));

  // Aiming is reached by holding the right button: only its own layer, in its order.
  const auto& aiming = info->keys.at("aiming");
  ASSERT_FALSE(aiming.empty());
  EXPECT_EQ(aiming[0].key, "Roda para cima");
  EXPECT_NE(aiming[0].action.find("(direcional ↑)"), std::string::npos) << aiming[0].action;

  // Driving: W keeps its place with the driving label, Shift is switched off, H follows the base keys.
  const auto& driving = info->keys.at("driving");
  auto keys = keysOf(driving);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0], "W");
  // A driving binding on W changes the action in place instead of adding a row.
  EXPECT_EQ(driving[0].action, "Acelerar (R2)");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "Shift (segurar)"), 0);
  EXPECT_EQ(keys.back(), "H");

  // On foot, the wheel does nothing and shows no row.
  auto foot = keysOf(info->keys.at("on_foot"));
  EXPECT_EQ(std::count(foot.begin(), foot.end(), "Roda para cima"), 0);
  EXPECT_EQ(foot[0], "W");

  EXPECT_EQ(info->gameSettings.size(), 7u);
  // Six of the seven game settings are required.
  EXPECT_EQ(std::count_if(info->gameSettings.begin(), info->gameSettings.end(), [](auto& g) { return g.required; }), 6);
}

TEST(ParseProfile, EdgeCases) {
  // KeyE and KeyE:hold share an action, and only one E row comes out. The day_one setting has
  // neither path nor value and is left out.
  auto info = parseProfile(R"J({
    "profile_id": "x-ps5", "name": {"de": "Nur Deutsch"}, "contexts": ["on_foot", "menu"],
    "bindings": {"KeyW": "fwd", "KeyE": "use", "KeyE:hold": "use"},
    "bindings_per_context": {"menu": null, "ghost": {"KeyQ": "fwd"}},
    "outputs": {"fwd": {"label": {"en": "Forward (L)"}}, "use": {"button": "square"}},
    "required_game_settings": [
      {"id": "day_one", "label": {"pt-BR": "Atualização"}},
      {"id": "fov", "path": "Video", "value": "90", "importance": "optional", "label": {"pt-BR": ""}}
    ]})J");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->name, "x-ps5");  // only "de": shown under the ID
  EXPECT_EQ(keysOf(info->keys.at("menu")), (std::vector<std::string>{"W", "E"}));  // null layer is empty
  // Labels are taken from the locale map even when only en is present.
  EXPECT_EQ(info->keys.at("on_foot")[0].action, "Forward (L)");
  EXPECT_EQ(info->keys.at("on_foot")[1].action, "use");  // no label: the action name
  // A layer for a context missing from contexts gives no rows.
  EXPECT_EQ(info->keys.count("ghost"), 0u);
  ASSERT_EQ(info->gameSettings.size(), 1u);
  // An empty pt-BR label falls back to the setting's ID.
  EXPECT_EQ(info->gameSettings[0].label, "fov");
  EXPECT_EQ(info->gameSettings[0].path, "Video");
  EXPECT_FALSE(info->gameSettings[0].required);
  // A document without required_game_settings has none, and malformed JSON is an error.
  EXPECT_TRUE(parseProfile(R"J({"profile_id": "y"})J")->gameSettings.empty());
  EXPECT_FALSE(parseProfile("{not json"));
}

TEST(Ordered, KeepsFirstPositionAndLastValue) {
  auto o = readOrdered(OJson::parse(R"J({"b": 1, "a": 2, "b": 3})J"));
  EXPECT_EQ(o.keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(o.vals["b"], 3);
  // Null and non-object values give no keys.
  EXPECT_TRUE(readOrdered(OJson()).keys.empty());
  EXPECT_TRUE(readOrdered(OJson::array({1})).keys.empty());
}
