// Rejects options that would make the simulator send messages no host may accept.
#pragma once

#include <string>

#include "devsim.h"

namespace devsim {

bool ValidateOptions(const Options& options, std::string& error);

}  // namespace devsim
