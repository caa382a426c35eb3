/*
 * Lays out the command table as plain text pages. A text from the table is first cut into
 * paragraphs, each marked as prose or as a verbatim example, and then rendered: prose is wrapped
 * to the page, examples are only indented. The usage page and the overview are put together from
 * such pieces, while the paragraph, label and synopsis functions can be used on their own. Widths
 * are counted in bytes, so the texts are expected to be ASCII.
 */
#include "help_text.h"

#include <algorithm>

namespace b1cli {

namespace {

// Limits filled prose only; verbatim lines are not cut to it.
constexpr size_t PAGE_WIDTH = 79;
constexpr size_t OPTION_INDENT = 2;
constexpr size_t LABEL_WIDTH_MAX = 22;  // a longer label puts its help on the next line

// True only if every line starts with two spaces. An empty paragraph is not verbatim.
bool isVerbatim(const std::string &paragraph) {
  size_t start = 0;
  while (start < paragraph.size()) {
    if (paragraph.compare(start, 2, "  ") != 0) return false;
    size_t end = paragraph.find('\n', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return !paragraph.empty();
}

// Lines of a verbatim paragraph less their first two spaces.
std::string unindented(const std::string &paragraph) {
  // Relies on isVerbatim having accepted the paragraph: with a line shorter than two characters,
  // end - start - 2 would wrap around. Every line, the last too, gets a newline.
  std::string out;
  size_t start = 0;
  while (start < paragraph.size()) {
    size_t end = std::min(paragraph.find('\n', start), paragraph.size());
    out += paragraph.substr(start + 2, end - start - 2) + "\n";
    start = end + 1;
  }
  return out;
}

// The words of `text` in lines of at most `width` columns after `indent`
// spaces (a longer word gets a line of its own); the first line starts
// after `firstColumn` columns already used, with no indent of its own.
std::string filled(const std::string &text, size_t indent, size_t firstColumn, size_t width) {
  std::string out;
  size_t column = firstColumn;
  bool lineEmpty = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find_first_of(" \n", start), text.size());
    // False between two separators in a row, so runs of spaces collapse and a single newline
    // counts as a space.
    if (end > start) {
      size_t length = end - start;
      // The 1 is the space before the word. At column 75 with width 79, a word of 3 ends at 79 and
      // fits; one of 4 would reach 80 and moves down.
      if (!lineEmpty && column + 1 + length > width) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        lineEmpty = true;
      }
      if (!lineEmpty) {
        out += ' ';
        ++column;
      }
      out.append(text, start, length);
      column += length;
      lineEmpty = false;
    }
    start = end + 1;
  }
  return out + "\n";
}

// A text at `indent`: prose filled to the page, examples as they are,
// a blank line between paragraphs. The first line continues one already
// begun at `firstColumn`.
std::string renderText(const std::vector<Paragraph> &paragraphs, size_t indent,
                       size_t firstColumn) {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const Paragraph &paragraph = paragraphs[i];
    // The paragraph before ended with a newline, so this one makes the blank line.
    if (i > 0) {
      out += '\n';
      out.append(indent, ' ');
    }
    if (!paragraph.verbatim) {
      out += filled(paragraph.text, indent, i == 0 ? firstColumn : indent, PAGE_WIDTH);
      continue;
    }
    std::string lines = paragraph.text;
    // Indents every line but the first, which already stands at its column. The size test keeps
    // spaces from being added after the final newline.
    for (size_t at = lines.find('\n'); at != std::string::npos && at + 1 < lines.size();
         at = lines.find('\n', at + 1)) {
      lines.insert(at + 1, std::string(indent, ' '));
    }
    out += lines;
  }
  return out;
}

std::string optionsText(const CommandSpec &command) {
  std::vector<const OptionSpec *> options = optionsOf(command);
  size_t labelWidth = 0;
  for (const OptionSpec *option : options) {
    // The cap keeps one long label from pushing the help of all options to the right.
    labelWidth = std::max(labelWidth, std::min(optionLabel(*option).size(), LABEL_WIDTH_MAX));
  }
  // For create the widest label is "-x, --exclude PATTERN", 21 characters, so help starts at
  // column 2 + 21 + 2 = 25.
  const size_t helpColumn = OPTION_INDENT + labelWidth + 2;
  std::string out = "options:\n";
  for (const OptionSpec *option : options) {
    std::string label = optionLabel(*option);
    // Long names line up whether or not a short name stands before them.
    if (!option->shortName) label = "    " + label;
    out += std::string(OPTION_INDENT, ' ') + label;
    size_t column = OPTION_INDENT + label.size();
    // Fewer than two spaces would be left before the help, so it starts on the next line.
    if (column + 2 > helpColumn) {
      out += '\n';
      out.append(helpColumn, ' ');
    } else {
      out.append(helpColumn - column, ' ');
    }
    out += renderText(paragraphsOf(option->help), helpColumn, helpColumn);
  }
  return out;
}

}  // namespace

std::vector<Paragraph> paragraphsOf(const std::string &text) {
  std::vector<Paragraph> paragraphs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find("\n\n", start), text.size());
    std::string piece = text.substr(start, end - start);
    while (!piece.empty() && piece.back() == '\n') piece.pop_back();
    if (!piece.empty()) {
      bool verbatim = isVerbatim(piece);
      // A verbatim text ends with a newline and a prose text does not; filled adds it later.
      paragraphs.push_back({verbatim, verbatim ? unindented(piece) : piece});
    }
    start = end + 2;
  }
  return paragraphs;
}

// One text may give several paragraphs; their order is kept.
std::vector<Paragraph> paragraphsOf(std::span<const char *const> texts) {
  std::vector<Paragraph> paragraphs;
  for (const char *text : texts) {
    std::vector<Paragraph> more = paragraphsOf(std::string(text));
    paragraphs.insert(paragraphs.end(), more.begin(), more.end());
  }
  return paragraphs;
}

std::vector<const OptionSpec *> optionsOf(const CommandSpec &command) {
  std::vector<const OptionSpec *> options;
  // Has to iterate by reference, as the addresses outlive the loop. They point into the command's
  // own rows.
  for (const OptionSpec &option : command.options) options.push_back(&option);
  options.push_back(&HELP_OPTION);
  return options;
}

std::string optionLabel(const OptionSpec &option) {
  std::string label;
  if (option.shortName) label = std::string("-") + option.shortName + ", ";
  label += option.longName;
  if (option.valueName) label += std::string(" ") + option.valueName;
  return label;
}

// Gives "[-x PATTERN]..." for an option that repeats and "[--json]" for a flag without a short
// name.
std::string optionSynopsis(const OptionSpec &option) {
  std::string shown = optionShownName(option);
  if (option.valueName) shown += std::string(" ") + option.valueName;
  return "[" + shown + "]" + (option.repeats ? "..." : "");
}

std::string overviewText() {
  const ToolSpec &tool = toolSpec();
  std::string out = "usage: b1 COMMAND [OPTIONS] ARCHIVE ...\n\n";
  out += renderText(paragraphsOf(tool.description), 0, 0);
  out += "\ncommands:\n";
  size_t nameWidth = 0;
  for (const CommandSpec &command : commandSpecs()) {
    nameWidth = std::max(nameWidth, std::string(command.name).size());
  }
  for (const CommandSpec &command : commandSpecs()) {
    std::string name = command.name;
    // Pads to the longest name plus two: with "extract" at 7, "cat" is followed by 6 spaces.
    out += "  " + name + std::string(nameWidth + 2 - name.size(), ' ') + command.summary + "\n";
  }
  out += "\n'b1 COMMAND --help' tells more; 'b1 --version' gives the version.\n\n";
  out += filled(std::string("Exit status: ") + tool.exitStatus, 0, 0, PAGE_WIDTH);
  return out;
}

std::string usageText(const CommandSpec &command) {
  // "[OPTIONS]" is left out when a command has only --help, as with cat, though optionsText still
  // lists that one.
  std::string out = std::string("usage: b1 ") + command.name +
                    (command.options.empty() ? " " : " [OPTIONS] ") + command.operands + "\n\n";
  out += renderText(paragraphsOf(command.description), 0, 0);
  out += '\n';
  out += optionsText(command);
  if (command.notes) {
    out += '\n';
    out += renderText(paragraphsOf(command.notes), 0, 0);
  }
  return out;
}

}  // namespace b1cli
