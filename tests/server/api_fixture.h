// Test backends, web files and a running server for the local API tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "server/api.h"
#include "support/tempdir.h"

namespace apitest {

using namespace marvane;

using namespace std::chrono_literals;

// Records every call as text and answers with a chosen error.
class Recorder : public Backend {
 public:
  // Each call is stored as its method name followed by its arguments.
  std::vector<std::string> calls;
  // When set, every recorded call fails with this error.
  std::optional<Error> answer;
  // The server answers requests on its own threads, so calls are recorded under this lock.
  std::mutex mu;

  Status rec(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    if (answer) return fail(*answer);
    return {};
  }
  Status context(const std::string& s) override { return rec("Context " + s); }
  Status control(bool on) override { return rec(std::string("Control ") + (on ? "true" : "false")); }
  Status discover(const std::string& ip) override { return rec("Discover " + ip); }
  Status downloadXbox() override { return rec("DownloadXbox"); }
  Status forget(const std::string& id) override { return rec("Forget " + id); }
  Status hud(bool on) override { return rec(std::string("HUD ") + (on ? "true" : "false")); }
  Status pair(const std::string& c, const std::string& a, const std::string& p) override {
    return rec("Pair " + c + " " + a + " " + p);
  }
  Status passcode(const std::string& c) override { return rec("Passcode " + c); }
  Status play(const std::string& c) override { return rec("Play " + c); }
  Status quit() override { return rec("Quit"); }
  Status setPlatform(const std::string& p) override { return rec("SetPlatform " + p); }
  Status setSettings(const RawFields& f) override {
    std::string s = "SetSettings";
    // Each value is written as its JSON text, for example name="x".
    for (auto& [k, v] : f) s += " " + k + "=" + v.dump();
    return rec(s);
  }
  Status stop() override { return rec("Stop"); }
  Status veyraInstall() override { return rec("VeyraInstall"); }
  Status veyraOpen() override { return rec("VeyraOpen"); }
  Status xboxSignIn(bool cancel) override { return rec(std::string("XboxSignIn ") + (cancel ? "true" : "false")); }
  Status xboxSignOut() override { return rec("XboxSignOut"); }
};

// getProfile finds only "p1"; every other id gets a 404 with PROFILE_NOT_FOUND.
class EditorRecorder : public Recorder, public ProfileEditor {
 public:
  Result<ProfileView> getProfile(const std::string& id) override {
    (void)rec("GetProfile " + id);
    if (id != "p1") return fail(errf(404, "PROFILE_NOT_FOUND", "Perfil não encontrado."));
    ProfileView v;
    v.id = id;
    v.name = "Perfil 1";
    v.layers = {"base"};
    return v;
  }
  // Not recorded: always the single profile "p1", which is also the selected one.
  ProfileList listProfiles() override { return ProfileList{"p1", {{"p1", "Perfil 1", "gta_vi", "ps5", false}}}; }
  Status resetProfile(const std::string& id) override { return rec("ResetProfile " + id); }
  Status saveProfile(const std::string& id, const ProfileEdit& e) override {
    return rec("SaveProfile " + id + " " + toJson(e).dump());
  }
  Status selectProfile(const std::string& id) override { return rec("SelectProfile " + id); }
};

class MapTree : public api::FileTree {
 public:
  std::map<std::string, std::string> files;
  // The returned view points into the map's string and stays valid only while that entry is
  // unchanged.
  std::optional<std::string_view> read(std::string_view p) const override {
    auto it = files.find(std::string(p));
    if (it == files.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

// Runs a real server on a free port, with backend B and the files in web. Members are built in
// declaration order, so hub, backend, web and dir exist before server, which refers to them.
template <class B>
class ApiFixture {
 public:
  static api::TransportLimits limits() {
    api::TransportLimits l;
    // A short ping interval keeps ping tests quick.
    l.pingEvery = 300ms;
    return l;
  }

  Hub hub;
  B backend;
  MapTree web;
  testsupport::TempDir dir;
  api::Server server;
  std::thread serving;
  int port = 0;

  ApiFixture() : ApiFixture(limits()) {}
  explicit ApiFixture(api::TransportLimits l) : server(hub, backend, l) {
    server.web = &web;
    server.diagDir = dir.path();
    server.diagInfo = "motor: x\ndados: y";
    // Port 0 lets the system pick a free port; port() reads back the one chosen.
    auto url = server.listen(0);
    EXPECT_TRUE(url.has_value());
    port = server.port();
    serving = std::thread([this] { server.serve(); });
    waitUp();
  }
  ~ApiFixture() {
    // Stopping first lets serve return, so the join below does not hang.
    server.stop();
    serving.join();
  }
  void waitUp() {
    // Up to 100 tries 20 ms apart, about two seconds; if the server never answers, it returns
    // anyway and the requests fail later.
    for (int i = 0; i < 100; ++i) {
      httplib::Client c("127.0.0.1", port);
      if (c.Get("/up")) return;  // a path that does not touch the hub
      std::this_thread::sleep_for(20ms);
    }
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    // A five-second read timeout keeps a hung request from stalling the test.
    c.set_read_timeout(5, 0);
    return c;
  }
  httplib::Result post(const std::string& path, const std::string& body, bool token = true,
                       httplib::Headers extra = {}) {
    auto c = client();
    // Passing token as false sends no token header, for tests of rejected requests.
    if (token) extra.emplace("X-TOVRA-Token", server.token());
    return c.Post(path.c_str(), extra, body, "application/json");
  }
};

// Expects a response with a JSON body that holds an "error" object.
inline nlohmann::json errorOf(const httplib::Result& r) { return nlohmann::json::parse(r->body)["error"]; }

}  // namespace apitest
