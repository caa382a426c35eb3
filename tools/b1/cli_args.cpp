/*
 * Turns the words after a command's name into options and operands, guided by that command's
 * CommandSpec. parseCommandLine moves one cursor over the words and hands options to readLong or
 * readShort, which may advance the same cursor to fetch a value. Accepted options collect in
 * ParsedArgs::given in order, and the lookups compare OptionSpec addresses. Conflicts and operand
 * counts are checked last, when everything has been read.
 */
#include "cli_args.h"

namespace b1cli {

namespace {

// The arguments still to be read; an option's value may take the next one.
struct ArgumentCursor {
  // A reference, so the vector must outlive the cursor.
  const std::vector<std::string> &args;
  size_t next = 0;

  // Takes the word whatever it looks like: after an option that needs a value, even "--" or "-q"
  // becomes that value.
  bool takeNext(std::string &value) {
    if (next >= args.size()) return false;
    value = args[next++];
    return true;
  }
};

const OptionSpec *longOption(const CommandSpec &command, const std::string &name) {
  for (const OptionSpec &option : command.options) {
    if (name == option.longName) return &option;
  }
  // Help is accepted for every command without being in its table; the command's own options are
  // matched first.
  return name == HELP_OPTION.longName ? &HELP_OPTION : nullptr;
}

const OptionSpec *shortOption(const CommandSpec &command, char letter) {
  for (const OptionSpec &option : command.options) {
    if (letter == option.shortName) return &option;
  }
  return letter == HELP_OPTION.shortName ? &HELP_OPTION : nullptr;
}

void record(ParsedArgs &parsed, const OptionSpec &option, std::string value) {
  // Compared by address, which works because the lookups return a pointer to HELP_OPTION itself.
  // Help sets a flag and never enters given.
  if (&option == &HELP_OPTION) {
    parsed.help = true;
    return;
  }
  parsed.given.emplace_back(&option, std::move(value));
}

// "--name", "--name=value" or "--name value".
bool readLong(const std::string &arg, ArgumentCursor &cursor, ParsedArgs &parsed,
              std::string &error) {
  // The first '=' splits the word, so a value may contain more of them. Without one, equals is
  // npos and substr returns the whole word.
  size_t equals = arg.find('=');
  std::string name = arg.substr(0, equals);
  const OptionSpec *option = longOption(parsed.command(), name);
  if (!option) {
    error = "unknown option " + name;
    return false;
  }
  std::string value;
  if (!option->valueName) {
    if (equals != std::string::npos) {
      error = "option " + name + " takes no value";
      return false;
    }
  } else if (equals != std::string::npos) {
    // "--name=" gives an empty value and does not take the next argument.
    value = arg.substr(equals + 1);
  } else if (!cursor.takeNext(value)) {
    error = "option " + name + " needs a value";
    return false;
  }
  record(parsed, *option, value);
  return true;
}

// "-q", "-qv", "-Cdir", "-qC dir": flags, and at most one option with a
// value, last, taking the rest of the word or else the next argument.
bool readShort(const std::string &arg, ArgumentCursor &cursor, ParsedArgs &parsed,
               std::string &error) {
  for (size_t i = 1; i < arg.size(); ++i) {
    const OptionSpec *option = shortOption(parsed.command(), arg[i]);
    if (!option) {
      unsigned char letter = static_cast<unsigned char>(arg[i]);
      // A byte from 0x80 up may be one piece of a multi-byte character, so the whole word is shown
      // instead of a broken letter.
      error = letter < 0x80 ? std::string("unknown option -") + arg[i] : "unknown option in " + arg;
      return false;
    }
    if (!option->valueName) {
      record(parsed, *option, "");
      continue;
    }
    // For "-Cdir", i is 1 and the value is "dir". In "-qC" the C is last, so the value is empty
    // and the next argument is taken.
    std::string value = arg.substr(i + 1);
    if (value.empty() && !cursor.takeNext(value)) {
      error = std::string("option -") + arg[i] + " needs a value";
      return false;
    }
    record(parsed, *option, value);
    return true;
  }
  return true;
}

bool checkCombinations(const ParsedArgs &parsed, std::string &error) {
  const CommandSpec &command = parsed.command();
  for (const Conflict &conflict : command.conflicts) {
    if (parsed.has(conflict.first) && parsed.has(conflict.second)) {
      error = optionShownName(optionNamed(command, conflict.first)) + " and " +
              optionShownName(optionNamed(command, conflict.second)) + " cannot be combined";
      return false;
    }
  }
  size_t count = parsed.operands.size();
  if (count < command.operandsMin) {
    // With some operands but too few, the command's own text says what is lacking.
    error = count == 0 ? "no archive given" : command.missingOperands;
    return false;
  }
  if (count > command.operandsMax) {
    // operandsMax is also the index of the first operand too many.
    error = "unexpected operand '" + parsed.operands[command.operandsMax] + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ParsedArgs::has(const std::string &longName) const {
  return value(longName) != nullptr;
}

const std::string *ParsedArgs::value(const std::string &longName) const {
  const OptionSpec *option = &optionNamed(*command_, longName);
  // Searched from the end, so a repeated option's last value wins. The pointer refers into given
  // and is valid only while given is unchanged.
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->first == option) return &it->second;
  }
  return nullptr;
}

std::vector<std::string> ParsedArgs::values(const std::string &longName) const {
  const OptionSpec *option = &optionNamed(*command_, longName);
  std::vector<std::string> all;
  for (const auto &[givenOption, givenValue] : given) {
    if (givenOption == option) all.push_back(givenValue);
  }
  return all;
}

bool parseCommandLine(const std::vector<std::string> &args, ParsedArgs &parsed,
                      std::string &error) {
  ArgumentCursor cursor{args};
  std::string arg;
  while (cursor.takeNext(arg)) {
    if (arg == "--") {
      while (cursor.takeNext(arg)) parsed.operands.push_back(arg);
      break;
    }
    bool understood = true;
    // A lone "-" and an empty word are operands, and the size check also keeps arg[1] below in
    // range.
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
    } else if (arg[1] == '-') {
      understood = readLong(arg, cursor, parsed, error);
    } else {
      understood = readShort(arg, cursor, parsed, error);
    }
    if (!understood) return false;
  }
  // A request for help skips the conflict and operand checks, so it works with no archive named.
  return parsed.help || checkCombinations(parsed, error);
}

bool parseSize(const std::string &text, uint64_t &value) {
  size_t digits = 0;
  uint64_t number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    // Tests before multiplying, as the product would wrap. After 1844674407370955161 a digit 5
    // still fits, reaching UINT64_MAX, but a 6 is refused.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
    ++digits;
  }
  // At least one digit and at most one character after the digits: "K" and "64KB" both fail.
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
  // With G the largest number is 17179869183; one more would be 2^64 bytes. value is written only
  // on success.
  if (shift && number > (UINT64_MAX >> shift)) return false;
  value = number << shift;
  return true;
}

}  // namespace b1cli
