#include <string>
#include <vector>

#include "main/app.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  marvane::platform::useParentConsole();
  std::vector<std::string> args(argv + 1, argv + argc);
  return marvane::runApp(args);
}
