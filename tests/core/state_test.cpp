/*
 * Checks the JSON text that Hub::json builds from its State: one line with no newline, top-level
 * and nested keys in a fixed order, the defaults of a fresh hub, and how maps, optional lists,
 * nulls and invalid UTF-8 are written. Each test parses the text with ordered_json, so key order
 * survives parsing and can be compared directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/hub.h"

using namespace marvane;
using Ojson = nlohmann::ordered_json;

namespace {
// Returns the keys in the order the object holds them, which for an Ojson parse is the order they
// appeared in the serialised text.
std::vector<std::string> keysOf(const Ojson& o) {
  std::vector<std::string> out;
  for (auto& [k, v] : o.items()) out.push_back(k);
  return out;
}
}  // namespace

TEST(State, InitialDocumentHasExactlyTheKeysInOrder) {
  Hub hub;
  std::string text = hub.json();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto doc = Ojson::parse(text);
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"app", "veyra", "engine", "monitors", "platform", "xbox",
                                                   "consoles", "searching", "pairing", "session", "control",
                                                   "context", "profile", "hud", "settings", "game_settings", "keys",
                                                   "update"}));
  EXPECT_EQ(keysOf(doc["app"]), (std::vector<std::string>{"version", "hevc", "labs"}));
  EXPECT_EQ(keysOf(doc["xbox"]),
            (std::vector<std::string>{"runtime", "runtime_missing", "download", "download_error", "auth", "code", "uri",
                                      "gamertag", "saved", "error", "title_game"}));
  EXPECT_EQ(keysOf(doc["session"]), (std::vector<std::string>{"state", "console_id", "error", "needs_passcode"}));
  EXPECT_EQ(keysOf(doc["settings"]),
            (std::vector<std::string>{"resolution", "fps", "fullscreen", "dpi", "sens", "sens_set", "auto_update",
                                      "latency", "latency_set", "frame_gen", "frame_gen_set", "frame_gen_x",
                                      "aim_sens", "bitrate", "bitrate_set", "color10", "color10_set",
                                      "enhanced_engine", "super_budget", "shadow_lift", "aa", "shadow_lift_set",
                                      "tv_play", "sharpness", "monitor", "pad_hidden", "defaults_ver", "platform"}));
  // The version is a string, not a number, and hevc starts as null, not false.
  EXPECT_EQ(doc["app"]["version"], "90");
  EXPECT_TRUE(doc["app"]["hevc"].is_null());
  // Empty lists and the empty key map are written as [] and {}, while unset optionals such as
  // monitors and update are written as null.
  EXPECT_EQ(doc["consoles"], Ojson::array());
  EXPECT_EQ(doc["game_settings"], Ojson::array());
  EXPECT_EQ(doc["keys"], Ojson::object());
  EXPECT_TRUE(doc["monitors"].is_null());
  EXPECT_TRUE(doc["update"].is_null());
  EXPECT_EQ(doc["platform"], "ps");
  // The top-level platform and the settings platform are separate fields: one defaults to "ps",
  // the other to an empty string.
  EXPECT_EQ(doc["settings"]["platform"], "");
  EXPECT_EQ(doc["hud"]["on"], true);
}

TEST(State, MapsInByteOrderListsAndNulls) {
  Hub hub;
  // update runs the callback on the hub's State, and the next json() call reflects its changes.
  hub.update([](State& s) {
    s.keys["on_foot"] = {{"W", "Andar"}};
    s.keys["Zeta"] = {};
    s.keys["aiming"] = {{"Botão direito", "Mirar"}};
    // An engaged optional holding an empty vector is written as [], while the reset consoles
    // optional is written as null.
    s.monitors = std::vector<Monitor>{};
    s.consoles.reset();
    s.engine.version = str("1.2.3");
    s.veyra.download = 42;
  });
  auto doc = Ojson::parse(hub.json());
  // Map keys come out in byte order, not insertion order: "Zeta" precedes "aiming" because 'Z'
  // (0x5A) sorts before 'a' (0x61).
  EXPECT_EQ(keysOf(doc["keys"]), (std::vector<std::string>{"Zeta", "aiming", "on_foot"}));
  EXPECT_EQ(doc["keys"]["on_foot"][0]["key"], "W");
  EXPECT_EQ(doc["monitors"], Ojson::array());
  EXPECT_TRUE(doc["consoles"].is_null());
  EXPECT_EQ(doc["engine"]["version"], "1.2.3");
  EXPECT_EQ(doc["veyra"]["download"], 42);
}

TEST(State, TextsWithBadUTF8StillEncodeAsJSON) {
  Hub hub;
  // The lone 0xFF byte is not valid UTF-8 and comes back as U+FFFD (EF BF BD), while the newline
  // and quotes are escaped and round-trip unchanged.
  hub.update([](State& s) { s.session.error = std::string("falha \xff\n\"x\""); });
  auto doc = Ojson::parse(hub.json());
  EXPECT_EQ(doc["session"]["error"], "falha \xEF\xBF\xBD\n\"x\"");
}
