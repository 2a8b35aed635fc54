// The command line of netsession-devsim, turned into simulator options.
#pragma once

#include <optional>

#include "devsim.h"

namespace devsim {

struct ProgramSetup {
  Options options;
  bool quiet = false;  // no connection log
};

// Fills `setup` from the arguments, the password file or NETSESSION_DEVSIM_PASSWORD, and the
// accounts file. Returns an exit code when the program should end at once (after --help, or
// a usage error that has been reported).
std::optional<int> ParseProgramOptions(int argc, char** argv, ProgramSetup& setup);

}  // namespace devsim
