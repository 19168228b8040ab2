// The real binary in demonstration mode, driven through its HTTP API as the page drives it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <signal.h>
#include <thread>

#include "support/proc.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class DemoApp : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::Proc> app_;
  std::unique_ptr<httplib::Client> http_;
  std::string token_;

  void SetUp() override {
    std::filesystem::create_directories(dir_.file("rt"));
    app_ = std::make_unique<testsupport::Proc>(
        MARVANE_BIN,
        std::vector<std::string>{"--demo", "--port=0", "--no-open", "--no-remote-log", "--data-dir=" + dir_.file("d")},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir_.file("rt")}, {"DISPLAY", ""}});
    auto url = app_->readLine();
    ASSERT_TRUE(url);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
    http_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    http_->set_read_timeout(10, 0);
    auto page = http_->Get("/");
    ASSERT_TRUE(page);
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]{64})\"")));
    token_ = m[1];
  }
  void TearDown() override {
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(10s), 0);
  }

  // {status, body}
  std::pair<int, json> post(const std::string& path, const json& body) {
    auto r = http_->Post(path.c_str(), {{"X-TOVRA-Token", token_}}, body.dump(), "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  json state() { return json::parse(http_->Get("/api/state")->body); }
  void expectError(const std::pair<int, json>& r, int status, const std::string& code, const std::string& message) {
    EXPECT_EQ(r.first, status) << r.second.dump();
    EXPECT_EQ(r.second["error"]["code"], code);
    EXPECT_EQ(r.second["error"]["message"], message);
  }
  void expectOk(const std::pair<int, json>& r) { EXPECT_EQ(r.first, 200) << r.second.dump(); }
};

}  // namespace

TEST_F(DemoApp, StartsWithTheEngineMonitorsAndTheGtaViProfile) {
  json s = state();
  EXPECT_EQ(s["engine"]["running"], true);
  EXPECT_EQ(s["engine"]["version"], "demo");
  EXPECT_EQ(s["xbox"]["runtime"], true);
  ASSERT_EQ(s["monitors"].size(), 2u);
  EXPECT_EQ(s["monitors"][0]["id"], "\\\\.\\DISPLAY1");
  EXPECT_EQ(s["monitors"][1]["label"], "Monitor 2 · DELL U2720Q · 3840×2160");
  EXPECT_EQ(s["profile"]["id"], "tovra-gta-vi-ps5");
  EXPECT_EQ(s["keys"].size(), 6u);
  EXPECT_EQ(s["consoles"], json::array());
  expectError(post("/api/pair", {{"console_id", "demo-ps5"}, {"account_id", "x="}, {"pin", "12345678"}}), 404,
              "NOT_FOUND", "Console não encontrado. Procure de novo.");
  expectError(post("/api/play", {{"console_id", "demo-ps5"}}), 404, "NOT_FOUND",
              "Console não encontrado. Procure de novo.");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("d/janela.url")));
}

TEST_F(DemoApp, PlayStationFlow) {
  expectOk(post("/api/discover", {{"manual_ip", "  10.0.0.5 "}}));
  json s = state();
  ASSERT_EQ(s["consoles"].size(), 1u);
  EXPECT_EQ(s["consoles"][0]["ip"], "10.0.0.5");
  EXPECT_EQ(s["consoles"][0]["paired"], false);
  EXPECT_EQ(s["searching"], false);

  expectError(post("/api/play", {{"console_id", "demo-ps5"}}), 409, "AUTH_REJECTED", "Pareie o console antes de jogar.");
  expectError(post("/api/pair", {{"console_id", "demo-ps5"}, {"account_id", "abcdefghijk="}, {"pin", "1234567"}}),
              400, "BAD_REQUEST", "O código do PS5 tem 8 números.");
  expectError(post("/api/pair", {{"console_id", "demo-ps5"}, {"account_id", "  "}, {"pin", "12345678"}}), 400,
              "BAD_REQUEST", "Informe o ID da conta PSN (12 caracteres, termina com =).");
  expectOk(post("/api/pair", {{"console_id", "demo-ps5"}, {"account_id", "abcdefghijk="}, {"pin", "1234-5678"}}));
  EXPECT_EQ(state()["consoles"][0]["paired"], true);
  expectOk(post("/api/discover", json::object()));  // a second search keeps the paired flag
  EXPECT_EQ(state()["consoles"][0]["paired"], true);
  EXPECT_EQ(state()["consoles"][0]["ip"], "192.168.0.50");

  expectError(post("/api/control", {{"on", false}}), 409, "SESSION_BUSY", "Conecte ao console primeiro.");
  expectOk(post("/api/play", {{"console_id", "demo-ps5"}}));
  s = state();
  EXPECT_EQ(s["session"]["state"], "connected");
  EXPECT_EQ(s["session"]["console_id"], "demo-ps5");
  EXPECT_EQ(s["control"]["on"], true);
  EXPECT_EQ(s["context"], "on_foot");

  expectError(post("/api/passcode", {{"passcode", "12a4"}}), 400, "BAD_REQUEST", "O código de acesso tem 4 números.");
  expectOk(post("/api/passcode", {{"passcode", "1234"}}));
  expectOk(post("/api/control", {{"on", false}}));
  EXPECT_EQ(state()["control"]["off_reason"], "Controle pausado pelo aplicativo.");
  expectOk(post("/api/control", {{"on", true}}));
  EXPECT_TRUE(state()["control"]["off_reason"].is_null());
  expectOk(post("/api/context", {{"context", "driving"}}));
  EXPECT_EQ(state()["context"], "driving");
  expectError(post("/api/context", {{"context", "swimming"}}), 400, "BAD_REQUEST", "Situação inválida.");
  expectOk(post("/api/hud", {{"on", false}}));
  EXPECT_EQ(state()["hud"]["on"], false);

  expectError(post("/api/platform", {{"platform", "xbox"}}), 409, "ALREADY_CONNECTED",
              "Pare a conexão atual antes de trocar de console.");
  expectOk(post("/api/stop", json::object()));
  s = state();
  EXPECT_EQ(s["session"]["state"], "idle");
  EXPECT_TRUE(s["context"].is_null());
  expectOk(post("/api/forget", {{"console_id", "demo-ps5"}}));
  EXPECT_EQ(state()["consoles"][0]["paired"], false);
}

TEST_F(DemoApp, SettingsAreCheckedAndNeverWritten) {
  json before = state()["settings"];
  expectError(post("/api/settings", {{"fps", "60"}}), 400, "BAD_REQUEST", "Valor inválido em fps.");
  expectError(post("/api/settings", {{"monitor", std::string(65, 'm')}}), 400, "BAD_REQUEST",
              "Valor inválido em monitor.");
  expectError(post("/api/settings", {{"fps", 24}}), 400, "BAD_REQUEST", "FPS deve ser 30 ou 60.");
  expectError(post("/api/settings", {{"sens", 20}}), 400, "BAD_REQUEST", "Sensibilidade deve ficar entre 0,25x e 500x.");
  EXPECT_EQ(state()["settings"], before);
  expectOk(post("/api/settings", {{"pad_hidden", true}}));
  EXPECT_EQ(state()["settings"], before);
  expectOk(post("/api/settings", {{"fps", 30}, {"dpi", 800}, {"aa", "max"}}));
  json after = state()["settings"];
  EXPECT_EQ(after["fps"], 30);
  EXPECT_EQ(after["dpi"], 800);
  EXPECT_EQ(after["aa"], "max");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("d/settings.json")));
}

TEST_F(DemoApp, XboxSignInAndSearch) {
  expectError(post("/api/xbox/signin", json::object()), 409, "NOT_XBOX", "Escolha o Xbox primeiro.");
  expectError(post("/api/platform", {{"platform", "switch"}}), 400, "BAD_REQUEST", "Console inválido: use ps ou xbox.");
  expectOk(post("/api/platform", {{"platform", "xbox"}}));
  json s = state();
  EXPECT_EQ(s["platform"], "xbox");
  EXPECT_EQ(s["settings"]["platform"], "xbox");
  EXPECT_EQ(s["profile"]["name"], "GTA VI · Xbox · TOVRA");
  expectError(post("/api/discover", json::object()), 409, "XBOX_AUTH_REQUIRED",
              "Entre com a sua conta Microsoft (a mesma do Xbox) antes de continuar.");
  expectError(post("/api/pair", {{"console_id", "x"}}), 400, "XBOX_NO_PAIRING",
              "O Xbox não usa código de pareamento: entre com a sua conta Microsoft.");

  // Cancelled within 1.5 s: stays signed out for good.
  expectOk(post("/api/xbox/signin", json::object()));
  EXPECT_EQ(state()["xbox"]["auth"], "code");
  expectOk(post("/api/xbox/signin", {{"cancel", true}}));
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(state()["xbox"]["auth"], "signed_out");

  expectOk(post("/api/xbox/signin", json::object()));
  s = state();
  EXPECT_EQ(s["xbox"]["auth"], "code");
  EXPECT_EQ(s["xbox"]["code"].get<std::string>().size(), 8u);
  EXPECT_TRUE(s["xbox"]["uri"].is_string());
  std::this_thread::sleep_for(1700ms);
  s = state();
  EXPECT_EQ(s["xbox"]["auth"], "ready");
  EXPECT_EQ(s["xbox"]["gamertag"], "JogadorDemo");
  EXPECT_TRUE(s["xbox"]["code"].is_null());
  expectOk(post("/api/discover", json::object()));
  s = state();
  ASSERT_EQ(s["consoles"].size(), 1u);
  EXPECT_EQ(s["consoles"][0]["id"], "demo-xbox");
  expectOk(post("/api/play", {{"console_id", "demo-xbox"}}));
  EXPECT_EQ(state()["session"]["state"], "connected");
  expectOk(post("/api/stop", json::object()));
  expectOk(post("/api/xbox/signout", json::object()));
  s = state();
  EXPECT_EQ(s["xbox"]["auth"], "signed_out");
  EXPECT_EQ(s["consoles"][0]["paired"], false);
}

TEST_F(DemoApp, ProfileEditing) {
  auto list = http_->Get("/api/profiles");
  json l = json::parse(list->body);
  EXPECT_EQ(l["selected"], "tovra-gta-vi-ps5");
  ASSERT_EQ(l["profiles"].size(), 1u);
  json view = json::parse(http_->Get("/api/profile")->body);
  EXPECT_EQ(view["id"], "tovra-gta-vi-ps5");
  EXPECT_EQ(view["modified"], false);
  json edit = view["user"];
  edit["id"] = "tovra-gta-vi-ps5";
  edit["binds"]["base"]["F6"] = "jump";
  expectError(post("/api/profile/save", edit), 400, "KEY_RESERVED", "F6 é usada pelo MARVANE e não pode ser trocada.");
  edit["binds"]["base"].erase("F6");
  edit["binds"]["base"]["F2"] = "jump";
  edit["sens"] = 1400;
  expectOk(post("/api/profile/save", edit));
  view = json::parse(http_->Get("/api/profile?id=tovra-gta-vi-ps5")->body);
  EXPECT_EQ(view["modified"], true);
  EXPECT_EQ(view["user"]["binds"]["base"]["F2"], "jump");
  EXPECT_EQ(state()["settings"]["sens"], 1400);  // published with the profile's sensitivity
  expectOk(post("/api/profile/reset", {{"id", "tovra-gta-vi-ps5"}}));
  EXPECT_EQ(json::parse(http_->Get("/api/profile")->body)["modified"], false);
  EXPECT_EQ(state()["settings"]["sens"], 700);
  expectOk(post("/api/profile/select", {{"id", "tovra-gta-vi-ps5"}}));
  expectError(post("/api/profile/select", {{"id", "tovra-outro-ps5"}}), 404, "PROFILE_NOT_FOUND",
              "Perfil de jogo não encontrado.");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("d/perfis")));  // nothing written in demo mode
}
