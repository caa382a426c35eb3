#include "man_page.h"

#include <cctype>
#include <cstdio>

#include "help_text.h"

namespace b1cli {

namespace {

// Code point of the UTF-8 sequence at text[i], moving i past it; a byte that
// does not start one is taken as itself.
unsigned codePointAt(const std::string &text, size_t &i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned lead = byte(i++);
  size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  unsigned point = lead & (0x3F >> more);
  for (; more > 0 && i < text.size() && (byte(i) & 0xC0) == 0x80; --more) {
    point = (point << 6) | (byte(i++) & 0x3F);
  }
  return point;
}

// Text safe for troff: backslashes and hyphens escaped (a hyphen in an
// option must stay a minus sign to be typed back), characters beyond ASCII
// named, and a line never starting with a control character.
std::string escaped(const std::string &text) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (static_cast<unsigned char>(c) >= 0x80) {
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", codePointAt(text, i));
      out += name;
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

std::string bold(const std::string &text) {
  return "\\fB" + escaped(text) + "\\fR";
}

std::string italic(const std::string &text) {
  return "\\fI" + escaped(text) + "\\fR";
}

// Operands as the usage line shows them, names in italics: "ARCHIVE
// [PATTERN...]".
std::string operandsMarkup(const std::string &operands) {
  std::string out, word;
  auto flush = [&] {
    if (!word.empty()) out += italic(word);
    word.clear();
  };
  for (char c : operands) {
    if (std::isupper(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
      continue;
    }
    flush();
    out += escaped(std::string(1, c));
  }
  flush();
  return out;
}

// Where paragraphs stand: in a section, or in an option's tagged paragraph.
enum class Place { Section, Option };

// Paragraphs: prose for troff to fill, examples kept as they are (in a
// section, indented a little; in an option, at its text's indent).
std::string paragraphsMarkup(const std::vector<Paragraph> &paragraphs, Place place) {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const Paragraph &paragraph = paragraphs[i];
    if (i > 0) out += place == Place::Section ? ".PP\n" : ".IP\n";
    if (paragraph.verbatim) {
      std::string lines = ".nf\n" + escaped(paragraph.text) + ".fi\n";
      out += place == Place::Section ? ".RS 4\n" + lines + ".RE\n" : lines;
    } else {
      out += escaped(paragraph.text) + "\n";
    }
  }
  return out;
}

// "-C DIR" in bold and italics.
std::string optionMarkup(const std::string &name, const char *valueName) {
  std::string out = bold(name);
  if (valueName) {
    out += ' ';
    out += italic(valueName);
  }
  return out;
}

std::string optionLabelMarkup(const OptionSpec &option) {
  std::string label;
  if (option.shortName) label = bold(std::string("-") + option.shortName) + ", ";
  return label + optionMarkup(option.longName, option.valueName);
}

std::string synopsisMarkup(const CommandSpec &command) {
  std::string out = ".SY \"b1 " + std::string(command.name) + "\"\n";
  for (const OptionSpec &option : command.options) {
    out += '[';
    out += optionMarkup(optionShownName(option), option.valueName);
    out += std::string("]") + (option.repeats ? "..." : "") + "\n";
  }
  return out + operandsMarkup(command.operands) + "\n.YS\n";
}

std::string commandMarkup(const CommandSpec &command) {
  std::string out = ".SS \"b1 " + std::string(command.name) + "\"\n";
  out += paragraphsMarkup(paragraphsOf(command.description), Place::Section);
  for (const OptionSpec *option : optionsOf(command)) {
    out += ".TP\n" + optionLabelMarkup(*option) + "\n";
    out += paragraphsMarkup(paragraphsOf(option->help), Place::Option);
  }
  if (command.notes) out += ".PP\n" + paragraphsMarkup(paragraphsOf(command.notes), Place::Section);
  return out;
}

}  // namespace

std::string manPage(const std::string &version) {
  const ToolSpec &tool = toolSpec();
  // No date: the same sources give the same page.
  std::string out = ".\\\" Made from b1's command table, as b1 --help is: edit that, not this.\n";
  out += ".nr HY 0\n";  // no hyphens added: the words are commands, options and paths
  out += ".TH B1 1 \"\" \"b1 " + escaped(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nb1 \\- " + escaped(tool.summary) + "\n";
  out += ".SH SYNOPSIS\n";
  for (const CommandSpec &command : commandSpecs()) out += synopsisMarkup(command);
  out += ".SY b1\n" + bold("--help") + " | " + bold("--version") + "\n.YS\n";
  out += ".SH DESCRIPTION\n" + paragraphsMarkup(paragraphsOf(tool.description), Place::Section);
  out += ".SH COMMANDS\n";
  for (const CommandSpec &command : commandSpecs()) out += commandMarkup(command);
  out += ".SH EXIT STATUS\n" + escaped(tool.exitStatus) + "\n";
  return out;
}

}  // namespace b1cli
