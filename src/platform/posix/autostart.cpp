// The autostart entry as an XDG autostart desktop file: $XDG_CONFIG_HOME/autostart/marvane.desktop
// (else ~/.config/autostart), which desktop sessions run at sign-in.
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace marvane::platform {
namespace {

std::string configHome() {
  std::string x = getenv("XDG_CONFIG_HOME");
  if (!x.empty() && x.front() == '/') return x;
  return joinPath(homeDir(), ".config");
}

}  // namespace

// One argument of the entry's Exec line. Inside double quotes the characters '"', '`', '$' and '\'
// take a backslash; '%' starts a field code and is doubled; then the whole value is written as a
// desktop-file string, where a backslash is itself escaped.
std::string desktopExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string autostartEntryPath() { return joinPath(joinPath(configHome(), "autostart"), "marvane.desktop"); }

bool autostartEnabled() {
  struct stat st{};
  return ::stat(autostartEntryPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status setAutostart(bool on, const std::string& exe) {
  const std::string path = autostartEntryPath();
  if (!on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path + ": " + std::strerror(errno));
    return {};
  }
  if (exe.empty() || exe.front() != '/') return fail("caminho do executável desconhecido");
  // A line break would end the Exec line early and let the rest of the path become entries of
  // its own; no real install folder holds one.
  if (exe.find_first_of("\n\r") != std::string::npos || exe.find('\0') != std::string::npos)
    return fail("caminho do executável com quebra de linha: " + exe.substr(0, exe.find_first_of("\n\r")));
  if (auto st = mkdirAll(dirName(path)); !st) return st;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Marvane\n"
      "Comment=Jogue no console com teclado e mouse\n"
      "Exec=" + desktopExecArgument(exe) + " --background\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return writeFileAtomic(path, entry, 0644);
}

}  // namespace marvane::platform
