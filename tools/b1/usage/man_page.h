// The command table as a man page (troff, man macros).
#pragma once

#include <string>

namespace b1cli {

// b1(1) for the given version.
std::string manPage(const std::string &version);

}  // namespace b1cli
