/*
 * Exercises ProfileStore, which keeps the factory documents by ID and stores the selected ID in
 * selecionado.txt. It validates user edits and writes each one as a JSON file named after the
 * profile. effective() lays the user file over the factory document, view() gives the editor
 * factory and user edits with layers, outputs and hotkeys, and reset() moves the user file aside.
 * Tests that need no files give the store an empty folder path. Failures come back as ApiError
 * with status, code and Portuguese message, which errOf pulls out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>

#include "core/factory.h"
#include "core/profile_info.h"
#include "core/profile_store.h"
#include "support/tempdir.h"

using namespace marvane;
using nlohmann::json;
using testsupport::TempDir;

namespace {

// The default profile first, then every game profile in its given order.
std::vector<std::string> docs() {
  std::vector<std::string> d{defaultProfile()};
  for (auto& g : gameProfiles()) d.push_back(g);
  return d;
}

const std::string kGta = "tovra-gta-vi-ps5";

// Starts from the factory values, so each case changes one thing in an edit that would otherwise
// be saved.
ProfileEdit baseEdit(ProfileStore& s, const std::string& id = kGta) {
  auto v = s.view(id);
  EXPECT_TRUE(v);
  return v->factory;
}

// If the call succeeds it returns an empty ApiError, so the checks that follow fail instead of
// reading an error that does not exist.
ApiError errOf(const Status& st) {
  EXPECT_FALSE(st);
  if (st) return {};
  return *st.error().as<ApiError>();
}

}  // namespace

TEST(ProfileStore, OrderSelectionAndDuplicates) {
  TempDir d;
  auto all = docs();
  all.push_back(all[1]);  // the same ID again: only the first counts
  all.push_back("not json");
  // The duplicate and the non-JSON text are dropped, which leaves 67 profiles. With no selection
  // file the first document is selected.
  ProfileStore s(d.path(), all);
  auto list = s.list();
  EXPECT_EQ(list.selected, kGta);
  ASSERT_EQ(list.profiles.size(), 67u);
  EXPECT_EQ(list.profiles[0].id, kGta);
  EXPECT_EQ(list.profiles[1].id, "tovra-armored-core-vi-ps5");
  EXPECT_EQ(list.profiles[66].id, "tovra-uncharted-nathan-drake-collection-ps5");

  // Spaces and the newline around the stored ID are trimmed. An ID that no longer exists falls
  // back to the first profile.
  testsupport::writeAll(d.file("selecionado.txt"), "  tovra-elden-ring-ps5 \n");
  EXPECT_EQ(ProfileStore(d.path(), docs()).selected(), "tovra-elden-ring-ps5");
  testsupport::writeAll(d.file("selecionado.txt"), "tovra-removido-ps5\n");
  EXPECT_EQ(ProfileStore(d.path(), docs()).selected(), kGta);

  ProfileStore t(d.path(), docs());
  ASSERT_TRUE(t.select("tovra-gta-v-ps5"));
  // select rewrites the file as the ID plus a newline.
  EXPECT_EQ(testsupport::readAll(d.file("selecionado.txt")), "tovra-gta-v-ps5\n");
  // A path-like text is treated only as an unknown ID.
  EXPECT_EQ(errOf(t.select("../etc")).code, "PROFILE_NOT_FOUND");
  EXPECT_EQ(errOf(t.select("tovra-nada-ps5")).message, "Perfil de jogo não encontrado.");
}

TEST(ProfileStore, AProfilesOwnHotKeyIsReservedInItsEdits) {
  ProfileStore s("", docs());
  const std::string clair = "tovra-clair-obscur-expedition-33-ps5";
  ASSERT_EQ(s.view(clair)->hotkeys.at("flying"), "F5");
  ProfileEdit e = baseEdit(s, clair);
  // F5 is given an action that already exists, so only the key can be the problem.
  e.binds["base"]["F5"] = e.binds["base"].begin()->second;
  auto err = errOf(s.save(clair, e));
  EXPECT_EQ(err.code, "KEY_RESERVED");
  EXPECT_EQ(err.message, "F5 é usada pelo MARVANE e não pode ser trocada.");
  // Elsewhere F5 stays free.
  ProfileEdit g = baseEdit(s);
  g.binds["base"]["F5"] = g.binds["base"].begin()->second;
  EXPECT_TRUE(s.save(kGta, g));
}

TEST(ProfileStore, SaveValidation) {
  ProfileStore s("", docs());
  // Each case changes a fresh edit in one way. The cases are a missing base layer, sens 0 or
  // 50001, aimSens 99, reserved F6 or F10 in any layer even with a suffix, a malformed key, an
  // unknown action, an unknown layer, and 201 keys in one layer.
  struct Case {
    std::function<void(ProfileEdit&)> change;
    std::string code, message;
  } cases[] = {
      {[](ProfileEdit& e) { e.binds.erase("base"); }, "BAD_REQUEST", "Faltam as teclas principais."},
      {[](ProfileEdit& e) { e.sens = 0; }, "BAD_REQUEST", "Sensibilidade fora do limite."},
      {[](ProfileEdit& e) { e.sens = 50001; }, "BAD_REQUEST", "Sensibilidade fora do limite."},
      {[](ProfileEdit& e) { e.aimSens = 99; }, "BAD_REQUEST", "Sensibilidade fora do limite."},
      {[](ProfileEdit& e) { e.binds["base"]["F6"] = "jump"; }, "KEY_RESERVED",
       "F6 é usada pelo MARVANE e não pode ser trocada."},
      {[](ProfileEdit& e) { e.binds["base"]["F6:hold"] = "jump"; }, "KEY_RESERVED",
       "F6 (segurar) é usada pelo MARVANE e não pode ser trocada."},
      {[](ProfileEdit& e) { e.binds["driving"]["F10"] = "jump"; }, "KEY_RESERVED",
       "F10 é usada pelo MARVANE e não pode ser trocada."},
      {[](ProfileEdit& e) { e.binds["base"]["KeyW:spin"] = "jump"; }, "BAD_REQUEST", "Tecla não suportada: KeyW:spin."},
      {[](ProfileEdit& e) { e.binds["base"]["Key1"] = "jump"; }, "BAD_REQUEST", "Tecla não suportada: Key1."},
      {[](ProfileEdit& e) { e.binds["base"]["KeyW"] = "fly_to_moon"; }, "BAD_REQUEST", "Ação desconhecida: fly_to_moon."},
      {[](ProfileEdit& e) { e.binds["underwater"]["KeyW"] = "jump"; }, "BAD_REQUEST",
       "Camada de teclas desconhecida: underwater."},
      {[](ProfileEdit& e) {
         for (int i = 0; i < 201; ++i) e.binds["menu"]["Numpad" + std::to_string(i)] = "jump";
       },
       "BAD_REQUEST", "Teclas demais em menu."},
  };
  for (const auto& c : cases) {
    ProfileEdit e = baseEdit(s);
    c.change(e);
    auto err = errOf(s.save(kGta, e));
    EXPECT_EQ(err.status, c.code == "KEY_RESERVED" ? 400 : 400);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.message, c.message);
  }
  // None of the rejected saves marked the profile as modified.
  EXPECT_FALSE(s.view(kGta)->modified);
  ProfileEdit ok = baseEdit(s);
  // F2 is not reserved, so this edit is saved.
  ok.binds["base"]["F2"] = "jump";
  EXPECT_TRUE(s.save(kGta, ok));
  EXPECT_TRUE(s.view(kGta)->modified);
  EXPECT_EQ(errOf(s.save("tovra-nada-ps5", ok)).code, "PROFILE_NOT_FOUND");
}

TEST(ProfileStore, SaveWritesTheUserFileAndResetSetsItAside) {
  TempDir d;
  ProfileStore s(d.file("perfis"), docs());
  ProfileEdit e = baseEdit(s);
  e.binds["base"]["KeyG"] = "jump";
  e.sens = 800;
  e.invertY = true;
  // Before any save the effective document is exactly the factory text.
  EXPECT_EQ(s.effective(kGta), *s.factory(kGta));
  ASSERT_TRUE(s.save(kGta, e));
  EXPECT_EQ(json::parse(s.effective(kGta))["bindings"]["KeyG"], "jump");  // not the document built before
  std::string path = d.file("perfis/" + kGta + ".json");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Owner-only file modes are POSIX permission bits; Windows has none (stat reports any writable file as 0666).
#ifndef _WIN32
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // No temporary file is left beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto file = nlohmann::ordered_json::parse(testsupport::readAll(path));
  std::vector<std::string> keys;
  for (auto& [k, v] : file.items()) keys.push_back(k);
  // Members are written in this fixed order, binds included whole.
  EXPECT_EQ(keys, (std::vector<std::string>{"profile_id", "binds", "sens", "aim_sens", "invert_y", "updated_at"}));
  EXPECT_EQ(file["binds"]["base"]["KeyG"], "jump");

  // A new store reads the file back.
  ProfileStore again(d.file("perfis"), docs());
  auto v = again.view(kGta);
  EXPECT_TRUE(v->modified);
  EXPECT_EQ(v->user.sens, 800);
  // aim_sens keeps the factory 400 because the edit did not change it.
  EXPECT_EQ(v->user.aimSens, 400);
  EXPECT_TRUE(v->user.invertY);
  EXPECT_EQ(again.userSens(kGta), (std::pair<int, int>{800, 400}));
  // invertY reaches the effective document as look.invert_y.
  EXPECT_EQ(json::parse(again.effective(kGta))["look"]["invert_y"], true);

  // reset renames the user file with the .antes-de-restaurar suffix instead of deleting it, and
  // the user values go back to the factory ones.
  ASSERT_TRUE(again.reset(kGta));
  EXPECT_FALSE(again.view(kGta)->modified);
  EXPECT_EQ(again.view(kGta)->user, again.view(kGta)->factory);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(path + ".antes-de-restaurar"));
  EXPECT_EQ(again.effective(kGta), *again.factory(kGta));
}

TEST(ProfileStore, FailedSaveKeepsFileAndCache) {
  TempDir d;
  // A plain file where the folder should be makes the write fail.
  testsupport::writeAll(d.file("perfis"), "a file where the folder should be");
  ProfileStore s(d.file("perfis"), docs());
  ProfileEdit e = baseEdit(s);
  auto err = errOf(s.save(kGta, e));
  EXPECT_EQ(err.status, 500);
  EXPECT_EQ(err.code, "PROFILE_WRITE");
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(err.message.rfind("Não consegui salvar o perfil: ", 0), 0u);
  // The failed write must not mark the in-memory profile as modified.
  EXPECT_FALSE(s.view(kGta)->modified);
}

TEST(ProfileStore, MigrationOfOlderUserFiles) {
  TempDir d;
  // Written for an older document: KeyX walked, the map had two layers, focus keys did not exist.
  testsupport::writeAll(d.file(kGta + ".json"), R"J({
    "profile_id": "tovra-gta-vi-ps5",
    "binds": {
      "base": {"KeyW": "move_forward", "KeyX": "walk", "KeyJ": "gone_action", "KeyK": "gone_too"},
      "map_foot": {"Enter": "map_waypoint"},
      "map_car": {"Enter": "map_waypoint", "KeyQ": "map_back"}
    },
    "sens": 700, "aim_sens": 400, "updated_at": "2026-01-01T00:00:00-03:00"})J");
  // Migration happens when the store loads. KeyX's unknown walk gives way to the factory's jump,
  // and factory keys missing from the file, CapsLock and Mouse5, are added. map_foot becomes map,
  // and map_car is dropped.
  ProfileStore s(d.path(), docs());
  auto eff = json::parse(s.effective(kGta));
  auto base = eff["bindings"];
  EXPECT_EQ(base["KeyX"], "jump");
  EXPECT_FALSE(base.contains("KeyJ"));  // unknown action, key not bound by the factory: dropped
  EXPECT_EQ(base["CapsLock"], "focus");
  EXPECT_EQ(base["Mouse5"], "focus");
  EXPECT_EQ(eff["bindings_per_context"]["map"], json({{"Enter", "map_waypoint"}}));
  EXPECT_FALSE(eff["bindings_per_context"].contains("map_car"));
  EXPECT_FALSE(eff["bindings_per_context"].contains("map_foot"));
  // Rewritten documents have sorted keys and two-space indentation.
  EXPECT_EQ(s.effective(kGta), eff.dump(2));
  // The editor shows every layer as the engine gets it, the old "map_foot" layer as "map" included.
  auto v = s.view(kGta);
  ASSERT_TRUE(v);
  for (const auto& layer : v->layers) {
    // base is compared with bindings, and every other layer with its bindings_per_context entry,
    // an absent one counting as {}.
    json sent = layer == "base" ? eff["bindings"] : eff["bindings_per_context"].value(layer, json::object());
    EXPECT_EQ(toJson(*v)["user"]["binds"][layer], sent) << layer;
  }
  // The file on disk is not rewritten.
  EXPECT_NE(testsupport::readAll(d.file(kGta + ".json")).find("\"walk\""), std::string::npos);
}

TEST(ProfileStore, UnreadableUserFileIsIgnored) {
  TempDir d;
  // Broken JSON and a sens that is not a number both cause that user file to be ignored. The
  // effective text then equals the factory text byte for byte.
  testsupport::writeAll(d.file(kGta + ".json"), "{ not json");
  testsupport::writeAll(d.file("tovra-gta-v-ps5.json"), R"J({"profile_id": "tovra-gta-v-ps5", "sens": "alto"})J");
  ProfileStore s(d.path(), docs());
  EXPECT_FALSE(s.view(kGta)->modified);
  EXPECT_FALSE(s.view("tovra-gta-v-ps5")->modified);
  EXPECT_EQ(s.effective(kGta), defaultProfile());
}

TEST(ProfileStore, ViewOfAFactoryDocument) {
  ProfileStore s("", docs());
  auto v = s.view(kGta);
  ASSERT_TRUE(v);
  // Layers are base followed by the document's contexts, in document order.
  EXPECT_EQ(v->layers, (std::vector<std::string>{"base", "on_foot", "aiming", "driving", "flying", "menu", "map"}));
  EXPECT_EQ(v->order.at("base")[0], "KeyW");
  EXPECT_EQ(v->factory.sens, 700);
  EXPECT_EQ(v->factory.aimSens, 400);
  EXPECT_EQ(v->hotkeys.at("on_foot"), "F6");
  const auto& aim = v->outputs.at("aim");
  EXPECT_EQ(aim.button, "l2");
  EXPECT_EQ(v->outputs.at("move_forward").stick, "left_stick");
  // A stick output carries its direction as two numbers.
  EXPECT_EQ(v->outputs.at("move_forward").dir, (std::vector<double>{0, 1}));
  EXPECT_EQ(v->outputs.at("nothing").special, "none");
}

TEST(ProfileStore, BindingKeyGrammar) {
  // These are accepted: known key names, alone or with one known suffix, or with layer= or
  // layer_toggle= and a lowercase layer name.
  for (const char* key : {"KeyW", "Digit0", "Numpad8", "NumpadAdd", "F2", "F12", "ArrowLeft", "MetaRight", "AltLeft",
                          "IntlRo", "Mouse4", "WheelDown", "PageUp", "KeyW:hold", "Space:long", "Numpad0:double",
                          "MouseRight:layer=aiming", "KeyQ:layer_toggle=map_foot"})
    EXPECT_TRUE(validBindingKey(key)) << key;
  // These are rejected: partial names, wrong case, out-of-range numbers such as Digit10, F123 and
  // Mouse6, empty or doubled suffixes, spaces and newlines.
  for (const char* key : {"", "Key", "Keyw", "KeyWW", "Digit", "Digit10", "Numpad", "Numpad-", "F", "F123", "Fx",
                          "Arrow", "Shift", "ShiftMiddle", "Mouse6", "keyW", "KeyW:", "KeyW:spin", "KeyW:layer=",
                          "KeyW:layer=Aim", "KeyW:hold:hold", ":hold", "KeyW :hold", "KeyW\n"})
    EXPECT_FALSE(validBindingKey(key)) << key;
}

// Keys and IDs of any length get the usual answers; a pattern matcher that recursed per character
// used to overflow the stack on such a key.
TEST(ProfileStore, VeryLongKeysAndIDsGetTheUsualErrors) {
  ProfileStore s("", docs());
  const std::string digits(100000, '1');
  // The whole key is echoed in the message. The third case reports the unknown action.
  struct Case { std::string key, action, message; } cases[] = {
      {"Numpad" + digits + "!", "jump", "Tecla não suportada: Numpad" + digits + "!."},
      {"KeyW:layer=" + std::string(100000, 'a') + "!", "jump", "Tecla não suportada: KeyW:layer=" + std::string(100000, 'a') + "!."},
      {"Numpad" + digits, "fly_to_moon", "Ação desconhecida: fly_to_moon."},
  };
  for (const auto& c : cases) {
    ProfileEdit e = baseEdit(s);
    e.binds["base"][c.key] = c.action;
    auto err = errOf(s.save(kGta, e));
    EXPECT_EQ(err.code, "BAD_REQUEST");
    EXPECT_EQ(err.message, c.message);
  }
  // An ID of any length that is not listed is simply not found by save, select or view.
  const std::string longId = "tovra-" + std::string(100000, 'a');
  EXPECT_EQ(errOf(s.save(longId, baseEdit(s))).code, "PROFILE_NOT_FOUND");
  EXPECT_EQ(errOf(s.select(longId)).code, "PROFILE_NOT_FOUND");
  EXPECT_FALSE(s.view(longId));
  EXPECT_FALSE(s.view(kGta)->modified);
}

TEST(ProfileSaveBody, DecodesFieldsStrictly) {
  std::string id;
  ProfileEdit e;
  // A null aim_sens decodes to 0, a null key to an empty action and a null layer to an empty
  // layer. Unknown members such as extra are ignored.
  ASSERT_TRUE(decodeProfileSave(json::parse(R"({"id": "x", "sens": 800, "aim_sens": null, "invert_y": true,
      "binds": {"base": {"KeyW": "jump", "KeyS": null}, "menu": null}, "extra": 1})"), id, e));
  EXPECT_EQ(id, "x");
  EXPECT_EQ(e.sens, 800);
  EXPECT_EQ(e.aimSens, 0);
  EXPECT_TRUE(e.invertY);
  EXPECT_EQ(e.binds, (Binds{{"base", {{"KeyW", "jump"}, {"KeyS", ""}}}, {"menu", {}}}));
  // These are rejected: integers outside int, a float for an integer, wrong member types and a
  // body that is not an object.
  for (const char* body : {R"({"sens": 18446744073709551615})", R"({"sens": 2147483648})", R"({"sens": 700.0})",
                           R"({"id": 7})", R"({"invert_y": 1})", R"({"binds": []})", R"({"binds": {"base": []}})",
                           R"({"binds": {"base": {"KeyW": 1}}})", "[]"}) {
    ProfileEdit edit;
    EXPECT_FALSE(decodeProfileSave(json::parse(body), id, edit)) << body;
  }
}
