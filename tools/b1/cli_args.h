// Command-line parsing shared by the commands: options anywhere among the
// operands, "--name=value" or "--name value", "--" ends the options.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace b1cli {

struct OptionSpec {
  const char *name;   // as given on the command line: "-l", "--json"
  const char *alias;  // another spelling of the same option, or nullptr
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> operands;
  std::set<std::string> flags;                // options without a value, by name
  std::map<std::string, std::string> values;  // options with a value, by name; the last one wins
  bool help = false;
  std::string error;  // empty when the command line was understood

  bool has(const std::string &name) const { return flags.count(name) != 0; }
  const std::string *value(const std::string &name) const;
};

// "-h" and "--help" are understood by every command.
ParsedArgs parseArgs(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs);

// A byte count with an optional K, M or G suffix (powers of 1024, either
// case): "64K" is 65536. False for anything else and on overflow.
bool parseSize(const std::string &text, uint64_t &value);

}  // namespace b1cli
