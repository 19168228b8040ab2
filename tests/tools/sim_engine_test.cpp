// The simulated engine, driven as the application drives it: started with a token on standard input,
// dialled over its pipe with the application's IPC client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/client.h"
#include "support/tempdir.h"

// Declared so that start can copy the test's own environment into the spawned engine's
// environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using marvane::ipc::Client;
using nlohmann::json;
using testsupport::readAll;
using testsupport::TempDir;

// The token the engine is started with and that open sends in its hello; tests derive wrong tokens
// from it by changing one character.
const std::string kToken = "3f9a0c1d2e4b5a6978c0d1e2f3a4b5c6d7e8f90112233445566778899aabbccd";

// What the application passes when it is not in mock mode (its full launch line), plus one option
// from a newer application that the engine must step over. "{data}" stands for the data folder.
std::vector<std::string> fullArgs() {
  // A placeholder prefix, not a real path: start replaces a leading "{data}" in any argument with
  // the Sim's data folder, so "{data}/state" becomes "<data>/state".
  const std::string data = "{data}";
  return {"--secrets-dir", data + "/cofre", "--ps-resolution", "1080", "--ps-fps", "60", "--ps-codec", "h265",
          "--ps-hdr-mode", "auto", "--pc-upscale", "driver-sr", "--pc-sharpness", "0.80", "--pc-state-dir",
          data + "/state", "--pc-latency", "lowest", "--pc-frame-gen", "3x", "--pc-frame-dedup", "on",
          "--pc-sharpen-native", "on", "--pc-deband", "on", "--pc-tonemap", "bt2390", "--pc-finish-file",
          data + "/state/acabamento.txt", "--pc-chroma", "on", "--pc-aa", "low", "--pc-shadow-lift", "0.25",
          "--pc-supersample", "auto", "--pc-supersample-budget-ms", "6", "--future-option", "x"};
}

// Events as the client hands them over, kept for the test to wait on.
class Events {
 public:
  // Called from the client's event callback, possibly on another thread, so the list is guarded
  // and every waiter is woken to re-check.
  void add(const marvane::ipc::Event& e) {
    std::lock_guard lock(mu_);
    list_.push_back(e);
    cv_.notify_all();
  }
  // The data of the first status event from index `from` on that matches.
  std::optional<json> waitStatus(const std::function<bool(const json&)>& match, size_t from = 0,
                                 std::chrono::milliseconds timeout = 5s) {
    // The predicate rescans the whole list from `from` on each wake-up, so an event that arrived
    // before the wait began is still found.
    std::unique_lock lock(mu_);
    std::optional<json> found;
    // Returns with found still empty when the timeout passes without a match; the wait's own
    // result is not needed because found carries it.
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < list_.size(); ++i) {
        if (list_[i].event != "status") continue;
        const json& d = list_[i].data;
        if (match(d)) {
          found = d;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // A missing "session" key counts as "", so it only matches when s is a real state name.
  std::optional<json> waitSession(const std::string& s, size_t from = 0) {
    return waitStatus([&](const json& d) { return d.value("session", "") == s; }, from);
  }
  // Looks at every event ever received, not only those after some mark, so one seen earlier in the
  // test already satisfies it.
  bool waitEvent(const std::string& name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] {
      return std::any_of(list_.begin(), list_.end(), [&](auto& e) { return e.event == name; });
    });
  }
  // Used as a mark: passing it later as `from` restricts waits to events that arrive after this
  // point.
  size_t size() {
    std::lock_guard lock(mu_);
    return list_.size();
  }
  // Returns a copy, so the caller can iterate without holding the lock while events keep arriving.
  std::vector<marvane::ipc::Event> all() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<marvane::ipc::Event> list_;
};

// The engine's error code of a call, or "" when it succeeded or failed otherwise.
std::string code(const marvane::Result<json>& r) {
  // A successful call maps to "", which is also what a case expects when it should be accepted.
  if (r) return "";
  auto* e = r.error().as<marvane::EngineError>();
  // Failures that are not engine errors, such as a timeout or a closed connection, come back as
  // their text in parentheses, so they never compare equal to an engine code.
  return e ? e->code : "(" + r.error().text() + ")";
}

// Combined with the process id in each Sim's endpoint name, so Sims in one test, or tests run in
// parallel, never share a pipe.
std::atomic<int> counter{0};

using Env = std::map<std::string, std::string>;

// One engine process with folders of its own: the data folder, a private runtime folder for the
// pipe, and the output file the application would call engine-saida.log.
class Sim {
 public:
  // data_ is initialised from dir_, which works only because dir_ is declared before data_ in the
  // class; reordering those members would read an unconstructed TempDir.
  explicit Sim(Env env = {}, std::vector<std::string> extra = {"--mock"},
               std::string token = kToken)
      : data_(dir_.path() + "/dados") {
    // The data folder and the private runtime folder are created once here; restarts through start
    // reuse them, which is how state survives a restart.
    mkdir(data_.c_str(), 0700);
    mkdir((dir_.path() + "/run").c_str(), 0700);
    name_ = "sim-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    start(std::move(env), std::move(extra), std::move(token));
  }
  // Only an engine that was started and not yet reaped by wait is killed; the blocking waitpid
  // then reaps it so no zombie outlives the test.
  ~Sim() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the engine again with the same folders (the first one must have ended).
  void start(std::map<std::string, std::string> env, std::vector<std::string> extra, std::string token = kToken) {
    // Fixed arguments come first, then the extras, then the log file, so an extra can never
    // displace the log path the tests read.
    std::vector<std::string> args = {SIM_ENGINE_BIN, "--token-stdin", "--endpoint", name_, "--presets-dir",
                                     data_ + "/presets", "--user-profiles-dir", data_ + "/user", "--catalog-dir",
                                     data_ + "/catalog"};
    // Substitution applies only when "{data}" is at the very start; substr(6) drops exactly the
    // six placeholder characters, for example "{data}/cofre" becomes data_ + "/cofre".
    for (auto& a : extra) args.push_back(a.rfind("{data}", 0) == 0 ? data_ + a.substr(6) : a);
    args.insert(args.end(), {"--log-file", data_ + "/engine.log"});
    // Always overrides any runtime folder the caller passed, because pipe() assumes the socket
    // lives under this Sim's own "run" folder.
    env["XDG_RUNTIME_DIR"] = dir_.path() + "/run";
    std::vector<std::string> envs;
    // Inherited variables are kept unless env overrides the same name; the key is everything
    // before the first '='.
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    // The overrides are appended after the filtered copy, so each name appears at most once in the
    // child's environment.
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    // argv and envp point into args and envs, which stay alive until posix_spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 0 gives the child
    // a non-close-on-exec copy of only the read end.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // Standard output goes to the output file, truncated on every start, so output() only ever
    // shows the latest run.
    posix_spawn_file_actions_addopen(&fa, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error is duplicated from the already opened descriptor 1, so both streams land in
    // the same file in order.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Cleared before spawning so that wait and the destructor treat the new process as not yet
    // reaped.
    code_.reset();
    // ASSERT_EQ in a void function only returns from start; a failure leaves pid_ as it was and
    // the test continues without an engine.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the read end is closed so that, once the write end closes too, the
    // child sees end of input after the token line.
    close(in[0]);
    std::string line = token + "\n";
    // The token and its newline are written in one call; a short write fails the test.
    ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Closing the write end is what ends the child's standard input.
    close(in[1]);
  }

  const std::string& data() const { return data_; }
  // Matches the --endpoint name under the forced runtime folder; the shutdown test checks that
  // this path is removed on exit.
  std::string pipe() const { return dir_.path() + "/run/" + name_; }
  std::string outPath() const { return data_ + "/engine-saida.log"; }
  std::string output() const { return readAll(outPath()); }
  std::string log() const { return readAll(data_ + "/engine.log"); }

  // A started client whose events go to `events`; nothing when the pipe does not open in time.
  std::shared_ptr<Client> dial(const std::shared_ptr<Events>& events = nullptr,
                               std::chrono::milliseconds timeout = 10s) {
    // Fails when the engine has not created its socket within the timeout, which the fault tests
    // use with short timeouts to prove the pipe never opens.
    auto c = Client::dial(pipe(), timeout);
    if (!c) return nullptr;
    // The callback holds its own shared_ptr to events, so the event list lives as long as the
    // client may still deliver to it.
    if (events) (*c)->start([events](const marvane::ipc::Event& e) { events->add(e); });
    else (*c)->start();
    return *c;
  }
  // Dialled and admitted.
  std::shared_ptr<Client> open(const std::shared_ptr<Events>& events = nullptr) {
    auto c = dial(events);
    if (!c) {
      ADD_FAILURE() << "the pipe did not open; output: " << output();
      return nullptr;
    }
    // Always sends kToken, whatever token start was given, so open only admits an engine started
    // with the default token.
    auto r = c->call("hello", json{{"token", kToken}, {"client", "tovra"}, {"locale", "pt-BR"}}, 10s);
    // A failed hello is recorded but the client is still returned, so the test's own assertions
    // decide how to go on.
    EXPECT_TRUE(r) << r.error().text();
    return c;
  }

  // Once an exit code is known it is returned again without polling, which lets several tests call
  // wait repeatedly.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s) {
    if (code_) return code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG keeps the loop bounded by the deadline instead of blocking on an engine that never
      // ends.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A signal is folded into one number the shell way: death by SIGABRT (6) gives 134, which
        // the crash test expects.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      // Polls every 10 ms, so the default 10 s timeout makes at most about a thousand checks.
      std::this_thread::sleep_for(10ms);
    }
    // No value means the engine was still running at the deadline, which the no-pipe case relies
    // on.
    return std::nullopt;
  }

 private:
  TempDir dir_;
  std::string data_;
  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// For calls that must succeed: a failure is recorded with the method name and the test continues
// with an empty json value.
json ok(Client& c, const std::string& method, const std::optional<json>& params = json::object()) {
  auto r = c.call(method, params, 10s);
  if (!r) {
    ADD_FAILURE() << method << ": " << r.error().text();
    return json();
  }
  return *r;
}

bool closedSoon(Client& c) {
  // Waits at most 200 × 10 ms, about two seconds, for the engine to drop the connection.
  for (int i = 0; i < 200 && !c.closed(); ++i) std::this_thread::sleep_for(10ms);
  return c.closed();
}

// ---- the binary itself ----

TEST(SimEngine, CarriesTheCapabilityTextsTheApplicationLooksFor) {
  // The executable is read as raw bytes and searched for literal texts, the way the application
  // checks what the engine supports.
  std::string bytes = readAll(SIM_ENGINE_BIN);
  for (const char* t : {"--pc-frame-dedup", "rtx-vsr|driver-sr", "--pc-sharpen-native", "--pc-tonemap",
                        "--pc-supersample", "--pc-supersample-budget-ms", "--pc-shadow-lift", "--pc-chroma",
                        "--pc-finish-file", "--pc-aa <off", "mrv-set-pad-v1"})
    EXPECT_NE(bytes.find(t), std::string::npos) << t;
}

// ---- the hello gate ----

TEST(SimEngine, AdmitsOnlyAClientWhoseHelloCarriesTheToken) {
  Sim sim;

  // A client that skips hello must be refused and disconnected.
  auto early = sim.dial();
  ASSERT_TRUE(early) << sim.output();
  EXPECT_EQ(code(early->call("get_status", std::nullopt, 5s)), "UNAUTHORIZED_CLIENT");
  EXPECT_TRUE(closedSoon(*early));

  auto wrong = sim.dial();
  // The wrong token differs only in its last character, so a check on length or prefix alone would
  // not reject it.
  std::string other = kToken;
  other.back() = '0';
  EXPECT_EQ(code(wrong->call("hello", json{{"token", other}, {"client", "tovra"}, {"locale", "pt-BR"}}, 5s)),
            "UNAUTHORIZED_CLIENT");
  EXPECT_TRUE(closedSoon(*wrong));

  auto good = sim.dial();
  auto hello = good->call("hello", json{{"token", kToken}, {"client", "tovra"}, {"locale", "pt-BR"}}, 5s);
  ASSERT_TRUE(hello) << hello.error().text();
  json h = *hello;
  EXPECT_EQ(h["engine_version"], "0.5.20");
  EXPECT_EQ(h["features"], json({"player-visibility", "ui-prefs", "control-box", "all-input-devices"}));
  EXPECT_EQ(h["backends"], json({"ps5", "xbox"}));

  // An unknown method is refused with its own code rather than closing the admitted connection.
  EXPECT_EQ(code(good->call("teleport", json::object(), 5s)), "PROTOCOL_UNSUPPORTED");
  json st = ok(*good, "get_status", std::nullopt);
  EXPECT_EQ(st["session"], "idle");
  EXPECT_EQ(st["capture"], "off");
  // An idle status carries no console object at all.
  EXPECT_FALSE(st.contains("console"));
}

// ---- PS5: discovery, pairing, session ----

TEST(SimEngine, PairsThePs5WithThePinThenPlaysIt) {
  Sim sim;
  auto events = std::make_shared<Events>();
  auto c = sim.open(events);
  ASSERT_TRUE(c);

  // A manual address makes discovery report the simulated console at that address.
  json found = ok(*c, "discover_consoles", json{{"timeout_ms", 4000}, {"manual_ip", "192.0.2.7"}});
  ASSERT_EQ(found["consoles"].size(), 1u);
  json ps5 = found["consoles"][0];
  EXPECT_EQ(ps5["id"], "sim-ps5");
  EXPECT_EQ(ps5["address"], "192.0.2.7");
  EXPECT_EQ(ps5["power"], "on");
  EXPECT_EQ(ps5["paired"], false);
  EXPECT_TRUE(events->waitEvent("consoles_found"));
  EXPECT_TRUE(events->waitSession("discovering"));

  // Connecting to an unpaired console is refused before any pairing.
  EXPECT_EQ(code(c->call("connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}}, 5s)),
            "AUTH_REJECTED");

  // The account ID is the 12-character base64 text, not the user name.
  for (const char* bad : {"jogador123", "AAAAAAAAAAA", "AAAAAAAAAAAA", "AAAAAAAAAA-="})
    EXPECT_EQ(code(c->call("begin_pairing", json{{"console_id", "sim-ps5"}, {"account_id", bad}}, 5s)),
              "IDENTITY_REQUIRED") << bad;
  const json account = {{"console_id", "sim-ps5"}, {"account_id", "aB3+/x9Zk0Q="}};
  std::string first = ok(*c, "begin_pairing", account).value("pairing_id", "");
  ASSERT_FALSE(first.empty());
  // An unknown pairing id counts as expired.
  EXPECT_EQ(code(c->call("complete_pairing", json{{"pairing_id", "pair-nope"}, {"pin", "12345678"}}, 5s)),
            "PAIRING_EXPIRED");
  // A wrong PIN declines the offer; the following retry with the right PIN then finds it spent.
  EXPECT_EQ(code(c->call("complete_pairing", json{{"pairing_id", first}, {"pin", "87654321"}}, 5s)),
            "PAIRING_DECLINED");
  // A declined code spends the offer and leaves the engine in "pairing" until a disconnect.
  EXPECT_EQ(code(c->call("complete_pairing", json{{"pairing_id", first}, {"pin", "12345678"}}, 5s)),
            "PAIRING_EXPIRED");
  EXPECT_EQ(ok(*c, "get_status", std::nullopt)["session"], "pairing");
  // Any new pairing attempt is refused while stuck in "pairing", and the message names the state;
  // the disconnect below clears it.
  auto stuck = c->call("begin_pairing", account, 5s);
  ASSERT_EQ(code(stuck), "SESSION_BUSY");
  EXPECT_NE(stuck.error().as<marvane::EngineError>()->message.find("not possible in state"), std::string::npos);
  ok(*c, "disconnect", std::nullopt);

  std::string id = ok(*c, "begin_pairing", account).value("pairing_id", "");
  json done = ok(*c, "complete_pairing", json{{"pairing_id", id}, {"pin", "12345678"}});
  EXPECT_EQ(done["pairing"]["pairing_id"], id);
  json again = ok(*c, "discover_consoles", json{{"timeout_ms", 4000}});
  EXPECT_EQ(again["consoles"][0]["paired"], true);
  EXPECT_EQ(again["consoles"][0]["pairings"], json::array({{{"pairing_id", id}}}));

  // Events before this index come from discovery and pairing; waits from here on look only at what
  // connect produces.
  size_t mark = events->size();
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}, {"player", "window"}});
  auto connected = events->waitSession("connected_disarmed", mark);
  ASSERT_TRUE(connected);
  EXPECT_EQ((*connected)["console"]["id"], "sim-ps5");
  EXPECT_EQ((*connected)["profile"]["context"], "on_foot");
  EXPECT_EQ((*connected)["control_off"]["reason"], "ready");
  // Consecutive repeats of the same session state are collapsed, so for example idle, discovering,
  // discovering, connecting becomes idle, discovering, connecting.
  std::vector<std::string> path;
  for (auto& e : events->all())
    if (e.event == "status") {
      std::string s = e.data["session"];
      if (path.empty() || path.back() != s) path.push_back(s);
    }
  const std::vector<std::string> steps = {"connecting", "negotiating", "connected_disarmed"};
  // std::search needs the three steps to be adjacent in the collapsed path, so an unexpected state
  // between them fails the check.
  auto at = std::search(path.begin(), path.end(), steps.begin(), steps.end());
  EXPECT_NE(at, path.end()) << "session path: " << json(path).dump();
  // A second connect while a session is up is refused as busy.
  EXPECT_EQ(code(c->call("connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}}, 5s)), "SESSION_BUSY");

  ok(*c, "arm_capture", json{{"fullscreen", true}});
  json armed = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(armed["session"], "captured");
  EXPECT_EQ(armed["capture"], "on");
  // While captured there is no control_off entry; it comes back with a reason when capture is
  // released.
  EXPECT_FALSE(armed.contains("control_off"));

  ok(*c, "release_capture", std::nullopt);
  // Waits for the status that has both capture off and a control_off entry, which marks the
  // release having taken effect.
  auto released = events->waitStatus([](const json& d) { return d.value("capture", "") == "off" &&
                                                                d.contains("control_off"); }, mark);
  ASSERT_TRUE(released);
  json st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["session"], "connected_disarmed");
  EXPECT_EQ(st["control_off"]["reason"], "client");

  ok(*c, "set_context", json{{"context", "driving"}});
  st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["profile"]["context"], "driving");
  // A context set through set_context is reported with "user" as its cause.
  EXPECT_EQ(st["profile"]["context_cause"], "user");

  mark = events->size();
  ok(*c, "disconnect", std::nullopt);
  auto idle = events->waitSession("idle", mark);
  ASSERT_TRUE(idle);
  // Back at idle the console object is gone again and capture is off.
  EXPECT_FALSE(idle->contains("console"));
  EXPECT_EQ((*idle)["capture"], "off");

  // Every event's sequence number must be strictly greater than the previous one's, starting above
  // zero.
  uint64_t last = 0;
  for (auto& e : events->all()) {
    EXPECT_GT(e.seq, last) << e.event;
    last = e.seq;
  }
}

// Pairs, shuts the engine down cleanly, then starts it again in the same folders and connects
// without pairing again.
TEST(SimEngine, KeepsThePairingForTheNextStart) {
  Sim sim;
  {
    auto c = sim.open();
    ASSERT_TRUE(c);
    std::string id = ok(*c, "begin_pairing", json{{"console_id", "sim-ps5"}, {"account_id", "aB3+/x9Zk0Q="}})
                         .value("pairing_id", "");
    ok(*c, "complete_pairing", json{{"pairing_id", id}, {"pin", "12345678"}});
    ok(*c, "shutdown", std::nullopt);
    // start requires the first engine to have ended; waiting for exit code 0 ensures it also
    // reaped it.
    ASSERT_EQ(sim.wait(), 0);
  }
  sim.start({}, {"--mock"});
  auto c = sim.open();
  ASSERT_TRUE(c);
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "tv_play"}});
  EXPECT_EQ(ok(*c, "get_status", std::nullopt)["session"], "connected_disarmed");
}

TEST(SimEngine, AsksForTheConsolePasscodeWhenConfigured) {
  Sim sim(Env{{"SIM_ENGINE_PASSCODE", "4321"}, {"SIM_ENGINE_PAIRED", "1"}});
  auto events = std::make_shared<Events>();
  auto c = sim.open(events);
  ASSERT_TRUE(c);
  // Submitting a passcode with no pending request is refused as busy.
  EXPECT_EQ(code(c->call("submit_console_passcode", json{{"pin", "4321"}}, 5s)), "SESSION_BUSY");
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}});
  json st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["console_passcode"]["state"], "waiting");
  EXPECT_EQ(st["session"], "negotiating");
  // While the passcode is pending the session stays in "negotiating" and capture cannot be armed.
  EXPECT_EQ(code(c->call("arm_capture", json::object(), 5s)), "SESSION_BUSY");
  EXPECT_EQ(code(c->call("submit_console_passcode", json{{"pin", "1234"}}, 5s)), "CONSOLE_PASSCODE_INCORRECT");
  ok(*c, "submit_console_passcode", json{{"pin", "4321"}});
  auto connected = events->waitSession("connected_disarmed");
  ASSERT_TRUE(connected);
  // After the right passcode the session reaches connected_disarmed and the passcode state returns
  // to "none".
  EXPECT_EQ((*connected)["console_passcode"]["state"], "none");
}

TEST(SimEngine, ListsAndSelectsInputDevices) {
  Sim sim;
  auto c = sim.open();
  ASSERT_TRUE(c);
  json list = ok(*c, "list_devices", std::nullopt)["devices"];
  std::string realMouse;
  bool virtualSeen = false;
  for (auto& d : list) {
    if (d["virtual"] == true) virtualSeen = true;
    else if (d["kind"] == "mouse") realMouse = d["id"];
  }
  EXPECT_TRUE(virtualSeen);
  ASSERT_FALSE(realMouse.empty());
  // Nothing is selected at start: both entries are null.
  EXPECT_EQ(ok(*c, "get_status", std::nullopt)["devices"], json({{"mouse", nullptr}, {"keyboard", nullptr}}));

  ok(*c, "select_devices", json{{"mouse", realMouse}, {"keyboard", "all:keyboard"}, {"dpi", 1600}});
  EXPECT_EQ(ok(*c, "get_status", std::nullopt)["devices"], json({{"mouse", realMouse}, {"keyboard", "all:keyboard"}}));
  EXPECT_EQ(code(c->call("select_devices", json{{"mouse", "hid:gone"}}, 5s)), "INPUT_DEVICE_REMOVED");
  // An existing device offered for the wrong kind is refused the same way as a removed one.
  EXPECT_EQ(code(c->call("select_devices", json{{"keyboard", realMouse}}, 5s)), "INPUT_DEVICE_REMOVED");
}

// ---- profiles ----

TEST(SimEngine, AcceptsOnlyProfilesThisEngineVersionCanRun) {
  // The engine claims version 0.5.10, so the cases below sit on both sides of it.
  Sim sim(Env{{"SIM_ENGINE_VERSION", "0.5.10"}, {"SIM_ENGINE_PAIRED", "1"}});
  auto c = sim.open();
  ASSERT_TRUE(c);
  // Writes the text into the data folder and asks the engine to load it; the result of set_profile
  // is returned as is.
  auto profile = [&](const std::string& name, const std::string& text) {
    std::string path = sim.data() + "/" + name + ".json";
    testsupport::writeAll(path, text);
    return c->call("set_profile", json{{"path", path}}, 5s);
  };
  // Builds a minimal valid profile whose only variable part is the minimum version.
  auto doc = [](const char* min) {
    return json{{"profile_id", "teste"}, {"minimum_engine_version", min}, {"contexts", {"on_foot"}}}.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    const char* code;
  };
  // Versions compare part by part as numbers: 0.5.9 is older than 0.5.10, 0.10 newer.
  const Case cases[] = {
      {"older", doc("0.5.9"), ""},         {"same", doc("0.5.10"), ""},
      {"two-parts", doc("0.5"), ""},       {"newer-patch", doc("0.5.15"), "PROFILE_INVALID"},
      {"newer-minor", doc("0.10"), "PROFILE_INVALID"}, {"newer-major", doc("1"), "PROFILE_INVALID"},
      {"not-a-version", doc("nova"), "PROFILE_INVALID"}, {"not-json", "{\"profile_id\": ", "PROFILE_INVALID"},
      {"not-an-object", "[1, 2]", "PROFILE_INVALID"},  {"no-minimum", "{\"profile_id\": \"x\"}", ""},
  };
  // Each case's code is compared, "" meaning accepted; the case name is printed on failure.
  for (const auto& k : cases) EXPECT_EQ(code(profile(k.name, k.text)), k.code) << k.name;
  // A path that does not exist is refused as an invalid profile.
  EXPECT_EQ(code(c->call("set_profile", json{{"path", sim.data() + "/missing.json"}}, 5s)), "PROFILE_INVALID");

  // A refused document leaves the accepted one in force; its first context starts the session.
  ASSERT_TRUE(profile("gta", json{{"profile_id", "tovra-gta-vi-ps5"}, {"minimum_engine_version", "0.5.0"},
                                  {"contexts", {"menu", "on_foot", "driving"}}}.dump()));
  // This refusal must not replace the profile just accepted.
  EXPECT_FALSE(profile("too-new", doc("0.5.15")));
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}});
  json st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["profile"]["id"], "tovra-gta-vi-ps5");
  // The session starts in the first context the profile lists.
  EXPECT_EQ(st["profile"]["context"], "menu");
  // A context the profile does not list is refused.
  EXPECT_EQ(code(c->call("set_context", json{{"context", "flying"}}, 5s)), "PROFILE_INVALID");

  // The profile cannot change under the player's hands.
  ok(*c, "arm_capture", json::object());
  // Once capture is armed, even a valid profile is refused as a conflict.
  EXPECT_EQ(code(profile("older", doc("0.5.9"))), "PROFILE_CONFLICT");
}

// ---- Xbox ----

// A complete Xbox runtime folder: the three files the engine looks for.
std::string runtimeFolder(TempDir& dir) {
  // Each file holds a single byte; only their presence at these relative paths is checked.
  const std::string root = dir.file("xbox-runtime");
  for (const char* f : {"node", "packages/transport-xbox-sidecar/live/host.mjs",
                        "packages/transport-xbox-sidecar/dist/index.html"}) {
    // Creates any missing parent folders before writing each file.
    std::filesystem::create_directories(std::filesystem::path(root + "/" + f).parent_path());
    std::ofstream(root + "/" + f) << "x";
  }
  return root;
}

TEST(SimEngine, SignsInToTheXboxWithADeviceCode) {
  auto args = fullArgs();
  // The full launch line plus the Xbox backend and a picture upscale option.
  args.insert(args.end(), {"--backend", "xbox", "--xbox-picture-upscale", "fsr1"});
  TempDir runtime;
  // The sign-in completes after 300 ms, which the cancellation check below waits past.
  Sim sim(Env{{"SIM_ENGINE_SIGNIN_MS", "300"}, {"STRAVO_XBOX_ROOT", runtimeFolder(runtime)}}, args);
  auto events = std::make_shared<Events>();
  auto c = sim.open(events);
  ASSERT_TRUE(c);
  // Before sign-in, discovery, connect and sign-out are all refused for lack of Xbox sign-in.
  EXPECT_EQ(code(c->call("discover_consoles", json{{"timeout_ms", 4000}}, 5s)), "XBOX_AUTH_REQUIRED");
  EXPECT_EQ(code(c->call("connect", json{{"console_id", "sim-xbox"}, {"play_mode", "pc_play"}}, 5s)),
            "XBOX_AUTH_REQUIRED");
  EXPECT_EQ(code(c->call("xbox_sign_out", std::nullopt, 5s)), "XBOX_AUTH_REQUIRED");

  ok(*c, "xbox_sign_in", json::object());
  // The code appears in a status update before the sign-in finishes.
  auto withCode = events->waitStatus([](const json& d) { return d["xbox_auth"]["sign_in"].is_object(); });
  ASSERT_TRUE(withCode);
  json signIn = (*withCode)["xbox_auth"]["sign_in"];
  // The device code must be exactly eight upper-case letters or digits.
  EXPECT_TRUE(std::regex_match(signIn.value("code", ""), std::regex("[A-Z0-9]{8}"))) << signIn;
  EXPECT_FALSE(signIn.value("uri", "").empty());
  auto ready = events->waitStatus([](const json& d) { return d["xbox_auth"]["state"] == "ready"; });
  ASSERT_TRUE(ready);
  EXPECT_TRUE((*ready)["xbox_auth"]["gamertag"].is_string());
  EXPECT_EQ((*ready)["xbox_auth"]["saved"], true);
  // Once ready, the sign-in code is cleared to null.
  EXPECT_TRUE((*ready)["xbox_auth"]["sign_in"].is_null());

  json found = ok(*c, "discover_consoles", json{{"timeout_ms", 4000}});
  ASSERT_EQ(found["consoles"].size(), 1u);
  EXPECT_EQ(found["consoles"][0]["id"], "sim-xbox");
  EXPECT_EQ(found["consoles"][0]["kind"], "xbox_series");
  // Pairing is refused on the Xbox backend.
  EXPECT_EQ(code(c->call("begin_pairing", json{{"console_id", "sim-xbox"}, {"account_id", "aB3+/x9Zk0Q="}}, 5s)),
            "BACKEND_DISABLED");
  ok(*c, "connect", json{{"console_id", "sim-xbox"}, {"play_mode", "pc_play"}});
  json st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["backend"], "xbox");
  EXPECT_EQ(st["session"], "connected_disarmed");
  EXPECT_FALSE(st["xbox_title"]["game"].get<std::string>().empty());

  // Signing out ends the Xbox session; a sign-in cancelled while its code shows goes back to signed out.
  ok(*c, "xbox_sign_out", std::nullopt);
  st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["session"], "idle");
  EXPECT_EQ(st["xbox_auth"]["state"], "signed_out");
  EXPECT_TRUE(st["xbox_auth"]["gamertag"].is_null());
  ok(*c, "xbox_sign_in", json::object());
  ok(*c, "xbox_sign_in", json{{"cancel", true}});
  // Sleeps past the 300 ms sign-in delay, so a cancelled attempt that still completed would show
  // up as "ready".
  std::this_thread::sleep_for(500ms);  // past the sign-in delay: the cancelled attempt must not finish
  st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["xbox_auth"]["state"], "signed_out");
  EXPECT_TRUE(st["xbox_auth"]["sign_in"].is_null());
}

// ---- files: feedback log, engine log, output ----

TEST(SimEngine, ReplaysTheFeedbackTraceWhileConnected) {
  TempDir files;
  // The engine writes its feedback rows to this file, named through the environment below.
  std::string csv = files.file("sinais-controle.csv");
  testsupport::writeAll(files.file("roteiro.txt"),
                        "# a car, then out of it\n"
                        "+0 *,trig,1,128,128,128,128,0,0,05:8003000000,21,0,0,0,0,0\n"
                        "@state vehicle\n"
                        "+20 5000,sec,2,128,128,128,128,0,0,05:0000000000,05:0000000000,0,0,0,0,37\n");
  // A 10 ms interval lets the two trace lines play out quickly once connected.
  Sim sim(Env{{"SIM_ENGINE_PAIRED", "1"}, {"STRAVO_FEEDBACK_CSV", csv},
           {"SIM_ENGINE_FEEDBACK_TRACE", files.file("roteiro.txt")}, {"SIM_ENGINE_FEEDBACK_INTERVAL_MS", "10"}});
  auto events = std::make_shared<Events>();
  auto c = sim.open(events);
  ASSERT_TRUE(c);
  // The header row is written before any connection.
  EXPECT_EQ(readAll(csv).rfind("t_ms,", 0), 0u) << readAll(csv);
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}});
  // The "@state vehicle" line of the trace must surface as the status's feedback_state.
  ASSERT_TRUE(events->waitStatus([](const json& d) { return d["feedback_state"] == "vehicle"; }));
  // Polls for up to two seconds until the last trace row, ending in ",37", has been written.
  for (int i = 0; i < 200 && readAll(csv).find(",37\n") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);

  std::string text = readAll(csv);
  std::vector<std::string> lines;
  // Splits on newlines; any text after the last newline is not counted as a line.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  // One header plus one row for each of the two trace lines.
  ASSERT_EQ(lines.size(), 3u) << text;
  // Where the trace has "*", the written row must carry a number, with the remaining columns as
  // given.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d+,trig,1,(?:[^,]*,){6}05:8003000000,21,.*)"))) << lines[1];
  // A row with an explicit time is written exactly as the trace gives it.
  EXPECT_EQ(lines[2], "5000,sec,2,128,128,128,128,0,0,05:0000000000,05:0000000000,0,0,0,0,37");
  // Every row, header included, has sixteen columns, that is fifteen commas.
  for (const auto& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), ','), 15) << l;
}

TEST(SimEngine, ShutsDownOnRequestAndNeverWritesTheToken) {
  Sim sim({}, fullArgs());
  auto events = std::make_shared<Events>();
  auto c = sim.open(events);
  ASSERT_TRUE(c);
  // The reply to shutdown arrives before the engine goes, followed by a shutdown event.
  EXPECT_TRUE(c->call("shutdown", std::nullopt, 3s));
  EXPECT_TRUE(events->waitEvent("shutdown"));
  EXPECT_EQ(sim.wait(), 0);
  // The socket file must be gone once the engine has ended.
  EXPECT_FALSE(std::filesystem::exists(sim.pipe())) << "the socket is removed on the way out";
  EXPECT_NE(sim.log().find("token recebido"), std::string::npos);
  // The unknown option from fullArgs must be named in the output instead of stopping the engine.
  EXPECT_NE(sim.output().find("--future-option"), std::string::npos) << "unknown options are reported";
  // Neither the log nor the output may contain the token anywhere.
  for (const auto& text : {sim.log(), sim.output()}) EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST(SimEngine, EndsWhenItsParentGoesAway) {
  TempDir dir;
  // The engine's socket goes under this folder, so it never touches the user's runtime folder.
  mkdir(dir.file("run").c_str(), 0700);
  // A shell starts the engine, prints its id and exits a little later, leaving the engine orphaned.
  std::string cmd = "printf '%s\\n' " + kToken + " | XDG_RUNTIME_DIR=" + dir.file("run") + " " SIM_ENGINE_BIN
                    " --token-stdin --endpoint orfao --presets-dir " + dir.file("presets") +
                    " --mock >/dev/null 2>&1 & echo $!; sleep 0.5";
  // The shell prints the background engine's process id, then exits half a second later, which
  // leaves the engine without its parent.
  std::FILE* sh = popen(cmd.c_str(), "r");
  ASSERT_TRUE(sh);
  long pid = 0;
  ASSERT_EQ(std::fscanf(sh, "%ld", &pid), 1);
  pclose(sh);
  // Counts the engine as ended when its stat file is gone or its state is zombie; the state is the
  // character two places after the last ')', since the name in parentheses may itself contain ')'.
  auto gone = [&] {
    std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  };
  // Allows up to three seconds for the engine to notice and end.
  for (int i = 0; i < 300 && !gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone()) << "engine " << pid << " still running";
  // Kills an engine that is still running so it does not outlive the test.
  if (!gone()) kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(SimEngine, ReleasesThePadInAnyStateButPressesOnlyInASession) {
  Sim sim(Env{{"SIM_ENGINE_PAIRED", "1"}});
  auto c = sim.open();
  ASSERT_TRUE(c);
  // Pressing buttons outside a session is refused as busy.
  EXPECT_EQ(code(c->call("mrv_set_pad", json{{"buttons", {"l1"}}, {"timeout_ms", 820}}, 2s)), "SESSION_BUSY");
  // An empty button list releases the pad and is accepted even while idle.
  EXPECT_TRUE(c->call("mrv_set_pad", json{{"buttons", json::array()}, {"timeout_ms", 500}}, 2s));
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}});
  EXPECT_TRUE(c->call("mrv_set_pad", json{{"buttons", {"l1", "r1", "dpad_up"}}, {"timeout_ms", 820}}, 2s));
}

// ---- faults for the application's tests ----

TEST(SimEngineFaults, BusyHotkeyOnTheFirstStartsIsReportedLikeTheRealEngine) {
  Sim sim(Env{{"SIM_ENGINE_BUSY_HOTKEY_STARTS", "2"}});
  for (int start = 1; start <= 2; ++start) {
    // Each of the first two starts ends with exit code 1 and reports the busy hotkey in its
    // output.
    EXPECT_EQ(sim.wait(), 1) << "start " << start;
    EXPECT_TRUE(std::regex_search(sim.output(), std::regex(R"(HotkeyUnavailable \{ hotkey: (\w+))")))
        << sim.output();
    // The short timeout keeps the proof that no pipe opens fast.
    EXPECT_FALSE(sim.dial(nullptr, 300ms)) << "the pipe must not open";
    // Restarts with the same setting for the next round; the start after the loop is the third.
    sim.start({{"SIM_ENGINE_BUSY_HOTKEY_STARTS", "2"}}, {"--mock"});
  }
  EXPECT_TRUE(sim.open());
  // The output is truncated on each start, so this looks only at the third run.
  EXPECT_EQ(sim.output().find("HotkeyUnavailable"), std::string::npos);
}

TEST(SimEngineFaults, HelloFailureAndSlowHello) {
  Sim failing(Env{{"SIM_ENGINE_HELLO_FAIL", "INPUT_PERMISSION_MISSING"}});
  auto c = failing.dial();
  ASSERT_TRUE(c);
  EXPECT_EQ(code(c->call("hello", json{{"token", kToken}, {"client", "tovra"}, {"locale", "pt-BR"}}, 5s)),
            "INPUT_PERMISSION_MISSING");

  Sim slow(Env{{"SIM_ENGINE_HELLO_DELAY_MS", "1500"}});
  auto s = slow.dial();
  ASSERT_TRUE(s);
  // The 300 ms call timeout is shorter than the 1500 ms hello delay, so the call fails on the
  // client side.
  EXPECT_FALSE(s->call("hello", json{{"token", kToken}, {"client", "tovra"}, {"locale", "pt-BR"}}, 300ms));
}

TEST(SimEngineFaults, ConnectFailsOnlyAtTheConfiguredBitRate) {
  const std::map<std::string, std::string> env = {{"SIM_ENGINE_CONNECT_FAIL_BITRATE", "80000"},
                                                  {"SIM_ENGINE_PAIRED", "1"}};
  auto args = fullArgs();
  args.insert(args.end(), {"--ps-bitrate-kbps", "80000"});
  Sim sim(env, args);
  auto c = sim.open();
  ASSERT_TRUE(c);
  // With this bit rate on the command line, connect fails with the configured network error.
  EXPECT_EQ(code(c->call("connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}}, 5s)),
            "NETWORK_TIMEOUT");
  json st = ok(*c, "get_status", std::nullopt);
  EXPECT_EQ(st["session"], "failed");
  EXPECT_EQ(st["last_error"]["code"], "NETWORK_TIMEOUT");
  // The status keeps the failure's details under last_error.
  for (const char* k : {"message", "retryable", "next_action", "detail"}) EXPECT_TRUE(st["last_error"].contains(k)) << k;
  ok(*c, "shutdown", std::nullopt);
  ASSERT_EQ(sim.wait(), 0);

  // The application's fallback: the same engine started at the automatic rate connects.
  sim.start(env, fullArgs());
  c = sim.open();
  ASSERT_TRUE(c);
  ok(*c, "connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}});
}

TEST(SimEngineFaults, CrashAndNoPipe) {
  Sim crashing(Env{{"SIM_ENGINE_CRASH_ON", "arm_capture"}});
  auto c = crashing.open();
  ASSERT_TRUE(c);
  // The engine aborts while handling this call, so the client sees its connection end instead of a
  // reply.
  auto r = c->call("arm_capture", json::object(), 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "conexão com o motor encerrada");
  // Death by SIGABRT shows as 128 plus the signal number.
  EXPECT_EQ(crashing.wait(), 128 + SIGABRT);

  Sim mute(Env{{"SIM_ENGINE_NO_PIPE", "1"}});
  // This engine never creates its socket.
  EXPECT_FALSE(mute.dial(nullptr, 500ms));
  // A 10 ms wait with no exit code means the engine is still alive; the destructor kills it.
  EXPECT_FALSE(mute.wait(10ms)) << "it keeps running until it is ended";
}

TEST(SimEngineFaults, BadTokenOnStandardInputEndsTheEngine) {
  Sim sim({}, {"--mock"}, "not-a-token");
  // A malformed token on standard input ends the engine with exit code 2, and no pipe is left to
  // dial.
  EXPECT_EQ(sim.wait(), 2);
  EXPECT_FALSE(sim.dial(nullptr, 200ms));
}

}  // namespace
