/*
 * Builds the bash completion script as one string out of two halves. The first is generated by a
 * single pass over the command table and defines a word list and three lookup functions; the
 * second is fixed shell code that calls them while a command line is being completed. The halves
 * meet only through the shell names and the words that completionWord prints, so a change to
 * either has to be made on both sides.
 */
#include "bash_completion.h"

#include <cstdint>

#include "help_text.h"

namespace b1cli {

namespace {

// The words are the case labels of _b1_offer in LOGIC. "nothing" matches none of them, so no
// candidates are offered, yet it is not empty: that is how _b1_next_value tells an option that
// takes a value from a flag, for which _b1_value prints nothing at all.
const char *completionWord(Completion kind) {
  switch (kind) {
    case Completion::Archive:
      return "archive";
    case Completion::Folder:
      return "folder";
    case Completion::Path:
      return "path";
    case Completion::Entry:
      return "entry";
    case Completion::Command:
      return "command";
    default:
      return "nothing";
  }
}

// The parts that come from the table: the commands, and for each its
// options, what each option's value is and what its operands are.
std::string tables() {
  // Each string collects the arms of one shell case statement, except commands, which becomes the
  // space-separated word list.
  std::string commands, options, values, operands;
  for (const CommandSpec &command : commandSpecs()) {
    const std::string name = command.name;
    commands += (commands.empty() ? "" : " ") + name;
    std::string words;
    for (const OptionSpec *option : optionsOf(command)) {
      if (option->shortName) words += std::string("-") + option->shortName + " ";
      words += std::string(option->longName) + " ";
      // A flag gets no arm in _b1_value. Its empty answer tells the script that the next word is
      // not a value and may be an operand.
      if (!option->valueName) continue;
      // The key is command and option together, as the same letter can differ between commands.
      // For -C of extract the arm reads: "extract --directory"|"extract -C") echo folder ;;
      std::string cases = "\"" + name + " " + option->longName + "\"";
      if (option->shortName) cases += "|\"" + name + " -" + option->shortName + "\"";
      values += "    " + cases + ") echo " + completionWord(option->value) + " ;;\n";
    }
    // Drops the trailing space. words is never empty here, because optionsOf adds --help even for
    // a command with no options of its own.
    words.pop_back();
    options += "    " + name + ") echo \"" + words + "\" ;;\n";
    // Operands count from 0, so n == 0 is the first one.
    operands += "    " + name + ") ((n == 0)) && echo " + completionWord(command.firstOperand);
    // SIZE_MAX stands for no upper limit, so every operand after the first gets the same word. For
    // list the arm is: ((n == 0)) && echo archive || echo entry
    if (command.operandsMax == SIZE_MAX) {
      operands += std::string(" || echo ") + completionWord(command.laterOperands);
    } else if (command.operandsMax > 1) {
      // A finite limit is tested in the shell. For cat, with at most 2 operands, n == 1 gives
      // entry and n == 2 gives nothing. With a maximum of 1 neither branch runs, and only the
      // first operand is completed.
      operands += " || { ((n < " + std::to_string(command.operandsMax) + ")) && echo " +
                  completionWord(command.laterOperands) + "; }";
    }
    operands += " ;;\n";
  }
  // help is not a row of the table, so it is added by hand twice: to the word list here and as the
  // last arm of _b1_operand, where its operand is a command name.
  return "_b1_commands=\"" + commands + " help\"\n\n" +
         "# _b1_options COMMAND: the options it takes.\n"
         "_b1_options() {\n  case $1 in\n" +
         options +
         "  esac\n}\n\n"
         "# _b1_value COMMAND OPTION: what the option's value is; nothing for a flag.\n"
         "_b1_value() {\n  case \"$1 $2\" in\n" +
         values +
         "  esac\n}\n\n"
         "# _b1_operand COMMAND N: what operand N (from 0) is.\n"
         "_b1_operand() {\n  local n=$2\n  case $1 in\n" +
         operands + "    help) ((n == 0)) && echo command ;;\n  esac\n}\n";
}

// The rest does not depend on the table.
const char LOGIC[] = R"bash(
# _b1_next_value COMMAND WORD: what the next word is when WORD is an option
# that takes it as its value ("--directory", "-C", "-qC"); nothing else.
_b1_next_value() {
  local command=$1 word=$2 j kind
  case $word in
    --*=*) return ;;
    --*) _b1_value "$command" "$word"; return ;;
  esac
  for ((j = 1; j < ${#word}; j++)); do
    kind=$(_b1_value "$command" "-${word:j:1}")
    if [[ -n $kind ]]; then
      ((j == ${#word} - 1)) && echo "$kind"
      return
    fi
  done
}

_b1_tilde() {
  if [[ $1 == "~"/* ]]; then printf '%s\n' "$HOME/${1#"~"/}"; else printf '%s\n' "$1"; fi
}

# Archives: *.b1 files, less the volumes after the first, and folders to
# find them in.
_b1_archives() {
  local cur=$1 name
  compopt -o filenames 2>/dev/null
  while IFS= read -r name; do
    [[ $name == *.part[0-9][0-9][0-9][0-9].b1 && $name != *.part0001.b1 ]] && continue
    COMPREPLY+=("$name")
  done < <(compgen -f -X '!*.b1' -- "$cur"; compgen -d -- "$cur")
}

# Entry paths of ARCHIVE, a level at a time, as list prints them.
_b1_entries() {
  local b1=$1 archive=$2 cur=$3 path rest
  [[ -f $archive ]] || return
  while IFS= read -r path; do
    [[ $path == "$cur"* ]] || continue
    [[ $path == "$cur" && $path == */ ]] && continue  # typed already: offer what is in it
    rest=${path#"$cur"}
    rest=${rest%/}
    [[ $rest == */* ]] && continue
    COMPREPLY+=("$path")
  done < <("$b1" list -- "$archive" 2>/dev/null)
  [[ ${COMPREPLY[*]} == */* ]] && compopt -o nospace 2>/dev/null
}

_b1_offer() {
  local kind=$1 cur=$2 b1=$3 archive=$4
  case $kind in
    archive) _b1_archives "$cur" ;;
    folder) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    path) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    entry) _b1_entries "$b1" "$archive" "$cur" ;;
    command) mapfile -t COMPREPLY < <(compgen -W "$_b1_commands" -- "$cur") ;;
  esac
}

_b1() {
  local cur=${COMP_WORDS[COMP_CWORD]} b1 command="" archive="" kind="" word i n=0 ended=""
  b1=$(_b1_tilde "${COMP_WORDS[0]}")
  COMPREPLY=()
  # bash splits "--name=value" at the '=': the value is completed alone.
  local before=${COMP_WORDS[COMP_CWORD-1]}
  if [[ $cur == = ]]; then
    cur="" before=${COMP_WORDS[COMP_CWORD-1]}=
  elif [[ $before == = ]]; then
    before=${COMP_WORDS[COMP_CWORD-2]}=
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      [[ $word == -* ]] || command=$word
      continue
    fi
    if [[ -n $kind ]]; then kind=""; continue; fi  # an option's value
    if [[ $word == = ]]; then kind=value; continue; fi
    if [[ -z $ended && $word == -- ]]; then ended=1; continue; fi
    if [[ -z $ended && $word == -?* ]]; then
      kind=$(_b1_next_value "$command" "$word")
      [[ ${COMP_WORDS[i+1]} == = ]] && kind=""
      continue
    fi
    ((n == 0)) && archive=$(_b1_tilde "$word")
    n=$((n + 1))
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$_b1_commands" -- "$cur")
    fi
    return
  fi
  if [[ $before == --*= ]]; then
    _b1_offer "$(_b1_value "$command" "${before%=}")" "$cur" "$b1" "$archive"
    return
  fi
  if [[ -n $kind ]]; then
    _b1_offer "$kind" "$cur" "$b1" "$archive"
    return
  fi
  if [[ -z $ended && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_b1_options "$command")" -- "$cur")
    return
  fi
  _b1_offer "$(_b1_operand "$command" "$n")" "$cur" "$b1" "$archive"
}

complete -F _b1 b1
)bash";

}  // namespace

// LOGIC opens with a newline, which leaves a blank line after the generated functions, and ends
// with the complete command that registers _b1 once everything it calls is defined.
std::string bashCompletion() {
  return "# bash completion for b1. Made from b1's command table, as b1 --help is:\n"
         "# edit that, not this.\n\n" +
         tables() + LOGIC;
}

}  // namespace b1cli
