// The commands of the b1 tool. Each takes its command line, read against
// its row of the command table, and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace b1cli {

class ParsedArgs;

using Arguments = std::vector<std::string>;

int runList(const ParsedArgs &parsed);
int runExtract(const ParsedArgs &parsed);
int runCat(const ParsedArgs &parsed);
int runTest(const ParsedArgs &parsed);
int runInfo(const ParsedArgs &parsed);
int runCreate(const ParsedArgs &parsed);

}  // namespace b1cli
