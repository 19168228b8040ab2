// The command line.
#pragma once

#include <string>
#include <vector>

namespace marvane {

struct Flags {
  std::string engineDir;
  std::string dataDir;
  int port = 0;
  bool mock = false;
  bool demo = false;
  std::string lookupServer;
  bool noOpen = false;
  bool stay = false;
  bool engineLog = false;
  bool afterUpdate = false;
  bool noRemoteLog = false;
  bool background = false;
};

struct ParseOutcome {
  enum Kind { kOk, kHelp, kBad } kind = kOk;
  std::string error;      // for Bad
  std::vector<std::string> rest;  // arguments after the first non-flag
};

// Parses the arguments (program path excluded). One or two dashes; a value after "=" or as the
// next argument; booleans accept "=true"/"=false"; parsing stops at the first non-flag and at "--".
ParseOutcome parseFlags(const std::vector<std::string>& args, Flags& out);
// The list of flags with their help texts, as printed for -h and on errors.
std::string flagUsage();
// Makes a relative engine-dir or data-dir absolute (from the current folder), so that the paths keep
// their meaning for the engine, which starts in its own folder. Empty values stay empty.
void makePathsAbsolute(Flags& f);

}  // namespace marvane
