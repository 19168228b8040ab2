// A private Xvfb display for one test suite: started once, DISPLAY pointed at it, stopped at the
// end. It is never reset when its last client leaves, so a test connecting right after another
// ended finds it ready. Without Xvfb on the machine the name is empty and the suite's tests skip.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "support/proc.h"

namespace testsupport {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::string& screen) {
    using namespace std::chrono_literals;
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    server_ = std::make_unique<Proc>("/usr/bin/Xvfb",
                                     std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (auto n = server_->readLine(15s)) {
      name_ = ":" + *n;
      setenv("DISPLAY", name_.c_str(), 1);
    }
  }
  ~XvfbDisplay() {
    server_.reset();
    unsetenv("DISPLAY");
  }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<Proc> server_;
  std::string name_;
};

}  // namespace testsupport
