// The control overlay's content rules as tables, its layout from the game window, and its picture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/embedded.h"
#include "core/profile_info.h"
#include "draw/png.h"
#include "overlay/control_overlay.h"

using namespace marvane::overlay;
using nlohmann::json;

namespace {

// Builds a profile as serialized JSON text, because mapEntries takes the profile as a string. The
// outputs table maps each output name to a button, a trigger or a left-stick direction. Its "odd"
// output has a stick with only one number, so a test can check that such an output is ignored.
std::string doc(const json& bindings, const json& perContext = json::object()) {
  json outputs = {{"jump", {{"button", "cross"}}},      {"fire", {{"trigger", {{"which", "r2"}}}}},
                  {"aim", {{"trigger", {{"which", "l2"}}}}}, {"up", {{"left_stick", {0, -1}}}},
                  {"down", {{"left_stick", {0, 1}}}},   {"left", {{"left_stick", {-1, 0}}}},
                  {"right", {{"left_stick", {1, 0}}}},  {"map", {{"button", "touchpad"}}},
                  {"ok", {{"button", "cross"}}},        {"back", {{"button", "circle"}}},
                  {"odd", {{"left_stick", {1}}}}};
  return json{{"bindings", bindings}, {"bindings_per_context", perContext}, {"outputs", outputs}}.dump();
}

// Identity key labeler, so entries keep the raw key codes and the expectations can name them
// directly.
std::string same(std::string_view k) { return std::string(k); }

// Linear search for the entry of a button name; it returns nullptr when the button has no entry,
// which the tests use to assert that a button is absent.
const Entry* find(const std::vector<Entry>& es, std::string_view b) {
  for (const auto& e : es)
    if (e.button == b) return &e;
  return nullptr;
}

}  // namespace

TEST(ControlOverlay, KeyRankShortKeyAndSituationNames) {
  struct { const char* key; int rank; } ranks[] = {{"KeyF", 0},   {"ShiftLeft", 0}, {"Space", 0},     {"Tab", 0},
                                                   {"MouseLeft", 1}, {"Mouse", 1}, {"ArrowUp", 2},   {"Numpad1", 4},
                                                   {"Numpad", 4}, {"Arr", 3},     {"Enter", 3},  {"F5", 3}};
  // The bare prefixes "Mouse" and "Numpad" still rank 1 and 4, but "Arr" is not treated as an
  // arrow key and ranks 3, like Enter and F5.
  for (auto r : ranks) EXPECT_EQ(keyRank(r.key), r.rank) << r.key;
  EXPECT_EQ(shortKey("Botão esquerdo"), "M1");
  EXPECT_EQ(shortKey("Shift (segurar)"), "Shift");
  EXPECT_EQ(shortKey("Seta ↑"), "↑");
  EXPECT_EQ(shortKey("Num 5"), "N5");
  EXPECT_EQ(shortKey("Espaço (segurar)"), "Esp");
  EXPECT_EQ(shortKey("Roda para cima"), "Roda↑");
  // Known situation names get fixed labels; "heavy_weapon" shows an unknown name coming back
  // uppercased, with the underscore turned into a blank.
  EXPECT_EQ(contextName("map_car"), "MAPA");
  EXPECT_EQ(contextName("on_foot"), "A PÉ");
  EXPECT_EQ(contextName("heavy_weapon"), "HEAVY WEAPON");
}

TEST(ControlOverlay, EntriesFollowTheSituationRules) {
  // ArrowUp, KeyF and MouseLeft all feed fire (r2) to exercise the ranking; KeyM and KeyX name
  // outputs missing from the table, and KeyZ names the malformed stick.
  const json base = {{"KeyW", "up"},        {"KeyA", "left"}, {"KeyS", "down"}, {"KeyD", "right"},
                     {"Space", "jump"},      {"MouseLeft", "fire"}, {"ShiftLeft", "aim"}, {"ArrowUp", "fire"},
                     {"KeyF", "fire"},       {"Enter", "ok"}, {"Backspace", "back"}, {"KeyM", "nothing"},
                     {"KeyX", "unknown"},    {"KeyZ", "odd"}};
  // driving binds ShiftLeft under a ":hold" key, and on_foot tries to send Space to the touchpad
  // output.
  const json per = {{"driving", {{"ShiftLeft:hold", "jump"}}}, {"on_foot", {{"Space", "map"}}}};
  // on_foot ignores the per-situation bindings; right stick is always "Mouse".
  auto foot = mapEntries(doc(base, per), "on_foot", same);
  ASSERT_NE(find(foot, "cross"), nullptr);
  EXPECT_EQ(find(foot, "cross")->keys, std::vector<std::string>{"Space"});
  EXPECT_EQ(find(foot, "rstick")->keys, std::vector<std::string>{"Mouse"});
  // Lower rank first: KeyF before MouseLeft before ArrowUp, two at most.
  EXPECT_EQ(find(foot, "r2")->keys, (std::vector<std::string>{"KeyF", "MouseLeft"}));
  // All four WASD direction keys collect on the single lstick entry.
  EXPECT_EQ(find(foot, "lstick")->keys.size(), 4u);
  // Enter and Backspace only in "menu": outside it the buttons are listed without keys.
  EXPECT_TRUE(find(foot, "circle")->keys.empty());
  auto menu = mapEntries(doc(base, per), "menu", same);
  EXPECT_EQ(find(menu, "circle")->keys, std::vector<std::string>{"Backspace"});
  // "ShiftLeft:hold" replaces every base binding on ShiftLeft.
  auto drive = mapEntries(doc(base, per), "driving", same);
  // Once the hold binding takes ShiftLeft, aim has no key left and l2 drops out of the driving
  // entries.
  EXPECT_EQ(find(drive, "l2"), nullptr);
  // The hold binding is listed on cross under its full name, ":hold" included.
  EXPECT_NE(std::find(find(drive, "cross")->keys.begin(), find(drive, "cross")->keys.end(), "ShiftLeft:hold"),
            find(drive, "cross")->keys.end());
  // Fixed order; unknown outputs, "nothing" and a one-number stick add nothing.
  std::vector<std::string> order;
  for (const auto& e : foot) order.push_back(e.button);
  // circle is listed without keys, while touchpad, whose only binding is the ignored per-situation
  // one, is not listed at all.
  EXPECT_EQ(order, (std::vector<std::string>{"l2", "lstick", "r2", "circle", "cross", "rstick"}));
  EXPECT_EQ(order.front(), "l2");
  EXPECT_EQ(order.back(), "rstick");
  // A profile that does not parse gives nothing at all.
  EXPECT_TRUE(mapEntries("{nope", "on_foot", same).empty());
  // An empty object still yields the rstick entry, since its "Mouse" key does not come from the
  // profile.
  EXPECT_EQ(mapEntries("{}", "on_foot", same), (std::vector<Entry>{{"rstick", {"Mouse"}}}));
}

TEST(ControlOverlay, ScaleAndPlaceFromTheGameWindow) {
  // 1080 gives 1 and 2160 gives 2; the expected values show a floor of 0.75 (600 and 100) and a
  // ceiling of 2.5 (9000).
  struct { int height; double scale; } scales[] = {{1080, 1.0}, {2160, 2.0}, {600, 0.75}, {100, 0.75}, {9000, 2.5}};
  for (auto c : scales) EXPECT_DOUBLE_EQ(overlayScale(c.height), c.scale) << c.height;
  // A 300×176 panel at scale 1 with a 24 px margin from the bottom-right corner: x = 1920 − 300 −
  // 24 = 1596 and y = 1080 − 176 − 24 = 880.
  auto [x, y] = panelPosition(GameRect{0, 0, 1920, 1080, true}, 1.0);
  EXPECT_EQ(x, 1920 - 300 - 24);
  EXPECT_EQ(y, 1080 - 176 - 24);
  auto c = render("on_foot", {}, "End oculta", 1.0, false);
  EXPECT_EQ(c.width(), 300);
  EXPECT_EQ(c.height(), 176);
  // At scale 2 both canvas sides double, to 600×352.
  auto big = render("driving", {}, "", 2.0, true);
  EXPECT_EQ(big.width(), 600);
  EXPECT_EQ(big.height(), 352);
  auto odd = render("", {}, "", -3, false);  // an absurd scale draws at 1
  EXPECT_EQ(odd.width(), 300);
}

TEST(ControlOverlay, TheGtaViPictureShowsItsKeys) {
  // Reads the GTA VI profile by path through embedded::read; the test stops if it is absent.
  auto profile = embedded::read("profiles/gta-vi/0.7.4.json");
  ASSERT_TRUE(profile);
  // keyLabel turns key codes into display names, which mapEntries then shortens.
  auto entries = mapEntries(*profile, "on_foot", [](std::string_view k) { return marvane::keyLabel(k); });
  EXPECT_FALSE(entries.empty());
  ASSERT_NE(find(entries, "r2"), nullptr);
  EXPECT_EQ(find(entries, "r2")->keys.front(), "M1");  // "Botão esquerdo" shortened
  auto cv = render("on_foot", entries, "End oculta", 1.0, false);
  // The panel is drawn (opaque body) and its corners stay clear.
  EXPECT_EQ(cv.at(0, 0)[3], 0);
  EXPECT_GT(cv.at(150, 88)[3], 200);
  // A snapshot is written only when MARVANE_SHOTS_DIR is set, and the result of the write is
  // ignored.
  if (const char* dir = std::getenv("MARVANE_SHOTS_DIR")) (void)draw::writePng(std::string(dir) + "/overlay-gta-vi-on-foot.png", cv);
}

// Reference pictures: GTA VI on foot, driving and aiming, PlayStation and Xbox, scales 1 and 2, and
// another game. A difference writes the actual picture and a difference picture into the test's
// output folder; MARVANE_UPDATE_GOLDEN=1 writes new references instead.
TEST(ControlOverlay, PicturesMatchTheirReferences) {
  // Each case gives the reference file name, the profile path, the situation, the scale, and
  // whether Xbox glyphs are used.
  struct Case { const char* name; const char* profile; const char* ctx; double scale; bool xbox; } cases[] = {
      {"gta-vi-on-foot-ps-1x", "profiles/gta-vi/0.7.4.json", "on_foot", 1.0, false},
      {"gta-vi-driving-ps-1x", "profiles/gta-vi/0.7.4.json", "driving", 1.0, false},
      {"gta-vi-aiming-xbox-1x", "profiles/gta-vi/0.7.4.json", "aiming", 1.0, true},
      {"gta-vi-on-foot-xbox-2x", "profiles/gta-vi/0.7.4.json", "on_foot", 2.0, true},
      {"cyberpunk-on-foot-ps-1x", "profiles/jogos/tovra-cyberpunk-2077-ps5.json", "on_foot", 1.0, false},
      {"cyberpunk-driving-ps-2x", "profiles/jogos/tovra-cyberpunk-2077-ps5.json", "driving", 2.0, false},
  };
  // References live in the source tree, so an update lands there; mismatch pictures go to a folder
  // under the temporary directory.
  const std::filesystem::path golden = std::filesystem::path(MARVANE_SOURCE_DIR) / "tests/overlay/golden";
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "marvane-overlay-pictures";
  std::filesystem::create_directories(out);
  // Only the presence of the variable is checked, so any value, not just 1, switches to writing
  // references.
  const bool update = std::getenv("MARVANE_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    auto profile = embedded::read(c.profile);
    ASSERT_TRUE(profile) << c.profile;
    auto entries = mapEntries(*profile, c.ctx, [](std::string_view k) { return marvane::keyLabel(k); });
    auto cv = render(c.ctx, entries, "End oculta", c.scale, c.xbox);
    const auto ref = golden / (std::string(c.name) + ".png");
    // In update mode the reference is rewritten and the comparison for that case is skipped.
    if (update) {
      ASSERT_TRUE(draw::writePng(ref, cv)) << c.name;
      continue;
    }
    auto st = draw::matchesPng(cv, ref, out, 2);
    // The error text is read only when the comparison failed.
    EXPECT_TRUE(st) << c.name << ": " << (st ? "" : st.error().text()) << " (pictures in " << out << ")";
  }
}
