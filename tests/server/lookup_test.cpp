/*
 * Tests api::lookupAccount against StandIn, a local httplib server whose status and reply body
 * each case sets, and which counts the POSTs it receives and keeps the last body. lookupAccount
 * turns the reply into either the account id or an ApiError carrying status, code and message. It
 * checks the online id itself before sending anything, and an empty base URL answers 501 with no
 * request made.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "server/api.h"

using namespace marvane;
using nlohmann::json;

namespace {

// A loopback stand-in of the lookup service answering with a fixed status and body.
class StandIn {
 public:
  int status = 200;
  std::string body;
  // The handler runs on the server thread while the test reads this count, hence the atomic.
  std::atomic<int> hits{0};
  std::string lastBody;
  httplib::Server srv;
  std::thread t;
  int port;

  StandIn() {
    srv.Post("/v1/psn/lookup", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      lastBody = req.body;
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding port 0 semantics: any free loopback port is taken, and the test reads its number
    // here before listening starts on the thread.
    port = srv.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() must come first; otherwise listen_after_bind never returns and the join would block.
  ~StandIn() {
    srv.stop();
    t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

}  // namespace

TEST(LookupAccount, StatusMapping) {
  StandIn s;
  // A 200 reply counts only when its account_id is well formed; a short id or no id gives 503.
  // 404, 429 and 501 keep their status with their own codes. A 403 passes the service's message
  // under LOOKUP_FAILED. An unparsable reply or a 500 becomes 503.
  struct Case { int status; std::string body; int wantStatus; std::string wantCode; std::string wantMessage; } cases[] = {
      {200, R"({"account_id":"AbCdEfGhIj+="})", 0, "", "AbCdEfGhIj+="},
      {200, R"({"account_id":"short="})", 503, "LOOKUP_UNAVAILABLE",
       "A busca automática está fora do ar agora. Tente de novo ou cole o ID da conta."},
      {200, R"({"error":{"message":"estranho"}})", 503, "LOOKUP_UNAVAILABLE",
       "A busca automática está fora do ar agora. Tente de novo ou cole o ID da conta."},
      {404, "", 404, "ACCOUNT_NOT_FOUND",
       "Não achei essa conta. Confira o nome de usuário e se o perfil aparece na busca da PSN."},
      {429, "", 429, "RATE_LIMITED", "Muitas buscas em pouco tempo. Espere um minuto e tente de novo."},
      {501, "", 501, "NOT_SUPPORTED",
       "A busca automática não está disponível. Cole o ID da conta (12 caracteres, termina com =)."},
      {403, R"({"error":{"code":"X","message":"Conta privada."}})", 403, "LOOKUP_FAILED", "Conta privada."},
      {400, "not json", 503, "LOOKUP_UNAVAILABLE",
       "A busca automática está fora do ar agora. Tente de novo ou cole o ID da conta."},
      {500, R"({"error":{"message":"caiu"}})", 503, "LOOKUP_UNAVAILABLE",
       "A busca automática está fora do ar agora. Tente de novo ou cole o ID da conta."},
  };
  for (const auto& c : cases) {
    s.status = c.status;
    s.body = c.body;
    // The padded id is trimmed before it is sent, as the final check on lastBody shows.
    auto r = api::lookupAccount(s.base(), "  Jogador_1  ");
    // A wantStatus of 0 marks a success case, whose wantMessage holds the expected account id.
    if (c.wantStatus == 0) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, c.wantMessage);
      continue;
    }
    ASSERT_FALSE(r) << c.status << c.body;
    const ApiError* e = r.error().as<ApiError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, c.wantStatus) << c.status << c.body;
    EXPECT_EQ(e->code, c.wantCode) << c.status << c.body;
    EXPECT_EQ(e->message, c.wantMessage) << c.status << c.body;
  }
  EXPECT_EQ(json::parse(s.lastBody), json({{"online_id", "Jogador_1"}}));
}

TEST(LookupAccount, RefusedWithoutAnyRequest) {
  StandIn s;
  // A 2-character id, a leading digit, inner spaces, 17 characters, or an empty id are each
  // refused before any request is sent.
  for (const char* id : {"ab", "1abc", "a b c", "abcdefghijklmnopq", ""}) {
    auto r = api::lookupAccount(s.base(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().as<ApiError>()->code, "INVALID_ONLINE_ID") << id;
  }
  // An empty base URL means no lookup service, so the answer is 501.
  auto none = api::lookupAccount("", "Jogador");
  EXPECT_EQ(none.error().as<ApiError>()->status, 501);
  EXPECT_EQ(s.hits.load(), 0);
}

TEST(LookupAccount, TransportFailureAndReadCap) {
  int deadPort;
  {
    // The server is destroyed at the end of this scope, leaving a port with nothing listening on
    // it.
    StandIn gone;
    deadPort = gone.port;
  }
  auto r = api::lookupAccount("http://127.0.0.1:" + std::to_string(deadPort), "Jogador");
  ASSERT_FALSE(r);
  // A failed connection gets the same LOOKUP_UNAVAILABLE code as a bad reply, but with its own
  // message.
  EXPECT_EQ(r.error().as<ApiError>()->code, "LOOKUP_UNAVAILABLE");
  EXPECT_EQ(r.error().as<ApiError>()->message,
            "Não consegui falar com o servidor de busca. Confira a internet ou cole o ID da conta.");
  StandIn big;
  big.body = R"({"account_id":"AbCdEfGhIj+=","pad":")" + std::string(40000, 'x') + "\"}";
  auto cut = api::lookupAccount(big.base(), "Jogador");
  ASSERT_FALSE(cut);  // only 16 KiB are read: the reply no longer decodes
  EXPECT_EQ(cut.error().as<ApiError>()->code, "LOOKUP_UNAVAILABLE");
}
