/*
 * Checks how a profile document is adapted before use. The mouse settings become an engine DPI and
 * a sensitivity factor, and that factor rescales each context's look sensitivity. A PlayStation
 * profile is rewritten for Xbox in its ID, platform, button names and help texts. The last test
 * goes through publishProfile, which reads the selected profile from a ProfileStore and writes its
 * ID, name, key rows, game settings and sensitivities into the Hub's State. It publishes once
 * normally and once with the process-wide xboxPlatform() flag set.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/factory.h"
#include "core/hub.h"
#include "core/profile_apply.h"

using namespace marvane;
using nlohmann::json;

// The expected values agree with engineDpi = dpi×100/sens, rounded and held at 100 or more, and a
// factor that restores what the rounding or the floor lost. For example 1600×100/700 = 228.57 →
// 229 and 229×700/160000 = 1.001875. Also 800×100/1600 = 50 is raised to 100, which leaves a
// factor of 2. Default Settings give the same 229 as dpi 1600 with sens 0.
TEST(Sensitivity, EngineDPIAndFactor) {
  Settings s;
  EXPECT_EQ(engineDpi(s), 229);
  EXPECT_DOUBLE_EQ(profileSensFactor(s), 1.0018749999999998);
  s.dpi = 800;
  s.sens = 1600;
  EXPECT_EQ(engineDpi(s), 100);
  EXPECT_DOUBLE_EQ(profileSensFactor(s), 2);
  s.dpi = 1600;
  s.sens = 0;  // the engine then uses 700
  EXPECT_EQ(engineDpi(s), 229);
  s.sens = 100;
  EXPECT_EQ(engineDpi(s), 1600);
  EXPECT_EQ(profileSensFactor(s), 1);
  // A zero DPI gives the neutral factor 1.
  s.dpi = 0;
  EXPECT_EQ(profileSensFactor(s), 1);
}

TEST(Sensitivity, WithSensOnTheGtaViDocument) {
  const std::string doc = defaultProfile();
  // The numbers agree with each context's document value times the factor, kept to three decimals:
  // driving 0.6 × 1.001875 = 0.601125 → 0.601. Aim sensitivity 400 puts aiming at 4 before the
  // factor, so 4.0075 → 4.007.
  json d = json::parse(withSens(doc, 400, profileSensFactor(Settings{})));
  auto per = d["look"]["per_context"];
  EXPECT_EQ(per["aiming"]["sensitivity"], 4.007);
  EXPECT_EQ(per["driving"]["sensitivity"], 0.601);
  for (const char* c : {"on_foot", "flying", "menu", "map"}) EXPECT_EQ(per[c]["sensitivity"], 1.002) << c;
  EXPECT_EQ(per["aiming"]["deadzone"], 0.17);
  EXPECT_EQ(per["map"]["mouse_use"], "cursor");

  // Inputs that change nothing give back the input text itself, so the document's formatting is
  // kept.
  EXPECT_EQ(withSens(doc, 100, 1), doc);
  EXPECT_EQ(withSens(doc, 0, 1.0005), doc);

  // A factor of 40 would put every context above 20, and each comes out as 20.
  json forty = json::parse(withSens(doc, 400, 40));
  for (auto& [k, v] : forty["look"]["per_context"].items()) EXPECT_EQ(v["sensitivity"], 20) << k;

  Settings s;
  s.dpi = 800;
  s.sens = 1600;
  // With aim sensitivity 0 the aiming entry either has no sensitivity or is plainly scaled to 2.
  json two = json::parse(withSens(doc, 0, profileSensFactor(s)));
  EXPECT_EQ(two["look"]["per_context"]["driving"]["sensitivity"], 1.2);
  EXPECT_EQ(two["look"]["per_context"]["on_foot"]["sensitivity"], 2);
  EXPECT_FALSE(two["look"]["per_context"]["aiming"].contains("sensitivity") &&
               two["look"]["per_context"]["aiming"]["sensitivity"] != 2);
  // Text that is not JSON is returned as given.
  EXPECT_EQ(withSens("not json", 400, 2), "not json");
}

// Only the first "-ps5" becomes "-xbox", and an ID that already ends in "-xbox" is kept. Otherwise
// "-xbox" is appended and the ID is cut so the result has 63 characters (58 + 5).
TEST(Xbox, ProfileID) {
  EXPECT_EQ(xboxProfileId("tovra-gta-vi-ps5"), "tovra-gta-vi-xbox");
  EXPECT_EQ(xboxProfileId("a-ps5-b-ps5"), "a-xbox-b-ps5");
  EXPECT_EQ(xboxProfileId("meu-xbox"), "meu-xbox");
  EXPECT_EQ(xboxProfileId(std::string(70, 'a')), std::string(58, 'a') + "-xbox");
}

TEST(Xbox, ConversionTexts) {
  std::string doc = R"J({
    "profile_id": "t-ps5", "platform": "ps5",
    "feedback_states": [], "auto_context_from_feedback": {}, "menu_watch": {}, "feedback_patterns": 1,
    "outputs": {
      "a": {"label": {"pt-BR": "Pular (X)", "en": "Reload (Square)", "de": "Nachladen (Quadrado)"}, "button": "cross"},
      "b": {"label": {"pt-BR": "Mapa (Touchpad) L1 L10 R2", "en": "Menu (Options) on PS5"}, "button": "touchpad"},
      "c": {"label": {"fr": "Cercle (Circle) Triângulo"}, "name": "Cross"}
    },
    "help_overlay": {"notes": {"on_foot": {"pt-BR": "x"}, "driving": {"pt-BR": "(X) fica"}}}})J";
  // The four feedback and menu members are removed. Every locale string of each output label is
  // rewritten from PlayStation button names to Xbox ones.
  json x = json::parse(xboxProfile(doc));
  EXPECT_EQ(x["platform"], "xbox_series");
  EXPECT_EQ(x["profile_id"], "t-xbox");
  for (const char* k : {"feedback_states", "auto_context_from_feedback", "menu_watch", "feedback_patterns"})
    EXPECT_FALSE(x.contains(k)) << k;
  EXPECT_EQ(x["outputs"]["a"]["label"]["pt-BR"], "Pular (A)");
  EXPECT_EQ(x["outputs"]["a"]["label"]["en"], "Reload (X)");  // replaced text is not scanned again
  EXPECT_EQ(x["outputs"]["a"]["label"]["de"], "Nachladen (X)");
  EXPECT_EQ(x["outputs"]["a"]["button"], "cross");
  // L1 becomes LB and R2 becomes RT, but L10 is left alone, so only whole names are replaced. The
  // touchpad button becomes share.
  EXPECT_EQ(x["outputs"]["b"]["label"]["pt-BR"], "Mapa (View) LB L10 RT");
  EXPECT_EQ(x["outputs"]["b"]["label"]["en"], "Menu (Menu) on Xbox");
  EXPECT_EQ(x["outputs"]["b"]["button"], "share");
  // Circle and Triângulo are replaced even outside parentheses, while Cercle is not.
  EXPECT_EQ(x["outputs"]["c"]["label"]["fr"], "Cercle (B) Y");
  EXPECT_EQ(x["outputs"]["c"]["name"], "Cross");  // not a locale member
  // The on_foot note is replaced by a fixed text, and a de entry is added that equals the en one.
  EXPECT_EQ(x["help_overlay"]["notes"]["on_foot"]["pt-BR"],
            "No Xbox: entrou num veículo, aperte F7. F (sair) ou F6 volta para a pé.");
  EXPECT_EQ(x["help_overlay"]["notes"]["on_foot"]["de"], x["help_overlay"]["notes"]["on_foot"]["en"]);
  EXPECT_EQ(x["help_overlay"]["notes"]["driving"]["pt-BR"], "(A) fica");
  std::string once = xboxProfile(doc);
  EXPECT_EQ(xboxProfile(once), once);  // already converted
}

TEST(Publish, ShowsTheSelectedProfileAndItsSensitivities) {
  Hub hub;
  ProfileStore store("", {defaultProfile()});
  ProfileEdit e = store.view("tovra-gta-vi-ps5")->factory;
  e.sens = 900;
  e.aimSens = 250;
  ASSERT_TRUE(store.save("tovra-gta-vi-ps5", e));
  // The edited sens 900 and aimSens 250 must reach State.settings, with sensSet marked.
  auto info = publishProfile(hub, store);
  ASSERT_TRUE(info);
  hub.read([](const State& s) {
    EXPECT_EQ(s.profile.id, "tovra-gta-vi-ps5");
    EXPECT_EQ(s.profile.name, "GTA VI · PS5 · TOVRA");
    EXPECT_EQ(s.keys.size(), 6u);
    EXPECT_EQ(s.gameSettings->size(), 7u);
    EXPECT_EQ(s.settings.sens, 900);
    EXPECT_TRUE(s.settings.sensSet);
    EXPECT_EQ(s.settings.aimSens, 250);
  });
  // The flag is global, so it goes back to false at once and later tests run as PlayStation.
  xboxPlatform() = true;
  ASSERT_TRUE(publishProfile(hub, store));
  xboxPlatform() = false;
  hub.read([](const State& s) {
    EXPECT_EQ(s.profile.id, "tovra-gta-vi-ps5");  // always the PlayStation ID
    EXPECT_EQ(s.profile.name, "GTA VI · Xbox · TOVRA");
    bool sawRt = false;
    // The driving rows must show Xbox names, such as RT, in their actions.
    for (const auto& r : s.keys.at("driving")) sawRt = sawRt || r.action.find("(RT)") != std::string::npos;
    EXPECT_TRUE(sawRt);
  });
}
