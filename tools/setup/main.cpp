// The setup program: installs the application it carries for the current user.
//
// Run with the single argument "/S" it installs silently, without asking anything:
//   1. the carried executable goes to "<install folder>/marvane" (mode 0755), written to a temporary
//      name in that folder and renamed into place, so a running installed copy or a kill halfway
//      never leaves a partial executable under that name;
//   2. the install record (folder and this build's version) is written, which is how the
//      application finds its installed copy;
//   3. a menu entry "marvane.desktop" is put in the user's applications folder.
// The install folder is the one the record already names, else the default one (see
// update/installed.h). Any other argument list prints the usage and exits with 2; a failure prints
// its reason and exits with 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/build_settings.h"
#include "base/error.h"
#include "payload.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "update/installed.h"

namespace {

using namespace marvane;

constexpr std::string_view kUsage =
    "uso: marvane-setup /S\n"
    "  /S  instala o Marvane para este usuário, sem perguntas\n";

std::string dataHome() {
  std::string x = platform::getenv("XDG_DATA_HOME");
  if (!x.empty()) return x;
  return platform::joinPath(platform::joinPath(platform::homeDir(), ".local"), "share");
}

std::string desktopEntry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Marvane\n"
         "Comment=Jogue o seu console no PC com teclado e mouse\n"
         "Exec=" + platform::desktopExecArgument(exe) + "\n"
         "Terminal=false\n"
         "Categories=Game;\n";
}

Status install() {
  auto image = platform::readFile("/proc/self/exe");
  if (!image) return fail(Error::wrap("lendo o instalador", image.error()));
  auto payload = setup::findPayload(*image);
  if (!payload) return fail("este instalador não traz o aplicativo");

  const std::string folder = update::installDir();
  if (auto st = platform::mkdirAll(folder); !st) return fail(Error::wrap("criando " + folder, st.error()));
  const std::string exe = platform::joinPath(folder, "marvane");
  if (auto st = platform::writeFileAtomic(exe, *payload, 0755); !st)
    return fail(Error::wrap("gravando " + exe, st.error()));
  if (auto st = update::writeInstallRecord({folder, std::string(build::kVersion)}); !st)
    return fail(Error::wrap("gravando " + update::installRecordPath(), st.error()));

  const std::string apps = platform::joinPath(dataHome(), "applications");
  const std::string entry = platform::joinPath(apps, "marvane.desktop");
  if (auto st = platform::mkdirAll(apps); !st) return fail(Error::wrap("criando " + apps, st.error()));
  if (auto st = platform::writeFileAtomic(entry, desktopEntry(exe), 0644); !st)
    return fail(Error::wrap("gravando " + entry, st.error()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "/S") {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  if (auto st = install(); !st) {
    std::fprintf(stderr, "marvane-setup: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
