// vendor-stand-in --root DIR --cert CERT.pem --key KEY.pem [--port N]
//
// Serves the files under DIR over HTTPS on 127.0.0.1 (the request path is the file's path under
// DIR; paths with ".." are refused), prints its base URL as the first line of standard output and
// runs until SIGTERM or SIGINT. For tests that start the real application against a vendor service.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "stand_in.h"

namespace {

int usage() {
  std::cerr << "uso: vendor-stand-in --root PASTA --cert CERT.pem --key CHAVE.pem [--port N]\n";
  return 2;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, certPath, keyPath;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--root") root = v;
    else if (a == "--cert") certPath = v;
    else if (a == "--key") keyPath = v;
    else if (a == "--port") {
      char* end = nullptr;
      port = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (root.empty() || certPath.empty() || keyPath.empty()) return usage();
  std::string cert, key;
  if (!readFile(certPath, cert)) {
    std::cerr << "vendor-stand-in: não consegui ler " << certPath << "\n";
    return 1;
  }
  if (!readFile(keyPath, key)) {
    std::cerr << "vendor-stand-in: não consegui ler " << keyPath << "\n";
    return 1;
  }

  // Block the stop signals before the serving thread starts, so that it inherits the mask and only
  // the sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vendorsim::StandIn server(std::move(cert), std::move(key));
  server.serveFolder(root);
  auto base = server.start(static_cast<uint16_t>(port));
  if (!base) {
    std::cerr << "vendor-stand-in: " << base.error().text() << "\n";
    return 1;
  }
  std::cout << *base << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
