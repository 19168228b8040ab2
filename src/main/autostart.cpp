#include "main/autostart.h"

#include "base/log.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "update/installed.h"

namespace marvane {

std::string autostartExecutable() {
  std::string installed = update::installedExe();
  if (!installed.empty() && platform::isExecutableFile(installed)) return installed;
  return platform::executablePath();
}

void syncAutostart(const std::string& dataDir, const std::string& exe) {
  const std::string marker = platform::joinPath(dataDir, kAutostartMarker);
  if (!platform::fileExists(marker)) {
    if (auto st = platform::setAutostart(true, exe); !st) {
      logf("iniciar com o sistema: {}", st.error().text());
      return;
    }
    (void)platform::writeFileAtomic(marker, "1");
    logf("iniciar com o sistema: ligado");
    return;
  }
  if (platform::autostartEnabled())
    if (auto st = platform::setAutostart(true, exe); !st) logf("iniciar com o sistema: {}", st.error().text());
}

void toggleAutostart(const std::string& exe) {
  if (auto st = platform::setAutostart(!platform::autostartEnabled(), exe); !st)
    logf("iniciar com o sistema: {}", st.error().text());
}

}  // namespace marvane
