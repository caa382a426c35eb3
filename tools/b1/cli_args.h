// Command-line parsing for every command, from its row of the command
// table: options anywhere among the operands, short options alone or
// combined ("-q -v", "-qv", "-Cdir", "-qC dir"), long ones as "--name value"
// or "--name=value", and "--" ending the options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "usage/command_specs.h"

namespace b1cli {

class ParsedArgs {
 public:
  explicit ParsedArgs(const CommandSpec &command) : command_(&command) {}

  // Options are asked for by their long names ("--force"); asking for one
  // the command does not have stops the program (a mistake in the code).
  bool has(const std::string &longName) const;
  // The value given last, or null.
  const std::string *value(const std::string &longName) const;
  // Every value given, in order.
  std::vector<std::string> values(const std::string &longName) const;

  const CommandSpec &command() const { return *command_; }

  std::vector<std::string> operands;
  bool help = false;  // -h or --help
  // Each option as given, with its value ("" for a flag), in order.
  std::vector<std::pair<const OptionSpec *, std::string>> given;

 private:
  const CommandSpec *command_;
};

// Reads the arguments after the command's name. False when they are not
// understood, with `error` saying why (the caller adds the hint). With -h
// or --help only the options are checked, not the operands.
bool parseCommandLine(const std::vector<std::string> &args, ParsedArgs &parsed, std::string &error);

// A byte count with an optional K, M or G suffix (powers of 1024, either
// case): "64K" is 65536. False for anything else and on overflow.
bool parseSize(const std::string &text, uint64_t &value);

}  // namespace b1cli
