// A line naming the machine a run was made on, printed with every table.
#pragma once

#include <string>

namespace bench {

// Cores online, the processor model and the kernel release.
std::string MachineDescription();

}  // namespace bench
