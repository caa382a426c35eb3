// The command table as a bash completion script.
#pragma once

#include <string>

namespace b1cli {

// Completes b1's commands, each command's options, option values and
// operands: archives (*.b1, the first volume of each multi-volume archive),
// folders, files, and entry paths read from the archive with `b1 list`.
std::string bashCompletion();

}  // namespace b1cli
