/*
 * Drives the local HTTP API end to end over loopback. Each test gets an ApiFixture that runs the
 * server with a hub, a recording backend and a set of web files; the test sends real requests
 * through client() or post() and checks status, headers, body and the calls the backend recorded.
 * A request meets the Host/Origin gate first, then the token check, then the route's JSON
 * decoding, and only then the backend, so each refusal is shown by an empty backend.calls. errorOf
 * reads the error object of a reply.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "server/api.h"
#include "server/api_fixture.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

using namespace apitest;

// The EditorRecorder backend makes the profile routes exist; ApiNoEditor below shows that with a
// plain Recorder they answer 404.
class Api : public ::testing::Test, public ApiFixture<EditorRecorder> {};

TEST_F(Api, StateNeedsNoTokenAndTouchesTheHub) {
  // Building the fixture does not count as a visit, so the hub starts out not seen.
  EXPECT_FALSE(hub.seenWithin(6s));
  auto r = client().Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  // The reply is exactly hub.json(), with nothing wrapped around it.
  EXPECT_EQ(r->body, hub.json());
  // A read of the state is what marks the hub as seen; the diagnostics test checks that
  // /api/diagnostics does not.
  EXPECT_TRUE(hub.seenWithin(6s));
}

// A foreign Host or Origin gets the plain-text "forbidden" reply, not the JSON token error, so the
// gate runs before the token is looked at.
TEST_F(Api, GateRefusesForeignHostBeforeTheToken) {
  auto r = post("/api/stop", "", true, {{"Host", "evil.com"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "forbidden");
  auto o = post("/api/stop", "", true, {{"Origin", "http://evil.com"}});
  EXPECT_EQ(o->status, 403);
  EXPECT_EQ(o->body, "forbidden");
  // The gate covers page GETs too, not only the API.
  auto g = client().Get("/", {{"Origin", "http://evil.com"}});
  EXPECT_EQ(g->status, 403);
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(Api, StaleOrMissingTokenIsRefused) {
  // The cases are no header at all, a short value, and a value of the right length that is not the
  // server's token.
  for (std::string tok : std::vector<std::string>{"", "0000", std::string(64, 'a')}) {
    httplib::Headers h;
    if (!tok.empty()) h.emplace("X-TOVRA-Token", tok);
    auto r = post("/api/stop", "", false, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // All three get the same code and message, so a missing token and a wrong one are not told
    // apart.
    EXPECT_EQ(errorOf(r)["code"], "STALE_PAGE");
    EXPECT_EQ(errorOf(r)["message"], "A janela estava desatualizada e foi recarregada. Tente de novo.");
  }
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(Api, ActionRoutesDecodeTheirFields) {
  // Each route and body must produce exactly one recorded call string. An empty body or a padded
  // {} reads as an empty object, and a non-string manual_ip reads as empty, giving "Discover "
  // with a trailing space. A missing cancel reads as false. Settings are recorded with sorted
  // keys, so dpi comes before fps, and the "60" string stays a JSON string.
  struct Case { std::string path, body, call; } cases[] = {
      {"/api/stop", "", "Stop"},
      {"/api/stop", "  {}  ", "Stop"},
      {"/api/discover", R"({"manual_ip":"192.0.2.7"})", "Discover 192.0.2.7"},
      {"/api/discover", R"({"manual_ip":7})", "Discover "},
      {"/api/pair", R"({"console_id":"c1","account_id":"abc=","pin":"12345678"})", "Pair c1 abc= 12345678"},
      {"/api/play", R"({"console_id":"c1"})", "Play c1"},
      {"/api/passcode", R"({"passcode":"1234"})", "Passcode 1234"},
      {"/api/control", R"({"on":false})", "Control false"},
      {"/api/context", R"({"context":"driving"})", "Context driving"},
      {"/api/hud", R"({"on":true})", "HUD true"},
      {"/api/settings", R"({"fps":"60","dpi":800})", "SetSettings dpi=800 fps=\"60\""},
      {"/api/forget", R"({"console_id":"c9"})", "Forget c9"},
      {"/api/platform", R"({"platform":"xbox"})", "SetPlatform xbox"},
      {"/api/xbox/signin", "{}", "XboxSignIn false"},
      {"/api/xbox/signin", R"({"cancel":true})", "XboxSignIn true"},
      {"/api/xbox/download", "", "DownloadXbox"},
      {"/api/veyra/install", "", "VeyraInstall"},
      {"/api/veyra/open", "", "VeyraOpen"},
      {"/api/xbox/signout", "", "XboxSignOut"},
      {"/api/quit", "", "Quit"},
      {"/api/profile/reset", R"({"id":"p1"})", "ResetProfile p1"},
      {"/api/profile/select", R"({"id":"p1"})", "SelectProfile p1"},
  };
  for (const auto& c : cases) {
    // Clearing before each case means the size check below counts only this request's call.
    backend.calls.clear();
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path << " " << r->body;
    // Every successful action returns the same body, including the trailing newline.
    EXPECT_EQ(r->body, "{\"ok\":true}\n");
    ASSERT_EQ(backend.calls.size(), 1u) << c.path;
    EXPECT_EQ(backend.calls[0], c.call);
  }
}

TEST_F(Api, BadRequestsGetTheirExactErrorsAndCallNothing) {
  // The body must be exactly one JSON object: arrays, strings, truncated input and two objects in
  // a row all give the same message. Boolean fields refuse strings, numbers, null and absence. The
  // update routes answer 501 while no update hook is set. Profile saves require a body, an integer
  // sens (so 1.5 and "700" fail), string bind values and a boolean invert_y.
  struct Case { std::string path, body; int status; std::string code, message; } cases[] = {
      {"/api/stop", "[]", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/stop", "{", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/stop", "{} {}", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/stop", "\"x\"", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/control", R"({"on":"yes"})", 400, "BAD_REQUEST", "Falta o campo \"on\" (true/false)."},
      {"/api/control", "{}", 400, "BAD_REQUEST", "Falta o campo \"on\" (true/false)."},
      {"/api/hud", R"({"on":1})", 400, "BAD_REQUEST", "Falta o campo \"on\" (true/false)."},
      {"/api/xbox/signin", R"({"cancel":1})", 400, "BAD_REQUEST", "Falta o campo \"cancel\" (true/false)."},
      {"/api/xbox/signin", R"({"cancel":null})", 400, "BAD_REQUEST", "Falta o campo \"cancel\" (true/false)."},
      {"/api/nothing-here", "", 404, "NOT_FOUND", "Rota não encontrada."},
      {"/api/update/check", "", 501, "NOT_SUPPORTED", "Atualização automática indisponível nesta versão."},
      {"/api/update/apply", "", 501, "NOT_SUPPORTED", "Atualização automática indisponível nesta versão."},
      {"/api/profile/save", "", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/profile/save", R"({"id":"p1","sens":"700"})", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/profile/save", R"({"id":"p1","sens":1.5})", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/profile/save", R"({"id":"p1","binds":{"base":{"KeyW":3}}})", 400, "BAD_REQUEST", "JSON inválido."},
      {"/api/profile/save", R"({"id":"p1","invert_y":"no"})", 400, "BAD_REQUEST", "JSON inválido."},
  };
  for (const auto& c : cases) {
    backend.calls.clear();
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(errorOf(r)["code"], c.code) << c.path << " " << c.body;
    EXPECT_EQ(errorOf(r)["message"], c.message) << c.path << " " << c.body;
    // Decoding fails before the backend is reached, so no case may leave a call behind.
    EXPECT_TRUE(backend.calls.empty()) << c.path;
  }
}

TEST_F(Api, WrongMethods) {
  auto c = client();
  httplib::Headers h{{"X-TOVRA-Token", server.token()}};
  // The request carries a valid token, yet the wrong method still gets 405.
  auto r = c.Put("/api/stop", h, "{}", "application/json");
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(errorOf(r)["message"], "Use POST.");
  // A GET with no token gets 405 rather than a token refusal.
  auto g = c.Get("/api/stop");
  EXPECT_EQ(g->status, 405);
  auto s = c.Get("/api/profile/save");
  EXPECT_EQ(s->status, 405);
  // account-lookup refuses a GET with 403 FORBIDDEN, unlike the 405 of the other POST routes.
  auto l = c.Get("/api/account-lookup");
  EXPECT_EQ(l->status, 403);
  EXPECT_EQ(errorOf(l)["code"], "FORBIDDEN");
  EXPECT_EQ(errorOf(l)["message"], "Pedido recusado.");
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(Api, BackendErrorsPassThroughAndOthersAreInternal) {
  // An error built with errf keeps its own status and code through to the reply.
  backend.answer = Error(errf(409, "SESSION_BUSY", "Já existe uma sessão."));
  auto r = post("/api/play", R"({"console_id":"c1"})");
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(errorOf(r)["code"], "SESSION_BUSY");
  // A wrapped plain error becomes 500 INTERNAL. Its message joins the prefix and the inner text
  // with ": ".
  backend.answer = Error::wrap("motor", Error("cano quebrado"));
  auto i = post("/api/play", R"({"console_id":"c1"})");
  EXPECT_EQ(i->status, 500);
  EXPECT_EQ(errorOf(i)["code"], "INTERNAL");
  EXPECT_EQ(errorOf(i)["message"], "motor: cano quebrado");
}

TEST_F(Api, OversizedBodiesAreCutAtTheLimit) {
  // A valid object padded past 64 KiB is cut there and no longer parses.
  std::string big = R"({"manual_ip":"x","pad":")" + std::string(70000, 'a') + "\"}";
  // The truncated body still gets a 400 reply rather than a dropped connection.
  auto r = post("/api/discover", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(errorOf(r)["message"], "JSON inválido.");
  // Just under the limit passes whole.
  std::string fits = R"({"manual_ip":"y","pad":")" + std::string(65000, 'a') + "\"}";
  backend.calls.clear();
  auto ok = post("/api/discover", fits);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(backend.calls, std::vector<std::string>{"Discover y"});
  // account-lookup answers a refused body with its own message instead of the JSON one.
  auto lookup = post("/api/account-lookup", R"({"online_id":")" + std::string(5000, 'a') + "\"}");
  EXPECT_EQ(lookup->status, 400);
  EXPECT_EQ(errorOf(lookup)["message"], "Pedido inválido.");
  // The server keeps answering on new connections.
  EXPECT_EQ(client().Get("/api/state")->status, 200);
}

TEST_F(Api, ProfileRoutes) {
  auto list = client().Get("/api/profiles");
  EXPECT_EQ(list->status, 200);
  // With no query, the list names p1 as selected, and the next GET with no id returns that same
  // profile.
  EXPECT_EQ(json::parse(list->body)["selected"], "p1");
  auto view = client().Get("/api/profile");  // no id: the selected one
  EXPECT_EQ(view->status, 200);
  EXPECT_EQ(json::parse(view->body)["id"], "p1");
  // An id that does not exist gives 404.
  auto missing = client().Get("/api/profile?id=zz");
  EXPECT_EQ(missing->status, 404);
  backend.calls.clear();
  // In the recorded call the unknown key "extra" is dropped, the null aim_sens becomes 0, the
  // absent invert_y is filled with false, and the keys come out sorted.
  auto save = post("/api/profile/save", R"({"id":"p1","binds":{"base":{"KeyW":"jump"}},"sens":800,"aim_sens":null,"extra":1})");
  EXPECT_EQ(save->status, 200);
  ASSERT_EQ(backend.calls.size(), 1u);
  EXPECT_EQ(backend.calls[0],
            R"(SaveProfile p1 {"aim_sens":0,"binds":{"base":{"KeyW":"jump"}},"invert_y":false,"sens":800})");
}

// With no editor the profile routes are not registered, so the generic NOT_FOUND answers.
TEST(ApiNoEditor, ProfileRoutesAreAbsentWithoutAnEditor) {
  ApiFixture<Recorder> f;
  auto r = f.client().Get("/api/profiles");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["error"]["code"], "NOT_FOUND");
}

TEST_F(Api, UpdateRoutesCallTheDriverWhenPresent) {
  int checks = 0;
  // The hooks are assigned after the server is already running, so the server must read them on
  // each request.
  server.updateCheck = [&]() -> Status { ++checks; return {}; };
  server.updateApply = []() -> Status { return fail(errf(409, "NO_UPDATE", "Nada novo.")); };
  EXPECT_EQ(post("/api/update/check", "")->status, 200);
  EXPECT_EQ(checks, 1);
  // The apply hook's 409 passes through unchanged, just as backend errors do.
  EXPECT_EQ(post("/api/update/apply", "")->status, 409);
}

TEST_F(Api, EventStreamSendsTheDocumentAtOnceThenUpdatesInOrderAndPings) {
  std::string got;
  std::mutex mu;
  std::atomic<bool> stop{false};
  // The blocking Get runs on its own thread. The receiver returns false to end it, but it only
  // gets that chance when a chunk arrives.
  std::thread reader([&] {
    auto c = client();
    c.Get("/api/events", [&](const char* d, size_t n) {
      std::lock_guard lock(mu);
      got.append(d, n);
      return !stop.load();
    });
  });
  // Polls every 20 ms, up to 250 times, which is about 5 s, for a substring of what has arrived so
  // far.
  auto waitFor = [&](const std::string& needle) {
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard lock(mu);
        if (got.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  // The first chunk is the whole document, sent before any update happens.
  ASSERT_TRUE(waitFor("data: "));
  EXPECT_EQ(hub.subscribers(), 1u);
  // The three updates set fps to 101, 102 and 103, and the order checks below rely on these
  // values.
  for (int i = 1; i <= 3; ++i) hub.update([i](State& s) { s.settings.fps = 100 + i; });
  ASSERT_TRUE(waitFor("\"fps\":103"));
  // Ping comment lines arrive between updates on an idle stream.
  ASSERT_TRUE(waitFor(": ping\n\n"));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(got.rfind("data: {\"app\"", 0), 0u);
    EXPECT_LT(got.find("\"fps\":101"), got.find("\"fps\":102"));
    EXPECT_LT(got.find("\"fps\":102"), got.find("\"fps\":103"));
    // No event: field is sent, so each update is a default message event.
    EXPECT_EQ(got.find("event:"), std::string::npos);
  }
  stop = true;
  reader.join();
  // Removing the subscriber can lag behind the client's exit, so this waits up to 2 s.
  for (int i = 0; i < 100 && hub.subscribers() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hub.subscribers(), 0u);
}

TEST_F(Api, ManyOpenStreamsDoNotStarveOtherRequests) {
  std::vector<std::thread> readers;
  std::atomic<bool> stop{false};
  for (int i = 0; i < 24; ++i)
    readers.emplace_back([&] {
      auto c = client();
      c.Get("/api/events", [&](const char*, size_t) { return !stop.load(); });
    });
  // Waits up to 4 s for all 24 streams to subscribe before the plain request is tried.
  for (int i = 0; i < 200 && hub.subscribers() < 24; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hub.subscribers(), 24u);
  auto r = client().Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  stop = true;
  hub.update([](State&) {});  // wakes every stream so that each notices the stop
  for (auto& t : readers) t.join();
}

TEST_F(Api, DiagnosticsShowTheLastBytesOfEachLog) {
  std::string log(30000, 'x');
  // The markers sit in the first and the last 10 bytes of a 30000-byte log.
  log.replace(0, 10, "BEGINNING!");
  log.replace(29990, 10, "THE-END-OK");
  testsupport::writeAll(dir.file("tovra.log"), log);
  auto r = client().Get("/api/diagnostics");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  const std::string& b = r->body;
  EXPECT_EQ(b.rfind("TOVRA diagnóstico\nsistema: linux/", 0), 0u);
  EXPECT_NE(b.find("\nmotor: x\ndados: y\n\n== estado ==\n{\"app\""), std::string::npos);
  auto head = b.find("\n== tovra.log (final) ==\n");
  // A missing engine.log still gets a section, which notes that there is no file.
  auto engine = b.find("\n== engine.log (final) ==\n(sem arquivo: ");
  ASSERT_NE(head, std::string::npos);
  ASSERT_NE(engine, std::string::npos);
  // 25 is the length of the tovra.log heading, so the tail is everything between that heading and
  // the engine.log one.
  std::string tail = b.substr(head + 25, engine - head - 25);
  // Only the last 24000 bytes are shown, so the first-10-byte marker is cut off while the end
  // marker survives.
  EXPECT_EQ(tail.size(), 24000u);
  EXPECT_EQ(tail.substr(tail.size() - 10), "THE-END-OK");
  EXPECT_EQ(b.find("BEGINNING!"), std::string::npos);
  // Building the diagnostics must not mark the hub as seen.
  EXPECT_FALSE(hub.seenWithin(6s));
}

TEST_F(Api, StaticFilesAndTokenInjection) {
  // The page has two head tags so that the test can show the token script goes only after the
  // first.
  web.files["index.html"] = "<!doctype html><html><head><title>MARVANE</title></head><head></head></html>";
  web.files["app.js"] = "console.log(1)";
  web.files["img/logo.svg"] = "<svg/>";
  web.files["img/pic.webp"] = std::string(1000, 'w');
  for (const char* path : {"/", "/index.html"}) {
    auto r = client().Get(path);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    std::string want = "<head><script>window.__TOVRA_TOKEN__=\"" + server.token() + "\";</script><title>";
    EXPECT_NE(r->body.find(want), std::string::npos);
    EXPECT_NE(r->body.find("</head><head></head>"), std::string::npos);  // only the first is replaced
  }
  auto js = client().Get("/app.js");
  EXPECT_EQ(js->status, 200);
  // The HTML page is served no-store, while other assets are served no-cache.
  EXPECT_EQ(js->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client().Get("/img/logo.svg")->get_header_value("Content-Type"), "image/svg+xml");
  // A single byte range on a static file gives 206 with just those bytes.
  auto range = client().Get("/img/pic.webp", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body.size(), 10u);
  EXPECT_EQ(client().Get("/missing.css")->status, 404);
  // A directory path has no file behind it and answers 404.
  EXPECT_EQ(client().Get("/img/")->status, 404);
  // A path that climbs above the web root finds nothing, while one whose dot-dot stays inside it
  // resolves to the file.
  EXPECT_EQ(client().Get("/../../etc/passwd")->status, 404);
  EXPECT_EQ(client().Get("/img/../app.js")->body, "console.log(1)");
}

// With no index.html among the web files, "/" serves this built-in page instead.
TEST_F(Api, FallbackPageWithoutIndex) {
  auto r = client().Get("/");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            "<!doctype html><meta charset=utf-8><title>TOVRA</title><p>Interface ainda não incluída neste build. A API "
            "está em /api/state.");
}
