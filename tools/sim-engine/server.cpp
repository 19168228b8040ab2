/*
 * Serves the engine's pipe protocol. run accepts connections and gives each one a shared Conn and
 * a detached reader thread in serve, which reads framed JSON requests. A connection must pass
 * hello with the engine token first; after that, each request runs on its own thread and is
 * answered with the same id. mu_ guards conns_, the admitted flags and the event counter, while
 * each Conn's wmu keeps frames whole.
 */
#include "server.h"

#include <fmt/format.h>

#include <thread>

#include "base/crypto.h"
#include "ipc/frame.h"
#include "sys.h"

namespace sim {

using Json = nlohmann::json;

// The engine, knobs and log are held by reference, so they must outlive the server.
Server::Server(std::unique_ptr<marvane::platform::PipeListener> listener, std::string token, Engine& engine,
               const Knobs& knobs, SimLog& log)
    : listener_(std::move(listener)), token_(std::move(token)), engine_(engine), knobs_(knobs), log_(log) {}

void Server::run() {
  for (;;) {
    auto conn = listener_->accept();
    if (!conn) {
      log_.say(fmt::format("canal: {}", conn.error().text()));
      return;
    }
    // Shared ownership keeps the Conn alive for its reader and request threads after drop removes
    // it from conns_.
    auto c = std::make_shared<Conn>();
    c->pipe = std::move(*conn);
    c->number = ++count_;
    {
      std::lock_guard lock(mu_);
      conns_.push_back(c);
    }
    log_.line(fmt::format("cliente {} conectou", c->number));
    std::thread([this, c] { serve(c); }).detach();
  }
}

void Server::send(Conn& c, const Json& msg) {
  std::string payload = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Replies and broadcasts are written from different threads, so wmu keeps each frame whole. A
  // failed write is only logged, and invalid UTF-8 was already replaced by dump instead of
  // throwing.
  std::lock_guard lock(c.wmu);
  if (auto st = marvane::ipc::writeFrame(*c.pipe, payload); !st)
    log_.line(fmt::format("cliente {}: não consegui enviar: {}", c.number, st.error().text()));
}

void Server::reply(Conn& c, const Json& id, const Outcome& out) {
  Json msg = {{"v", 1}, {"id", id}};
  if (out) msg["result"] = *out;
  else msg["error"] = failureJson(out.error());
  send(c, msg);
}

void Server::broadcast(const std::string& event, const Json& data) {
  std::lock_guard lock(mu_);
  // seq_ rises under the same lock as the sends, so clients see events in seq order. The first
  // event gets 1, and the counter rises even when no client is admitted.
  Json msg = {{"v", 1}, {"seq", ++seq_}, {"event", event}, {"data", data}};
  for (auto& c : conns_)
    if (c->admitted) send(*c, msg);
}

void Server::drop(const std::shared_ptr<Conn>& c) {
  c->pipe->close();
  std::lock_guard lock(mu_);
  std::erase(conns_, c);
}

void Server::serve(const std::shared_ptr<Conn>& c) {
  for (;;) {
    auto payload = marvane::ipc::readFrame(*c->pipe);
    if (!payload) {
      log_.line(fmt::format("cliente {} saiu ({})", c->number, payload.error().text()));
      break;
    }
    // Parsing without exceptions yields a discarded value on bad input, which is not an object and
    // so ends the connection.
    Json req = Json::parse(*payload, nullptr, false);
    if (!req.is_object()) {
      log_.line(fmt::format("cliente {}: pedido ilegível; encerrando", c->number));
      break;
    }
    Json id = req.contains("id") ? req["id"] : Json(nullptr);
    auto mit = req.find("method");
    if (mit == req.end() || !mit->is_string()) {
      // A request with no string method gets an error reply, but the connection stays open.
      reply(*c, id, refuse("PROTOCOL_UNSUPPORTED", "request without a method"));
      continue;
    }
    std::string method = mit->get<std::string>();
    Json params = req.contains("params") ? req["params"] : Json(nullptr);
    // This check comes before admission, so the configured method crashes the process even before
    // hello.
    if (method == knobs_.crashOn) {
      log_.say(fmt::format("queda simulada ao receber {}", method));
      log_.flush();
      sys::crash();
    }
    bool admitted;
    {
      std::lock_guard lock(mu_);
      admitted = c->admitted;
    }
    // hello runs on the reader thread itself, so it can end the connection, and a client may send
    // it again.
    if (method == "hello") {
      if (!hello(c, id, params)) break;
      continue;
    }
    if (!admitted) {
      log_.line(fmt::format("cliente {}: {} antes do hello; recusado", c->number, method));
      reply(*c, id, refuse("UNAUTHORIZED_CLIENT", "say hello with the engine token first"));
      break;
    }
    // Each request gets its own thread so a slow engine call does not stall reading. Replies can
    // therefore come back out of order, matched only by id.
    std::thread([this, c, id, method, params] { request(c, id, method, params); }).detach();
  }
  drop(c);
}

// Answers a hello; false when the connection must end.
bool Server::hello(const std::shared_ptr<Conn>& c, const Json& id, const Json& params) {
  if (knobs_.helloDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knobs_.helloDelayMs));
  std::string token;
  if (params.is_object())
    if (auto it = params.find("token"); it != params.end() && it->is_string()) token = it->get<std::string>();
  if (!marvane::constantTimeEqual(token, token_)) {
    log_.say(fmt::format("cliente {}: hello com token errado; recusado", c->number));
    reply(*c, id, refuse("UNAUTHORIZED_CLIENT", "wrong engine token"));
    return false;
  }
  // "close" drops the connection without a reply. Any other value becomes the code of a refusal,
  // and the client stays connected but not admitted.
  if (knobs_.helloFail == "close") {
    log_.say(fmt::format("cliente {}: canal fechado no hello de propósito", c->number));
    return false;
  }
  if (!knobs_.helloFail.empty()) {
    log_.say(fmt::format("cliente {}: hello falhou de propósito ({})", c->number, knobs_.helloFail));
    reply(*c, id, refuse(knobs_.helloFail, "simulated hello failure"));
    return true;
  }
  std::string client = params.value("client", std::string("?"));
  std::string locale = params.value("locale", std::string("?"));
  {
    std::lock_guard lock(mu_);
    c->admitted = true;
  }
  log_.say(fmt::format("cliente {} aceito: {} ({})", c->number, client, locale));
  reply(*c, id,
        Json{{"engine_version", knobs_.version}, {"features", knobs_.features}, {"backends", knobs_.backends}});
  return true;
}

void Server::request(const std::shared_ptr<Conn>& c, Json id, std::string method, Json params) {
  // The reply and the shutdown event go out first; quit then runs the atQuit hook and exits
  // without destructors.
  if (method == "shutdown") {
    log_.say("encerrando a pedido do aplicativo");
    reply(*c, id, Json::object());
    broadcast("shutdown", Json::object());
    log_.flush();
    sys::quit(0);
  }
  log_.line(fmt::format("cliente {}: {}", c->number, method));
  Outcome out = engine_.call(method, params);
  if (!out) log_.line(fmt::format("cliente {}: {} -> {}: {}", c->number, method, out.error().code, out.error().message));
  reply(*c, id, out);
}

}  // namespace sim
