// The commands of the b1 tool. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace b1cli {

using Arguments = std::vector<std::string>;

int runList(const Arguments &args);
int runExtract(const Arguments &args);
int runCat(const Arguments &args);
int runTest(const Arguments &args);
int runInfo(const Arguments &args);
int runCreate(const Arguments &args);

}  // namespace b1cli
