/*
 * Tests the settings path. validateSettings checks ranges. decodeSavedSettings reads the saved
 * record, and applyDefaults brings it to the current defaults version. saveSettings writes the
 * Hub's settings and overlay flag to settings.json, and applySettingsChanges turns the interface's
 * raw fields into a checked SettingsChange. A failing decode leaves its target as it was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "core/settings_change.h"
#include "core/settings_codec.h"
#include "support/tempdir.h"

using namespace marvane;

TEST(Settings, Validation) {
  // Each case breaks one field of the default Settings. With fps and sens both wrong, fps is
  // reported, so checks run in a fixed order.
  struct Case { std::function<void(Settings&)> change; const char* message; } cases[] = {
      {[](Settings& s) { s.resolution = 480; }, "Resolução deve ser 360, 540, 720 ou 1080."},
      {[](Settings& s) { s.fps = 120; }, "FPS deve ser 30 ou 60."},
      {[](Settings& s) { s.dpi = 99; }, "DPI deve ficar entre 100 e 32000."},
      {[](Settings& s) { s.aimSens = 501; }, "Sensibilidade ao mirar deve ficar entre 1x e 5x."},
      {[](Settings& s) { s.bitrate = 19999; }, "Taxa de bits inválida."},
      {[](Settings& s) { s.latency = "fast"; }, "Ritmo da imagem inválido."},
      {[](Settings& s) { s.sens = 20; }, "Sensibilidade deve ficar entre 0,25x e 500x."},
      {[](Settings& s) { s.fps = 1; s.sens = 1; }, "FPS deve ser 30 ou 60."},  // first failure first
  };
  for (const auto& c : cases) {
    Settings s;
    c.change(s);
    auto st = validateSettings(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().as<ApiError>()->code, "BAD_REQUEST");
    EXPECT_EQ(st.error().as<ApiError>()->message, c.message);
  }
  // Zero or empty sens, aimSens, bitrate and latency count as unset and pass.
  Settings ok;
  ok.sens = 0;
  ok.aimSens = 0;
  ok.bitrate = 0;
  ok.latency = "";
  EXPECT_TRUE(validateSettings(ok));
}

TEST(Settings, LoadingAppliesDefaults) {
  Settings cur;
  bool hud = true;
  // No defaults_ver: keeps 2 and gets only the per-flag defaults.
  ASSERT_TRUE(decodeSavedSettings(R"J({"fps": 30, "sens": 900, "bitrate": 50000, "bitrate_set": true, "aa": "",
                                       "latency": "smooth", "hud": false})J", cur, hud));
  applyDefaults(cur, hud);
  EXPECT_EQ(cur.fps, 30);
  EXPECT_EQ(cur.sens, 700);  // not chosen by the user
  EXPECT_EQ(cur.bitrate, 50000);
  // latency without latency_set is reset to lowest, and an empty aa becomes low. bitrate survives
  // because bitrate_set is true.
  EXPECT_EQ(cur.latency, "lowest");
  EXPECT_EQ(cur.aa, "low");
  EXPECT_FALSE(hud);

  Settings old;
  bool hud2 = true;
  // A version 1 record gets fps 60, resolution 1080 and the overlay on, and is marked as version
  // 2.
  ASSERT_TRUE(decodeSavedSettings(R"J({"defaults_ver": 1, "fps": 30, "resolution": 720, "hud": false})J", old, hud2));
  applyDefaults(old, hud2);
  EXPECT_EQ(old.fps, 60);
  EXPECT_EQ(old.resolution, 1080);
  EXPECT_EQ(old.defaultsVer, 2);
  EXPECT_TRUE(hud2);

  Settings keep;
  keep.fps = 30;
  bool h = true;
  // Neither a syntax error nor a wrong member type changes the target.
  EXPECT_FALSE(decodeSavedSettings("{broken", keep, h));
  EXPECT_FALSE(decodeSavedSettings(R"J({"fps": "60"})J", keep, h));
  EXPECT_EQ(keep.fps, 30);
}

TEST(Settings, SaveWritesTheRecordAndTheOverlayFlag) {
  testsupport::TempDir d;
  Hub hub;
  // The record comes from the Hub's State, overlay flag included.
  hub.update([](State& s) {
    s.settings.fps = 30;
    s.hud.on = false;
  });
  saveSettings(hub, d.file("dados"));
  std::string path = d.file("dados/settings.json");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Owner-only file modes are POSIX permission bits; Windows has none (stat reports any writable file as 0666).
#ifndef _WIN32
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  std::string text = testsupport::readAll(path);
  // Two-space indentation, with resolution directly before fps.
  EXPECT_NE(text.find("\n  \"resolution\": 1080,\n  \"fps\": 30,"), std::string::npos);
  auto j = nlohmann::ordered_json::parse(text);
  // The record has 29 members, and hud is written last.
  EXPECT_EQ(j.size(), 29u);
  EXPECT_EQ(std::prev(j.end()).key(), "hud");
  EXPECT_EQ(j["hud"], false);
  Settings back;
  bool hud = true;
  ASSERT_TRUE(decodeSavedSettings(text, back, hud));
  EXPECT_EQ(back.fps, 30);
  EXPECT_FALSE(hud);
}

namespace {

// Copies each top-level member as one raw field, the way the interface sends them.
RawFields fieldsOf(const char* body) {
  RawFields f;
  const nlohmann::json parsed = nlohmann::json::parse(body);
  for (const auto& [k, v] : parsed.items()) f[k] = v;
  return f;
}

}  // namespace

TEST(Settings, ChangesFromTheInterface) {
  // Unknown aa becomes off, and a frame_gen_x outside the allowed set becomes 2. bitrate 0 also
  // sets clearBitrateFallback, and enhanced_engine true sets clearEnhancedFailed. shadow_lift
  // allows up to 100 and sharpness rejects negatives. super_budget takes 12 but not 1 or 13, and
  // monitor allows 64 characters but not 65.
  struct Case {
    const char* body;
    std::function<void(SettingsChange&)> want;  // applied to the expected result; unused on error
    // A null error means the body must succeed.
    const char* error = nullptr;
  } cases[] = {
      {R"({"aa": "ultra"})", [](SettingsChange& c) { c.next.aa = "off"; }},
      {R"({"aa": "max"})", [](SettingsChange& c) { c.next.aa = "max"; }},
      {R"({"sens": 900})", [](SettingsChange& c) { c.next.sens = 900; c.next.sensSet = true; }},
      {R"({"sens": 0})", [](SettingsChange& c) { c.next.sens = 0; c.next.sensSet = true; }},
      {R"({"latency": "smooth"})", [](SettingsChange& c) { c.next.latency = "smooth"; c.next.latencySet = true; }},
      {R"({"bitrate": 0})",
       [](SettingsChange& c) { c.next.bitrate = 0; c.next.bitrateSet = true; c.clearBitrateFallback = true; }},
      {R"({"color10": true})", [](SettingsChange& c) { c.next.color10 = c.next.color10Set = true; }},
      {R"({"frame_gen": true})", [](SettingsChange& c) { c.next.frameGen = c.next.frameGenSet = true; }},
      {R"({"frame_gen_x": 7})", [](SettingsChange& c) { c.next.frameGenX = 2; }},
      {R"({"frame_gen_x": -1})", [](SettingsChange& c) { c.next.frameGenX = 2; }},
      {R"({"frame_gen_x": 4})", [](SettingsChange& c) { c.next.frameGenX = 4; }},
      {R"({"shadow_lift": 100})", [](SettingsChange& c) { c.next.shadowLift = 100; c.next.shadowLiftSet = true; }},
      {R"({"shadow_lift": 101})", nullptr, "Valor inválido em shadow_lift."},
      {R"({"sharpness": 100})", [](SettingsChange& c) { c.next.sharpness = 100; }},
      {R"({"sharpness": -1})", nullptr, "Valor inválido em sharpness."},
      {R"({"super_budget": 12})", [](SettingsChange& c) { c.next.superBudget = 12; }},
      {R"({"super_budget": 1})", nullptr, "Valor inválido em super_budget."},
      {R"({"super_budget": 13})", nullptr, "Valor inválido em super_budget."},
      {R"({"enhanced_engine": true})", [](SettingsChange& c) { c.next.enhancedEngine = c.clearEnhancedFailed = true; }},
      {R"({"monitor": "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"})",
       [](SettingsChange& c) { c.next.monitor = std::string(64, 'M'); }},
      {R"({"monitor": "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"})", nullptr,
       "Valor inválido em monitor."},
      {R"({"pad_hidden": true, "tv_play": true, "fullscreen": false})",
       [](SettingsChange& c) { c.next.padHidden = c.next.tvPlay = true; c.next.fullscreen = false; }},
      // Keys the interface does not change, and unknown keys, are ignored; null leaves a value as it is.
      {R"({"sens_set": true, "defaults_ver": 1, "platform": "xbox", "hud": false, "colour": 3, "fps": null})",
       [](SettingsChange&) {}},
      {R"({"dpi": 800, "fps": 30, "resolution": 720, "aim_sens": 500, "auto_update": false})",
       [](SettingsChange& c) {
         c.next.dpi = 800, c.next.fps = 30, c.next.resolution = 720, c.next.aimSens = 500;
         c.next.autoUpdate = false;
       }},
      {R"({"fps": "60"})", nullptr, "Valor inválido em fps."},
      {R"({"fullscreen": 1})", nullptr, "Valor inválido em fullscreen."},
      {R"({"aa": 2})", nullptr, "Valor inválido em aa."},
      {R"({"dpi": 800.0})", nullptr, "Valor inválido em dpi."},
      // Numbers beyond every integer type never wrap into range.
      {R"({"dpi": 9223372036854775808})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 18446744073709551617})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": -9223372036854775809})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 4294967696})", nullptr, "Valor inválido em dpi."},
      {R"({"sens": 1e300})", nullptr, "Valor inválido em sens."},
      {R"({"dpi": 1e3})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 2147483648})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 9223372036854775808})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 18446744073709551615})", nullptr, "Valor inválido em dpi."},
      {R"({"dpi": 2147483647})", nullptr, "DPI deve ficar entre 100 e 32000."},
      {R"({"sens": 20})", nullptr, "Sensibilidade deve ficar entre 0,25x e 500x."},
      {R"({"fps": 24, "sens": 20})", nullptr, "FPS deve ser 30 ou 60."},
  };
  // The large dpi values must fail as invalid rather than wrap. 4294967696 is 2^32 + 400 and would
  // read as 400 if cut to 32 bits, and 2147483648 is one past the int maximum. Floats such as 1e3
  // are refused for integer fields even when whole. 2147483647 fits an int, so it reaches the
  // range check and gets the DPI message.
  const Settings old;
  for (const auto& c : cases) {
    auto got = applySettingsChanges(old, fieldsOf(c.body));
    if (c.error) {
      ASSERT_FALSE(got) << c.body;
      const ApiError* e = got.error().as<ApiError>();
      ASSERT_NE(e, nullptr) << c.body;
      EXPECT_EQ(e->status, 400);
      EXPECT_EQ(e->code, "BAD_REQUEST");
      EXPECT_EQ(e->message, c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error().text();
    // The expectation starts as old with both clear flags false, and the case's lambda adds what
    // should change.
    SettingsChange want{old};
    c.want(want);
    EXPECT_EQ(got->next, want.next) << c.body;
    EXPECT_EQ(got->clearBitrateFallback, want.clearBitrateFallback) << c.body;
    EXPECT_EQ(got->clearEnhancedFailed, want.clearEnhancedFailed) << c.body;
  }
}

// The demonstration backend decodes the same keys plainly: no marks, no per-key bounds but the
// monitor's length, and "pad_hidden" ignored.
TEST(Settings, DemoChangesArePlain) {
  const Settings old;
  // kDemo keeps values as given: aa ultra is not mapped to off and sharpness 500 is accepted. No
  // Set mark is raised, and pad_hidden leaves the result unchanged.
  auto got = applySettingsChanges(
      old, fieldsOf(R"({"aa": "ultra", "sens": 900, "sharpness": 500, "bitrate": 50000, "pad_hidden": true})"),
      SettingsRules::kDemo);
  ASSERT_TRUE(got);
  Settings want = old;
  want.aa = "ultra";
  want.sens = 900;
  want.sharpness = 500;
  want.bitrate = 50000;
  EXPECT_EQ(got->next, want);
  EXPECT_FALSE(got->clearBitrateFallback);
  // The monitor length limit and the integer range check still apply.
  for (const char* body : {R"({"monitor": "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"})",
                           R"({"dpi": 18446744073709551615})"}) {
    auto bad = applySettingsChanges(old, fieldsOf(body), SettingsRules::kDemo);
    ASSERT_FALSE(bad) << body;
    // Only the start of the message is fixed.
    EXPECT_EQ(bad.error().as<ApiError>()->message.rfind("Valor inválido em ", 0), 0u) << body;
  }
}
