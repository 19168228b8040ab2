#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
 private:
  std::string path_;
};

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& data);

// Sets or removes a variable of this process's environment (setenv/unsetenv, or _putenv_s on Windows).
void setEnv(const char* name, const std::string& value);
void unsetEnv(const char* name);

}  // namespace testsupport
