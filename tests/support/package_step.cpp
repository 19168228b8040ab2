// package_step BASE_URL PUBLIC_KEY ROOT STEP
//
// Installs the engine package from the service and dies by SIGKILL when the install reaches STEP.
// The package tests use it to stop an install part way in a process started afresh: a fork of the
// test process could inherit a lock held by one of its other threads (the service stand-in's) and
// hang in the child.
#include <csignal>
#include <string>

#include "engine/package.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  marvane::engine::PackageService service;
  service.baseUrl = argv[1];
  service.publicKey = argv[2];
  service.root = argv[3];
  const std::string at = argv[4];
  service.onStep = [at](std::string_view step) {
    if (step == at) std::raise(SIGKILL);
  };
  (void)marvane::engine::fetchPackage(service, marvane::engine::standardEngine(), nullptr);
  return 0;
}
