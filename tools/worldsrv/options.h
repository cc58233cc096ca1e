// The command line of merewyn-worldsrv.
#pragma once

#include <string>
#include <vector>

#include "server.h"

namespace mw::worldsrv {

struct CommandLine {
  ServerOptions server;
  std::string logLevel = "info";
  bool help = false;
};

// "--name value" or "--name=value" options; false with a message for an unknown option, a
// missing value or a value out of range.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

extern const char* const WORLDSRV_USAGE;

}  // namespace mw::worldsrv
