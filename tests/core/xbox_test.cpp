// The engine's Xbox sign-in reports as the document shows them, and the runtime folder's places and
// completeness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/xbox.h"
#include "core/xbox_runtime.h"
#include "support/tempdir.h"

using namespace marvane;
namespace fs = std::filesystem;

namespace {

// One row per case: the state and memo before the report, the report itself, then the expected
// document fields and memo flag.
struct Case {
  const char* name;
  // Before the report.
  const char* prevAuth;
  bool seen;
  std::optional<std::string> prevGamertag;
  // The report.
  XboxAuthReport report;
  // Expected.
  const char* auth;
  std::optional<std::string> code;
  std::optional<std::string> uri;
  std::optional<std::string> error;
  std::optional<std::string> gamertag;
  bool seenAfter;
};

// Builds a report with saved always false; the arguments go in the order state, code, uri, ended,
// gamertag.
XboxAuthReport rep(std::string state, std::string code = "", std::string uri = "", bool ended = false,
                   std::optional<std::string> gamertag = std::nullopt) {
  return XboxAuthReport{std::move(state), false, std::move(code), std::move(uri), std::move(gamertag), ended};
}

const char* kEnded = "O componente do Xbox fechou durante o login. Tente de novo; se continuar, reinstale a pasta xbox-runtime.";
const char* kExpired = "O código venceu ou o login foi cancelado. Clique em Entrar para pedir outro código.";
const char* kUnfinished = "O login da conta Microsoft não terminou. Tente de novo.";

TEST(ApplyXbox, MapsEachReportOntoTheDocument) {
  const std::optional<std::string> none;
  // A device code sets signInSeen and falls back to kDeviceLoginUri when no address is sent;
  // "signed_out" with signInSeen false only changes auth when no sign-in was pending; with
  // signInSeen true the error depends on player_ended and on whether a code had been shown.
  const Case cases[] = {
      {"code with address", "waiting_code", false, none, rep("device_code", "ABCD1234", "https://x.test/l"), "code",
       "ABCD1234", "https://x.test/l", none, none, true},
      {"code without address shows the device-login page", "waiting_code", false, none, rep("device_code", "ABCD1234"),
       "code", "ABCD1234", kDeviceLoginUri, none, none, true},
      {"ready", "code", true, none, rep("ready", "", "", false, "Jogador"), "ready", none, none, none, "Jogador", false},
      {"refreshing keeps ready and its gamertag", "ready", false, "Jogador", rep("refreshing"), "ready", none, none,
       none, "Jogador", false},
      {"refreshing while signed out waits for a code", "signed_out", false, none, rep("refreshing"), "waiting_code",
       none, none, none, none, true},
      {"engine not started yet: nothing changes", "waiting_code", false, none, rep("signed_out"), "waiting_code", none,
       none, none, none, false},
      {"reauth before the engine started: nothing changes", "waiting_code", false, none, rep("reauth_required"),
       "waiting_code", none, none, none, none, false},
      {"runtime closed during the sign-in", "waiting_code", true, none, rep("signed_out", "", "", true), "signed_out",
       none, none, kEnded, none, false},
      {"code expired", "code", true, none, rep("signed_out"), "signed_out", none, none, kExpired, none, false},
      {"sign-in did not finish", "waiting_code", true, none, rep("signed_out"), "signed_out", none, none, kUnfinished,
       none, false},
      {"signed out at rest: no error", "ready", false, "Jogador", rep("signed_out"), "signed_out", none, none, none,
       none, false},
      {"other states are shown as sent", "signed_out", false, none, rep("reauth_required"), "reauth_required", none,
       none, none, none, false},
      {"store unavailable", "signed_out", false, none, rep("store_unavailable"), "store_unavailable", none, none,
       "O Windows não deixou guardar o login neste PC. Você vai precisar entrar de novo a cada vez que abrir o "
       "aplicativo.",
       none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    // code and uri are seeded with old values, so cases that expect none prove that each report
    // clears them.
    s.xbox.auth = c.prevAuth;
    s.xbox.gamertag = c.prevGamertag;
    s.xbox.code = "OLD";
    s.xbox.uri = "https://old";
    XboxAuthMemo memo;
    memo.signInSeen = c.seen;
    // The returned log line is not checked here.
    applyXboxTo(s, memo, c.report, "");
    EXPECT_EQ(s.xbox.auth, c.auth);
    EXPECT_EQ(s.xbox.code, c.code);
    EXPECT_EQ(s.xbox.uri, c.uri);
    EXPECT_EQ(s.xbox.error, c.error);
    EXPECT_EQ(s.xbox.gamertag, c.gamertag);
    EXPECT_EQ(memo.signInSeen, c.seenAfter);
    // rawState takes the report's state in every case, even where the document keeps its old auth.
    EXPECT_EQ(memo.rawState, c.report.state);
  }
}

// Consoles are paired only when their kind is "xbox" and the report is "ready"; a later sign-out
// unpairs them again.
TEST(ApplyXbox, PairsXboxConsolesOnlyWhenReadyAndShowsTheTitle) {
  State s;
  s.consoles = std::vector<Console>{{"x", "Xbox", "", "xbox", "on", false}, {"p", "PS5", "", "ps5", "on", false}};
  XboxAuthMemo memo;
  applyXboxTo(s, memo, rep("ready", "", "", false, "Jogador"), "Forza");
  EXPECT_TRUE((*s.consoles)[0].paired);
  EXPECT_FALSE((*s.consoles)[1].paired);
  EXPECT_EQ(s.xbox.titleGame, "Forza");
  // An empty title string leaves titleGame unset rather than empty.
  applyXboxTo(s, memo, rep("signed_out"), "");
  EXPECT_FALSE((*s.consoles)[0].paired);
  EXPECT_EQ(s.xbox.titleGame, std::nullopt);
}

// A line is returned only when the report state differs from the previous one; a fresh State and
// memo count as "signed_out" before.
TEST(ApplyXbox, LogsOnlyWhenTheStateKeyChanges) {
  State s;
  XboxAuthMemo memo;
  std::string first = applyXboxTo(s, memo, rep("refreshing"), "");
  EXPECT_EQ(first,
            "xbox: estado do login \"refreshing\" (código na tela false, login guardado false, componente fechou false); "
            "antes \"signed_out\"");
  // The same state again returns an empty string.
  EXPECT_EQ(applyXboxTo(s, memo, rep("refreshing"), ""), "");
  EXPECT_NE(applyXboxTo(s, memo, rep("device_code", "C0DE"), ""), "");
}

// code and uri come from the nested sign_in object, and a null gamertag stays unset.
TEST(ApplyXbox, DecodesTheEngineReport) {
  auto r = decodeXboxAuth(nlohmann::json::parse(
      R"({"state":"device_code","saved":true,"sign_in":{"code":"AB","uri":"u"},"gamertag":null,"player_ended":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "device_code");
  EXPECT_TRUE(r->saved);
  EXPECT_EQ(r->code, "AB");
  EXPECT_EQ(r->uri, "u");
  EXPECT_EQ(r->gamertag, std::nullopt);
  EXPECT_TRUE(r->playerEnded);
  // A null document does not decode.
  EXPECT_FALSE(decodeXboxAuth(nlohmann::json()));
  // The title comes from the "game" field, and a null document gives an empty string.
  EXPECT_EQ(xboxTitleGame(nlohmann::json::parse(R"({"id":"1","game":"Halo"})")), "Halo");
  EXPECT_EQ(xboxTitleGame(nlohmann::json()), "");
}

// Creates parent folders first, so any nested path can be written.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Writes the three entries that xboxRuntimeMissingEntry checks for, which makes the folder count
// as complete.
void makeRuntime(const fs::path& root) {
  touch(root / kXboxNode);
  touch(root / "packages/transport-xbox-sidecar/live/host.mjs");
  touch(root / "packages/transport-xbox-sidecar/dist/index.html");
}

// Paths with forward slashes: the parts joined on Windows continue with the system's separator.
std::vector<std::string> generic(std::vector<std::string> paths) {
  // Separators are made uniform so that expected paths can be written with forward slashes on
  // every platform.
  for (auto& p : paths) p = fs::path(p).generic_string();
  return paths;
}

TEST(XboxRuntime, CandidatesInOrder) {
  std::map<std::string, std::string> env{{"STRAVO_XBOX_ROOT", "/r"}, {"ProgramFiles", "/pf"}};
  // The lookup returns an empty string for unset variables, and the engine path contributes its
  // own folder (/e/bin) and that folder's parent (/e).
  XboxRuntimePlaces places{[&](const char* n) { return env.count(n) ? env[n] : std::string(); }, "/e/bin/stravo-engine",
                           "/app", "/data/xbox-runtime"};
  auto c = generic(xboxRuntimeCandidates(places));
  std::vector<std::string> want = {"/r",
                                   "/e/bin/xbox-runtime",
                                   "/e/xbox-runtime",
                                   "/app/engine/xbox-runtime",
                                   "/app/xbox-runtime",
                                   "/pf/Stravo/engine/xbox-runtime",
                                   "/pf/Programs/Stravo/engine/xbox-runtime",
                                   "/pf/stravo-desktop/engine/xbox-runtime",
                                   "/pf/Stravo/xbox-runtime",
                                   "/pf/Programs/Stravo/xbox-runtime",
                                   "/pf/Programs/stravo-desktop/xbox-runtime",
                                   "/pf/Programs/Stravo/resources/xbox-runtime",
                                   "/pf/Programs/stravo-desktop/resources/xbox-runtime",
                                   "/data/xbox-runtime"};
  EXPECT_EQ(c, want);
  // With no variables and no engine path, only the app-folder and data-folder candidates remain,
  // so empty inputs are skipped rather than joined.
  env.clear();
  places.enginePath.clear();
  EXPECT_EQ(generic(xboxRuntimeCandidates(places)),
            (std::vector<std::string>{"/app/engine/xbox-runtime", "/app/xbox-runtime", "/data/xbox-runtime"}));
}

TEST(XboxRuntime, FirstCompleteFolderWinsAndAMissingFileIsNamed) {
  testsupport::TempDir dir;
  fs::path partial = dir.file("partial"), whole = dir.file("whole");
  makeRuntime(partial);
  fs::remove(partial / "packages/transport-xbox-sidecar/dist/index.html");
  makeRuntime(whole);
  // The first absent entry is named; for a folder that does not exist at all that is kXboxNode.
  EXPECT_EQ(xboxRuntimeMissingEntry(partial.string()), "packages/transport-xbox-sidecar/dist/index.html");
  EXPECT_EQ(xboxRuntimeMissingEntry(whole.string()), "");
  EXPECT_EQ(xboxRuntimeMissingEntry(dir.file("none")), kXboxNode);
  // A folder where a file should be does not count.
  fs::remove(whole / kXboxNode);
  // A directory in place of the file counts as missing.
  fs::create_directories(whole / kXboxNode);
  EXPECT_EQ(xboxRuntimeMissingEntry(whole.string()), kXboxNode);
  fs::remove(whole / kXboxNode);
  touch(whole / kXboxNode);
  // The first complete folder is chosen, skipping both the missing folder and the partial one;
  // when no candidate is complete the result is nullopt.
  EXPECT_EQ(fs::path(findXboxRuntime({dir.file("none"), partial.string(), whole.string()}).value_or("")), whole);
  EXPECT_EQ(findXboxRuntime({partial.string()}), std::nullopt);
}

}  // namespace
