#include "cli_args.h"

namespace b1cli {

namespace {

const OptionSpec *findOption(const std::vector<OptionSpec> &specs, const std::string &name) {
  for (const OptionSpec &spec : specs) {
    if (name == spec.name || (spec.alias && name == spec.alias)) return &spec;
  }
  return nullptr;
}

}  // namespace

const std::string *ParsedArgs::value(const std::string &name) const {
  auto found = values.find(name);
  return found == values.end() ? nullptr : &found->second;
}

ParsedArgs parseArgs(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    std::string name = arg, inlineValue;
    bool hasInlineValue = false;
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
      hasInlineValue = true;
    }
    const OptionSpec *spec = findOption(specs, name);
    if (!spec) {
      parsed.error = "unknown option " + name;
      return parsed;
    }
    if (!spec->takesValue) {
      if (hasInlineValue) {
        parsed.error = "option " + name + " takes no value";
        return parsed;
      }
      parsed.flags.insert(spec->name);
      continue;
    }
    if (!hasInlineValue) {
      if (i + 1 >= args.size()) {
        parsed.error = "option " + name + " needs a value";
        return parsed;
      }
      inlineValue = args[++i];
    }
    parsed.values[spec->name] = inlineValue;
  }
  return parsed;
}

bool parseSize(const std::string &text, uint64_t &value) {
  size_t digits = 0;
  uint64_t number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
    ++digits;
  }
  if (digits == 0 || text.size() > digits + 1) return false;
  int shift = 0;
  if (text.size() == digits + 1) {
    switch (text[digits]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        return false;
    }
  }
  if (shift && number > (UINT64_MAX >> shift)) return false;
  value = number << shift;
  return true;
}

}  // namespace b1cli
