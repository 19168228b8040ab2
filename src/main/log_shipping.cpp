#include "main/log_shipping.h"

#include <chrono>

#include "base/text.h"
#include "base/version.h"
#include "platform/device.h"
#include "platform/files.h"

namespace marvane {
namespace {

constexpr std::chrono::seconds kFinalFlush{3};

// The access token the vendor's service issued to this installation. This build has no way to
// obtain one yet, so batches go without an Authorization header.
std::string accessToken() { return {}; }

}  // namespace

LogShipping::LogShipping()
    : shipper_(std::string(kAppVersion), [] { return platform::deviceId(); }, accessToken) {}

LogShipping::~LogShipping() { stop(); }

Log::Sink LogShipping::sink() {
  return [this](std::string_view line) { shipper_.write(line); };
}

void LogShipping::sendCrash(const std::string& path) { shipper_.sendCrash(path); }

void LogShipping::start(const std::string& serviceBase) {
  std::string base = serviceBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/v1/logs";
  shipper_.setUrl(url);
  logf("logs ao vivo: enviando para {} (sessão {})", url, shipper_.session());
  sender_ = std::jthread([this, st = senderStop_.get_token()] { shipper_.run(st); });
  Log::setFlushHook([this] { shipper_.flushFor(kFinalFlush); });
}

void LogShipping::tailEngineLogs(const std::string& engineLog) {
  tails_.run("logs ao vivo: motor", [this, engineLog](std::stop_token st) {
    shipper_.tailFile(engineLog, "engine",
                      [](std::string_view line) { return line.find("input counters raw (last second)") != line.npos; },
                      st);
  });
  const std::string xbox = platform::joinPath(platform::dirName(engineLog), "xbox-player.log");
  tails_.run("logs ao vivo: xbox", [this, xbox](std::stop_token st) { shipper_.tailFile(xbox, "xbox", nullptr, st); });
}

void LogShipping::shipFeedback(std::string_view line) { shipper_.add("sinal", line); }

void LogShipping::stop() {
  if (stopped_) return;
  stopped_ = true;
  logf("aplicativo fechando");
  tails_.stopAll();
  senderStop_.request_stop();
  shipper_.flushFor(kFinalFlush);
  if (sender_.joinable()) sender_.join();
  Log::setFlushHook(nullptr);
}

}  // namespace marvane
