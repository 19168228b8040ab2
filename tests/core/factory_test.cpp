// The factory game documents built into the program: one per game of the catalogue, complete, and
// readable by every reader of the application.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "base/embedded.h"
#include "core/factory.h"
#include "core/profile_info.h"
#include "core/profile_store.h"

using namespace marvane;
using nlohmann::json;

namespace {

// One catalogue entry: id is both the document's profile_id and its file name under
// profiles/jogos, game and title must match the document's game and name, and contexts must equal
// the document's contexts in the same order, since whole vectors are compared.
struct Game {
  const char* id;
  const char* game;
  const char* title;
  std::vector<std::string> contexts;
};

// The 66 games expected among the embedded documents; TheCatalogueIsBuiltIn compares this list
// with the embedded folder, so a document added or removed there must be added or removed here
// too.
const std::vector<Game> kCatalogue = {
    {"tovra-armored-core-vi-ps5", "armored_core_vi", "Armored Core VI", {"on_foot", "menu"}},
    {"tovra-baldurs-gate-3-ps5", "baldurs_gate_3", "Baldur’s Gate 3", {"on_foot", "skills", "menu"}},
    {"tovra-bloodborne-offline-ps5", "bloodborne", "Bloodborne", {"on_foot", "menu"}},
    {"tovra-borderlands-3-ps5", "borderlands_3", "Borderlands 3", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-borderlands-4-ps5", "borderlands_4", "Borderlands 4", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-clair-obscur-expedition-33-ps5", "expedition_33", "Clair Obscur: Expedition 33", {"on_foot", "menu", "skills", "flying"}},
    {"tovra-control-ultimate-edition-ps5", "control_ultimate", "Control Ultimate Edition", {"on_foot", "menu", "aiming"}},
    {"tovra-crimson-desert-ps5", "crimson_desert", "Crimson Desert", {"on_foot", "aiming", "menu"}},
    {"tovra-cyberpunk-2077-ps5", "cyberpunk_2077", "Cyberpunk 2077", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-days-gone-remastered-ps5", "days_gone_remastered", "Days Gone Remastered", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-dead-island-2-ps5", "dead_island_2", "Dead Island 2", {"on_foot", "aiming", "menu"}},
    {"tovra-dead-space-remake-ps5", "dead_space_remake", "Dead Space", {"on_foot", "aiming", "flying", "menu"}},
    {"tovra-death-stranding-2-ps5", "death_stranding_2", "Death Stranding 2: On the Beach", {"on_foot", "menu"}},
    {"tovra-deathloop-ps5", "deathloop", "Deathloop", {"on_foot", "menu"}},
    {"tovra-demons-souls-ps5", "demons_souls", "Demon’s Souls", {"on_foot", "aiming", "menu"}},
    {"tovra-dishonored-2-ps5", "dishonored_2", "Dishonored 2", {"on_foot", "menu"}},
    {"tovra-doom-eternal-campaign-ps5", "doom_eternal", "DOOM Eternal", {"on_foot", "menu"}},
    {"tovra-doom-the-dark-ages-ps5", "doom_the_dark_ages", "DOOM: The Dark Ages", {"on_foot", "menu", "flying", "driving"}},
    {"tovra-dragons-dogma-2-ps5", "dragons_dogma_2", "Dragon’s Dogma 2", {"on_foot", "menu", "skills"}},
    {"tovra-dying-light-2-ps5", "dying_light_2", "Dying Light 2", {"on_foot", "menu"}},
    {"tovra-dying-light-ps4-on-ps5", "dying_light", "Dying Light", {"on_foot", "menu"}},
    {"tovra-dying-light-the-beast-ps5", "dying_light_the_beast", "Dying Light: The Beast", {"on_foot", "driving", "menu"}},
    {"tovra-elden-ring-nightreign-ps5", "elden_ring_nightreign", "Elden Ring Nightreign", {"on_foot", "menu"}},
    {"tovra-elden-ring-ps5", "elden_ring", "Elden Ring", {"on_foot", "riding", "menu"}},
    {"tovra-far-cry-6-ps5", "far_cry_6", "Far Cry 6", {"on_foot", "driving", "menu"}},
    {"tovra-final-fantasy-vii-rebirth-ps5", "final_fantasy_vii_rebirth", "Final Fantasy VII Rebirth", {"on_foot", "skills", "riding", "menu"}},
    {"tovra-final-fantasy-xvi-ps5", "final_fantasy_xvi", "Final Fantasy XVI", {"on_foot", "skills", "riding", "menu"}},
    {"tovra-ghost-of-tsushima-ps5", "ghost_of_tsushima", "Ghost of Tsushima", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-ghost-of-yotei-ps5", "ghost_of_yotei", "Ghost of Yōtei", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-god-of-war-2018-ps5", "god_of_war_2018", "God of War (2018)", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-god-of-war-ragnarok-ps5", "god_of_war_ragnarok", "God of War Ragnarök", {"on_foot", "aiming", "menu"}},
    {"tovra-gran-turismo-7-ps5", "gran_turismo_7", "Gran Turismo 7", {"driving", "menu"}},
    {"tovra-gta-v-ps5", "gta_v", "GTA V", {"on_foot", "aiming", "driving", "flying", "menu"}},
    {"tovra-helldivers-2-ps5", "helldivers_2", "Helldivers 2", {"on_foot", "menu"}},
    {"tovra-hogwarts-legacy-ps5", "hogwarts_legacy", "Hogwarts Legacy", {"on_foot", "flying", "menu"}},
    {"tovra-horizon-forbidden-west-ps5", "horizon_forbidden_west", "Horizon Forbidden West", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-horizon-zero-dawn-remastered-ps5", "horizon_zero_dawn_remastered", "Horizon Zero Dawn Remastered", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-indiana-jones-great-circle-ps5", "indiana_jones_great_circle", "Indiana Jones and the Great Circle", {"on_foot", "menu"}},
    {"tovra-kingdom-come-deliverance-ii-ps5", "kingdom_come_deliverance_ii", "Kingdom Come: Deliverance II", {"on_foot", "menu"}},
    {"tovra-last-of-us-ii-remastered-ps5", "last_of_us_ii_remastered", "The Last of Us Part II Remastered", {"on_foot", "aiming", "menu"}},
    {"tovra-last-of-us-part-i-ps5", "last_of_us_part_i", "The Last of Us Part I", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-lies-of-p-ps5", "lies_of_p", "Lies of P", {"on_foot", "menu"}},
    {"tovra-mafia-old-country-ps5", "mafia_old_country", "Mafia: The Old Country", {"on_foot", "aiming", "menu"}},
    {"tovra-mass-effect-1-legendary-ps5", "mass_effect_1_legendary", "Mass Effect 1 Legendary Edition", {"on_foot", "menu", "aiming", "driving"}},
    {"tovra-mass-effect-2-legendary-ps5", "mass_effect_2_legendary", "Mass Effect 2 Legendary Edition", {"on_foot", "menu", "aiming", "driving"}},
    {"tovra-mass-effect-3-legendary-ps5", "mass_effect_3_legendary", "Mass Effect 3 Legendary Edition", {"on_foot", "menu", "aiming"}},
    {"tovra-metro-exodus-ps5", "metro_exodus", "Metro Exodus", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-oblivion-remastered-ps5", "oblivion_remastered", "The Elder Scrolls IV: Oblivion Remastered", {"on_foot", "menu"}},
    {"tovra-phantom-blade-zero-ps5", "phantom_blade_zero", "Phantom Blade Zero", {"on_foot", "menu"}},
    {"tovra-ratchet-clank-rift-apart-ps5", "ratchet_clank_rift_apart", "Ratchet & Clank: Rift Apart", {"on_foot", "menu"}},
    {"tovra-red-dead-redemption-2-ps5", "red_dead_redemption_2", "Red Dead Redemption 2", {"on_foot", "aiming", "riding", "menu"}},
    {"tovra-remnant-ii-ps5", "remnant_ii", "Remnant II", {"on_foot", "menu"}},
    {"tovra-resident-evil-3-remake-ps5", "resident_evil_3_remake", "Resident Evil 3", {"on_foot", "menu"}},
    {"tovra-resident-evil-4-remake-ps5", "resident_evil_4_remake", "Resident Evil 4", {"on_foot", "aiming", "menu"}},
    {"tovra-resident-evil-requiem-ps5", "resident_evil_requiem", "Resident Evil Requiem", {"on_foot", "aiming", "menu"}},
    {"tovra-resident-evil-village-ps5", "resident_evil_village", "Resident Evil Village", {"on_foot", "menu"}},
    {"tovra-returnal-ps5", "returnal", "Returnal", {"on_foot", "menu"}},
    {"tovra-skyrim-anniversary-ps5", "skyrim_anniversary", "Skyrim Anniversary Edition", {"on_foot", "menu", "riding"}},
    {"tovra-spider-man-2-ps5", "spider_man_2", "Marvel's Spider-Man 2", {"on_foot", "aiming", "menu"}},
    {"tovra-spider-man-miles-morales-ps5", "spider_man_miles_morales", "Marvel's Spider-Man: Miles Morales", {"on_foot", "aiming", "flying", "menu"}},
    {"tovra-spider-man-remastered-ps5", "spider_man_remastered", "Marvel's Spider-Man Remastered", {"on_foot", "aiming", "flying", "menu"}},
    {"tovra-star-wars-jedi-survivor-ps5", "star_wars_jedi_survivor", "Star Wars Jedi: Survivor", {"on_foot", "skills", "riding", "flying", "menu"}},
    {"tovra-stellar-blade-ps5", "stellar_blade", "Stellar Blade", {"on_foot", "aiming", "skills", "menu"}},
    {"tovra-tiny-tinas-wonderlands-ps5", "tiny_tinas_wonderlands", "Tiny Tina’s Wonderlands", {"on_foot", "menu"}},
    {"tovra-uncharted-legacy-of-thieves-ps5", "uncharted_legacy", "Uncharted: Legacy of Thieves Collection", {"on_foot", "aiming", "driving", "menu"}},
    {"tovra-uncharted-nathan-drake-collection-ps5", "uncharted_nathan_drake", "Uncharted: The Nathan Drake Collection", {"on_foot", "menu", "aiming", "driving"}},
};

// Top-level keys every factory document must carry, even when their value is null or empty; only
// presence is checked, so a document may hold further keys such as macros or feedback_states.
const char* kAllKeys[] = {"schema_version", "minimum_engine_version", "profile_id", "profile_version", "origin",
                          "base_profile_id", "name", "game", "platform", "play_modes", "status",
                          "required_game_settings", "overlay_anchor", "contexts", "context_hotkeys",
                          "context_transitions", "situations", "help_overlay", "tips", "bindings",
                          "bindings_per_context", "outputs", "look", "movement", "share_id", "author", "signature"};

// The hot key of each context. A game with both "skills" and "flying" cannot give both F9, so its
// flying layer takes the free F5.
std::string hotkeyFor(const std::string& ctx, const std::vector<std::string>& contexts) {
  auto has = [&](const char* c) { return std::find(contexts.begin(), contexts.end(), c) != contexts.end(); };
  if (ctx == "on_foot") return "F6";
  if (ctx == "driving" || ctx == "riding") return "F7";
  if (ctx == "menu") return "F8";
  // Star Wars Jedi: Survivor has both skills and flying, so skills gets F9 and flying F5; Hogwarts
  // Legacy has flying without skills, so its flying gets F9.
  if (ctx == "flying" && has("skills")) return "F5";
  if (ctx == "flying" || ctx == "skills") return "F9";
  // Any other context name gets the empty string, which no real hot key in a document can match.
  return "";
}

// Reads one catalogue document; a missing embedded file yields a null json, so the tests that use
// this depend on EveryDocumentIsCompleteAndReadable to report absent files.
json document(const Game& g) {
  auto bytes = embedded::read(std::string("profiles/jogos/") + g.id + ".json");
  return bytes ? json::parse(*bytes) : json();
}

// The keys in force in one layer as the engine sees them: the context's own entries over the base
// entries whose key name it does not name. "base" is the base layer alone.
std::vector<std::pair<std::string, std::string>> layerInForce(const json& d, const std::string& ctx) {
  std::vector<std::pair<std::string, std::string>> keys;
  const json empty = json::object();
  // A context with no entry in bindings_per_context gets the empty object too, so its layer in
  // force is the base layer unchanged.
  const json& own = ctx == "base" ? empty : d["bindings_per_context"].value(ctx, empty);
  // Own entries are matched against base entries by keyName, not by the raw key string, so an own
  // entry hides any base entry naming the same key.
  std::set<std::string, std::less<>> named;
  for (const auto& [key, action] : own.items()) named.insert(std::string(keyName(key)));
  for (const auto& [key, action] : d["bindings"].items())
    if (!named.count(keyName(key))) keys.emplace_back(key, action);
  // Base survivors come first and own entries after; e.g. base {W: walk, Mouse4: a} with own
  // {Mouse4: b} gives [W→walk, Mouse4→b].
  for (const auto& [key, action] : own.items()) keys.emplace_back(key, action);
  return keys;
}

// What an output does on the controller, without its label.
json effect(const json& output) {
  // Dropping the label lets two outputs that press the same thing under different labels compare
  // equal in SideButtonActionsAlsoHaveAKey.
  json e = output;
  e.erase("label");
  return e;
}

// Counts the kinds of effect an output carries (button, trigger, each stick, special, macro) after
// checking each one's form, then accepts exactly one kind, a weapon wheel with its l1 button, or a
// button with a trigger and nothing else; the label is never counted.
bool validOutput(const json& o) {
  static const std::set<std::string> buttons = {"cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2", "l3",
                                                "r3", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "options",
                                                "touchpad"};
  int kinds = 0;
  if (o.contains("button")) {
    if (!o["button"].is_string() || !buttons.count(o["button"])) return false;
    ++kinds;
  }
  if (o.contains("trigger")) {
    auto& t = o["trigger"];
    // A trigger must be an object whose which is l2 or r2; a missing which reads as the empty
    // string and is rejected.
    if (!t.is_object() || (t.value("which", "") != "l2" && t.value("which", "") != "r2")) return false;
    ++kinds;
  }
  for (const char* stick : {"left_stick", "right_stick"})
    if (o.contains(stick)) {
      auto& s = o[stick];
      // A stick is an [x, y] pair of numbers, each within -1 to 1 inclusive; both sticks in one
      // output count as two kinds and are rejected.
      if (!s.is_array() || s.size() != 2 || !s[0].is_number() || !s[1].is_number()) return false;
      if (std::abs(s[0].get<double>()) > 1 || std::abs(s[1].get<double>()) > 1) return false;
      ++kinds;
    }
  if (o.contains("special")) {
    std::string sp = o["special"];
    if (sp != "none" && sp != "walk_modifier" && sp != "weapon_wheel") return false;
    // The weapon wheel is valid only together with button l1:
    // {"special":"weapon_wheel","button":"l1"} passes with two kinds, while the wheel alone fails
    // here because its button reads as "".
    if (sp == "weapon_wheel" && o.value("button", "") != "l1") return false;
    ++kinds;
  }
  // Only the presence of a macro is counted here; what it names and holds is checked by
  // MacrosAreWellFormed.
  if (o.contains("macro")) ++kinds;
  bool wheel = o.value("special", "") == "weapon_wheel";
  // Example: {"button":"r1","trigger":{"which":"r2"}} has kinds 2 and passes; adding a left_stick
  // makes kinds 3 and fails every branch.
  bool buttonTrigger = o.contains("button") && o.contains("trigger") && kinds == 2;
  return kinds == 1 || (wheel && kinds == 2) || buttonTrigger;
}

}  // namespace

TEST(FactoryGames, TheCatalogueIsBuiltIn) {
  auto files = embedded::folder("profiles/jogos");
  ASSERT_EQ(files.size(), kCatalogue.size());
  std::vector<std::string> ids;
  for (const auto& g : kCatalogue) ids.push_back(std::string(g.id) + ".json");
  std::sort(ids.begin(), ids.end());
  // The loop expects embedded::folder to list files in sorted path order, matching the sorted
  // catalogue ids one by one.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].path, "profiles/jogos/" + ids[i]);
  EXPECT_EQ(gameProfiles().size(), 66u);
}

// Checks each document field by field against its catalogue entry and fixed factory values, then
// has the application's parseProfile read the same bytes; also counts documents that define a
// focus output.
TEST(FactoryGames, EveryDocumentIsCompleteAndReadable) {
  int withFocus = 0;
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    auto bytes = embedded::read(std::string("profiles/jogos/") + g.id + ".json");
    ASSERT_TRUE(bytes);
    json d = json::parse(*bytes);
    for (const char* k : kAllKeys) EXPECT_TRUE(d.contains(k)) << k;
    EXPECT_EQ(d["schema_version"], 1);
    EXPECT_EQ(d["profile_id"], g.id);
    EXPECT_EQ(d["game"], g.game);
    EXPECT_EQ(d["platform"], "ps5");
    EXPECT_EQ(d["origin"], "user");
    EXPECT_EQ(d["status"], "experimental");
    EXPECT_EQ(d["overlay_anchor"], "top_center");
    EXPECT_EQ(d["play_modes"], json({"pc_play", "tv_play"}));
    EXPECT_EQ(d["required_game_settings"], json::array());
    // These four keys must be present and null in every factory document.
    for (const char* k : {"base_profile_id", "share_id", "author", "signature"}) EXPECT_TRUE(d[k].is_null()) << k;
    // The name is the same in all three languages: the title followed by " · PS5 · TOVRA".
    for (const char* loc : {"pt-BR", "en", "de"}) EXPECT_EQ(d["name"][loc], std::string(g.title) + " · PS5 · TOVRA");
    EXPECT_EQ(d["contexts"].get<std::vector<std::string>>(), g.contexts);
    for (const auto& c : g.contexts) EXPECT_EQ(d["context_hotkeys"].value(c, ""), hotkeyFor(c, g.contexts)) << c;
    EXPECT_EQ(d["situations"]["system_nav"]["icon"], "console");
    EXPECT_EQ(d["help_overlay"]["hide_actions"], json({"nothing"}));
    EXPECT_EQ(d["look"]["dpi"], 1600);
    EXPECT_EQ(d["movement"]["walk_modifier_scale"], 0.45);

    // Every document defines "nothing" as a special of kind none; every output must pass
    // validOutput and carry a nonempty label in each language ending in a closing parenthesis.
    const json& outputs = d["outputs"];
    ASSERT_TRUE(outputs.contains("nothing"));
    EXPECT_EQ(outputs["nothing"]["special"], "none");
    for (const auto& [action, o] : outputs.items()) {
      EXPECT_TRUE(validOutput(o)) << action << " " << o.dump();
      for (const char* loc : {"pt-BR", "en", "de"}) {
        std::string label = o["label"].value(loc, "");
        EXPECT_FALSE(label.empty()) << action << " " << loc;
        EXPECT_EQ(label.back(), ')') << action << " " << loc << " " << label;
      }
    }
    // For one layer: each key must pass validBindingKey, each action must name an output of the
    // document, and no key may be F1 or F6 to F10; F5 is not listed, and
    // EachContextHasItsOwnHotKey covers it where it is a hot key.
    auto checkLayer = [&](const json& layer, const std::string& name) {
      for (const auto& [key, action] : layer.items()) {
        EXPECT_TRUE(validBindingKey(key)) << name << " " << key;
        EXPECT_TRUE(outputs.contains(action.get<std::string>())) << name << " " << key << " → " << action;
        static const std::set<std::string, std::less<>> reserved = {"F1", "F6", "F7", "F8", "F9", "F10"};
        EXPECT_FALSE(reserved.count(keyName(key))) << name << " " << key;
      }
    };
    checkLayer(d["bindings"], "base");
    for (const auto& [ctx, layer] : d["bindings_per_context"].items()) {
      // A layer may only be given for a context the document declares.
      EXPECT_TRUE(std::find(g.contexts.begin(), g.contexts.end(), ctx) != g.contexts.end()) << ctx;
      checkLayer(layer, ctx);
    }
    if (outputs.contains("focus")) ++withFocus;

    auto info = parseProfile(*bytes);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->name, std::string(g.title) + " · PS5 · TOVRA");
    for (const auto& c : g.contexts) {
      // The reader must produce a nonempty key list for every declared context.
      ASSERT_TRUE(info->keys.count(c)) << c;
      EXPECT_FALSE(info->keys.at(c).empty()) << c;
    }
  }
  // More than five documents must offer a focus output.
  EXPECT_GT(withFocus, 5);
}

// The GTA V document must name exactly three feedback states, map no_control to the menu context,
// and carry the in_vehicle rule with these values into driving, plus a feedback_ignore array.
TEST(FactoryGames, GtaVCarriesItsFeedbackRules) {
  json d = json::parse(*embedded::read("profiles/jogos/tovra-gta-v-ps5.json"));
  std::set<std::string> states;
  for (const auto& s : d["feedback_states"]) states.insert(s["name"]);
  EXPECT_EQ(states, (std::set<std::string>{"no_control", "in_vehicle", "free_on_foot"}));
  EXPECT_EQ(d["auto_context_from_feedback"]["no_control"], "menu");
  const json& rule = d["auto_context_from_feedback"]["in_vehicle"];
  EXPECT_EQ(rule["context"], "driving");
  EXPECT_EQ(rule["entry_settle_ms"], 3000);
  EXPECT_EQ(rule["entry_probe_ms"], 2000);
  EXPECT_EQ(rule["entry_confirm_ms"], 12000);
  EXPECT_EQ(rule["entry_probe_trigger"], "l2");
  EXPECT_TRUE(d["feedback_ignore"].is_array());
}

// The store is built from the default document followed by the game documents, 67 in all; the
// first listed must be tovra-gta-vi-ps5, which is not in the catalogue.
TEST(FactoryGames, TheStoreListsGtaViFirstThenTheGamesInFileOrder) {
  std::vector<std::string> docs{defaultProfile()};
  for (auto& g : gameProfiles()) docs.push_back(g);
  ProfileStore store("", docs);
  auto list = store.list();
  ASSERT_EQ(list.profiles.size(), 67u);
  EXPECT_EQ(list.profiles[0].id, "tovra-gta-vi-ps5");
  // Starting at i = 2 compares every pair after the first entry, so entries 1 to 66 must be
  // strictly ascending by id, which also rules out duplicate ids.
  for (size_t i = 2; i < list.profiles.size(); ++i) EXPECT_LT(list.profiles[i - 1].id, list.profiles[i].id);
}

// Every layer must be playable with a keyboard and a three-button mouse: an action bound to a side
// button also has another key in that layer doing the same thing.
TEST(FactoryGames, SideButtonActionsAlsoHaveAKey) {
  // Layers are the base alone plus each declared context as layerInForce builds it; a Mouse4 or
  // Mouse5 entry whose output is not special none must be matched by a key other than those two
  // bound to the same action or to an output with the same effect.
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    json d = document(g);
    std::vector<std::string> layers{"base"};
    for (const auto& c : g.contexts) layers.push_back(c);
    for (const auto& layer : layers) {
      auto keys = layerInForce(d, layer);
      for (const auto& [key, action] : keys) {
        if (keyName(key) != "Mouse4" && keyName(key) != "Mouse5") continue;
        if (d["outputs"][action].value("special", "") == "none") continue;
        bool reachable = false;
        for (const auto& [other, otherAction] : keys)
          if (keyName(other) != "Mouse4" && keyName(other) != "Mouse5" &&
              (otherAction == action || effect(d["outputs"][otherAction]) == effect(d["outputs"][action])))
            reachable = true;
        EXPECT_TRUE(reachable) << layer << ": " << key << " → " << action << " has no keyboard key";
      }
    }
  }
}

// A hot key forces one context; two contexts on one key leave one of them out of reach. Hot keys are
// never bound as ordinary keys either.
TEST(FactoryGames, EachContextHasItsOwnHotKey) {
  // owner maps each hot key to the first context that claimed it; a failed emplace means a second
  // context has the same key and it points at the first owner for the message.
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    json d = document(g);
    std::map<std::string, std::string> owner;
    for (const auto& [ctx, key] : d["context_hotkeys"].items()) {
      auto [it, fresh] = owner.emplace(key.get<std::string>(), ctx);
      EXPECT_TRUE(fresh) << key << " is the hot key of both " << it->second << " and " << ctx;
    }
    std::vector<const json*> layers{&d["bindings"]};
    for (const auto& [ctx, layer] : d["bindings_per_context"].items()) layers.push_back(&layer);
    for (const json* layer : layers)
      for (const auto& [key, action] : layer->items())
        EXPECT_FALSE(owner.count(std::string(keyName(key)))) << key << " is also a hot key";
  }
}

// German PlayStation usage names the face buttons Kreuz, Kreis, Quadrat and Dreieck; no German text
// of a document (labels, notes, tips, context names) uses the English names, and a label never
// names the cross button "X".
TEST(FactoryGames, GermanTextsUseGermanFaceButtonNames) {
  // Whole-word matching, so a German word merely containing these letters does not trip it.
  const std::regex english(R"(\b(Circle|Square|Triangle|Cross)\b)");
  // Matches a label ending in a parenthesis whose plus-joined list has X as one whole element:
  // "(X)", "(L1+X)" and "(X+R1)" match, "(Xbox)" and "(Box)" do not.
  const std::regex crossAsX(R"(\((.*[+])?X([+].*)?\)$)");
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    json d = document(g);
    // Recurses through the document carrying the name of the nearest enclosing object key, so
    // arrays pass their key on and only strings held directly or in arrays under a "de" key are
    // checked.
    std::function<void(const json&, const std::string&)> walk = [&](const json& v, const std::string& member) {
      if (v.is_object()) {
        for (const auto& [k, child] : v.items()) walk(child, k);
      } else if (v.is_array()) {
        for (const auto& child : v) walk(child, member);
      } else if (v.is_string() && member == "de") {
        EXPECT_FALSE(std::regex_search(v.get<std::string>(), english)) << v;
      }
    };
    // context_labels is walked only when a document has it; the other three parts exist in every
    // document.
    for (const char* part : {"outputs", "help_overlay", "tips", "context_labels"})
      if (d.contains(part)) walk(d[part], part);
    for (const auto& [action, o] : d["outputs"].items()) {
      std::string de = o["label"].value("de", "");
      EXPECT_FALSE(std::regex_search(de, crossAsX)) << action << " " << de;
      // An output that presses cross must say Kreuz in its German label.
      if (o.value("button", "") == "cross") {
        EXPECT_NE(de.find("Kreuz"), std::string::npos) << action << " " << de;
      }
    }
  }
}

// A chord output names a macro of its own document, and each macro taps controller buttons only.
TEST(FactoryGames, MacrosAreWellFormed) {
  // Same button names as validOutput; l2 and r2 are taps here, not triggers.
  static const std::set<std::string> buttons = {"cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2", "l3",
                                                "r3", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "options",
                                                "touchpad"};
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    json d = document(g);
    // A document without macros gets an empty object, so any output in it naming a macro fails the
    // next check.
    const json macros = d.value("macros", json::object());
    for (const auto& [action, o] : d["outputs"].items())
      if (o.contains("macro")) {
        EXPECT_TRUE(macros.contains(o["macro"].get<std::string>())) << action;
      }
    for (const auto& [name, m] : macros.items()) {
      // Each macro needs a nonempty steps array; every step needs an integer hold_ms and a tap
      // array of known buttons, and a malformed steps or tap ends the whole test through ASSERT.
      ASSERT_TRUE(m["steps"].is_array() && !m["steps"].empty()) << name;
      for (const auto& step : m["steps"]) {
        EXPECT_TRUE(step["hold_ms"].is_number_integer()) << name;
        ASSERT_TRUE(step["tap"].is_array()) << name;
        for (const auto& b : step["tap"]) EXPECT_TRUE(buttons.count(b.get<std::string>())) << name << " " << b;
      }
    }
  }
}

// Chords of buttons (macros) are understood by engines from 0.5.15 on; a document that carries them
// must not offer itself to an older engine, which would take the chord keys as dead keys.
TEST(FactoryGames, DocumentsWithMacrosNeedAnEngineThatPlaysThem) {
  // Splits a dotted version into integers so versions compare part by part: "0.5.15" gives
  // {0,5,15}; a shorter prefix is smaller, so "0.5" < "0.5.15" < "0.6".
  auto numbers = [](const std::string& dotted) {
    std::vector<int> parts;
    size_t start = 0;
    // The <= lets the part after the last dot be read: for "0.5.15" the final pass starts at 4,
    // finds no dot, takes "15", and sets start to 7, which ends the loop.
    while (start <= dotted.size()) {
      size_t end = dotted.find('.', start);
      if (end == std::string::npos) end = dotted.size();
      parts.push_back(std::stoi(dotted.substr(start, end - start)));
      start = end + 1;
    }
    return parts;
  };
  // As text "0.5.9" sorts after "0.5.15"; as {0,5,9} against {0,5,15} it sorts before.
  EXPECT_LT(numbers("0.5.9"), numbers("0.5.15"));  // compared by number, not as text
  const std::vector<int> needed = numbers("0.5.15");
  int withMacros = 0;
  for (const auto& g : kCatalogue) {
    SCOPED_TRACE(g.id);
    json d = document(g);
    if (!d.contains("macros")) continue;
    ++withMacros;
    EXPECT_GE(numbers(d["minimum_engine_version"].get<std::string>()), needed) << d["minimum_engine_version"];
  }
  // At least one document must carry macros, so the version check above actually ran.
  EXPECT_GT(withMacros, 0);
}
