/*
 * Holds the command line of b1 as constant data, with a few lookups over it. Each command has its
 * own arrays of texts, options and conflicts, and a row of COMMANDS ties them together through
 * spans and pointers, so the arrays have to be defined above it and live as long as the program.
 * The functions at the end hand out references, spans and pointers into these same tables, which
 * callers can therefore keep without copying. The option for help stands apart from the rows, and
 * code that wants it has to add it.
 */
#include "command_specs.h"

#include <cstdio>
#include <cstdlib>

namespace b1cli {

namespace {

// ------------------------------------------------------ texts shared by commands

constexpr const char *PATTERNS =
    "A PATTERN is matched against the whole path as list prints it ('/' or '\\' between "
    "levels): * matches any run of characters ('/' too), ? one character, [a-z] one of a set, "
    "[!a-z] one not in it. A PATTERN that names a folder (with or without the '/' that list "
    "shows) selects everything in it. A PATTERN that matches nothing is reported, and the exit "
    "status is then 1.";

// Shared by the descriptions of list, extract and create, so a change of wording shows in the help
// of all three. It has to stay true both for entry paths read from an archive and for the paths
// that create is about to store.
constexpr const char *EXCLUDES =
    "-x PATTERN leaves out what it matches, and everything in a folder it matches. A PATTERN "
    "without '/' is matched against each level of a path, so that -x '*.o' or -x .git leave "
    "those out at any depth; one with '/' is matched against the whole path from the top.";

// Used by extract alone. The rows of test and create word their own -q, because it silences
// different things there: for test it is described as dropping the progress line only.
constexpr const char *QUIET_TEXT = "no progress line and no summary";
// Shared by extract and test, so it speaks of reading and must hold for a command that writes no
// files as well.
constexpr const char *JOBS_TEXT =
    "read with N workers, each with an open of its own (default: the number of cores). The "
    "entries of one LZMA stream all go to one worker, so an archive of one stream is read by "
    "one. What is written and printed is the same for every N.";
// Used by extract; create has its own text for -v, since it lists files and folders being stored.
constexpr const char *VERBOSE_TEXT = "list each entry as it is written, as list prints it";

// ----------------------------------------------------------------------- list

constexpr const char *LIST_DESCRIPTION[] = {
    "Prints one entry path a line, levels joined by '/'; folders end in '/'. With PATTERNs, "
    "only the entries that match one. Names are shown as extract writes them: a name that is "
    "not UTF-8 has each byte outside UTF-8 as %XX and each '%' as %25. Control characters are "
    "shown as \\xNN. Any path printed here can be given to extract and cat.",
    PATTERNS,
    EXCLUDES,
};

// The fields of a row are short name, long name, value name, repeats, completion and help. The
// help of --json holds three paragraphs parted by blank lines. Every line of the middle one starts
// with two spaces, which makes paragraphsOf keep its line breaks; a single line with less indent
// would turn the whole example into filled prose. A short name of 0 means that the option has only
// its long form.
constexpr OptionSpec LIST_OPTIONS[] = {
    {'l', "--long", nullptr, false, Completion::Nothing,
     "add kind and size columns and a total line"},
    {0, "--json", nullptr, false, Completion::Nothing,
     "print one JSON document, an entry a line:\n"
     "\n"
     "  {\"archive\":\"x.b1\",\"volumes\":1,\"entries\":[\n"
     "  {\"index\":0,\"path\":\"a\",\"kind\":\"folder\",\"size\":0},\n"
     "  {\"index\":1,\"path\":\"a/b\",\"kind\":\"file\",\"size\":6}]}\n"
     "\n"
     "A name that is not valid UTF-8 has each bad byte shown as U+FFFD in \"path\" and "
     "carries \"path_bytes\": the exact bytes of the path, in hexadecimal (and the archive's "
     "name \"archive_bytes\")."},
    {0, "--root", nullptr, false, Completion::Nothing,
     "open the archive with the \"root/\" entry above all others"},
    {'x', "--exclude", "PATTERN", true, Completion::Entry, "leave out the entries PATTERN matches"},
};

// Conflicts name options by their long names, dashes included, spelled as in the option rows. A
// pair is needed here because the two options ask for different forms of the same listing.
constexpr Conflict LIST_CONFLICTS[] = {{"--long", "--json"}};

// -------------------------------------------------------------------- extract

constexpr const char *EXTRACT_DESCRIPTION[] = {
    "Writes every file entry, or those whose path matches a PATTERN, below DIR (default: the "
    "current folder), creating folders from the paths.",
    PATTERNS,
    EXCLUDES,
    "Each file is written under a temporary name in its folder and renamed into place once "
    "complete: a failed write, an interrupt or a damaged entry leaves no partial file. An "
    "existing file is kept, and reported as an error, unless --force (replace it) or "
    "--skip-existing (keep it and go on without a word) is given.",
    "With --stdout, the bytes of the chosen file entries are written one after another, in "
    "archive order, to standard output, and nothing else is (as unzip -p does): messages, -v "
    "and the summary go to standard error. A damaged entry is reported and the others are "
    "still written. They are read by one worker, whatever -j says.",
    "The archive holds no modes, owners or times: files are made as new files are (read and "
    "write as the umask allows), folders likewise, and both get the current time. A name that "
    "is not UTF-8 is written with %XX for each byte outside UTF-8 and %25 for '%', the same on "
    "every system, and b1 says so.",
    "An entry whose name is absolute, has a drive letter, an empty, '.' or '..' level, a "
    "control character, or would pass through a symbolic link, is refused with a message, and "
    "the others are still written. A folder that cannot be made is reported once, with the "
    "count of entries below it.",
    "While it works, a progress line is drawn on standard error when that is a terminal. A "
    "summary line ends the run: files and bytes written, the time taken, and what was skipped "
    "or left out.",
};

// A value name is what marks an option as taking a value, even where there is nothing to complete:
// -j has "N" with Completion::Nothing, so the completion script knows that the word after -j is
// its value and not an operand. Only -x repeats, so each PATTERN given counts, while for -C and -j
// the last value stands.
constexpr OptionSpec EXTRACT_OPTIONS[] = {
    {'C', "--directory", "DIR", false, Completion::Folder, "extract below DIR (made when missing)"},
    {'f', "--force", nullptr, false, Completion::Nothing,
     "overwrite existing files (each replaced once the new one is complete)"},
    {'n', "--skip-existing", nullptr, false, Completion::Nothing,
     "keep existing files and skip their entries; the summary counts them"},
    {'O', "--stdout", nullptr, false, Completion::Nothing,
     "write the file entries' bytes to standard output, not to files"},
    {'x', "--exclude", "PATTERN", true, Completion::Entry, "leave out the entries PATTERN matches"},
    {'j', "--jobs", "N", false, Completion::Nothing, JOBS_TEXT},
    {'v', "--verbose", nullptr, false, Completion::Nothing, VERBOSE_TEXT},
    {'q', "--quiet", nullptr, false, Completion::Nothing, QUIET_TEXT},
};

// The first pair holds opposite answers to the same question, what to do with an existing file.
// The other three bar --stdout from the options that concern files on disk: where they go and what
// happens to those already there. Options left out of the list, such as -x, -v, -q and -j, can be
// combined with --stdout, and the description above says what becomes of them.
constexpr Conflict EXTRACT_CONFLICTS[] = {
    {"--force", "--skip-existing"},
    {"--stdout", "--directory"},
    {"--stdout", "--force"},
    {"--stdout", "--skip-existing"},
};

// ------------------------------------------------------------------------ cat

constexpr const char *CAT_DESCRIPTION[] = {
    "Writes the bytes of the file entry PATH ('/' or '\\' between levels, as list prints it) "
    "to standard output.",
};

// ----------------------------------------------------------------------- test

constexpr const char *TEST_DESCRIPTION[] = {
    "Decodes every file entry, discarding the bytes, and checks that each gives exactly its "
    "listed size. Prints the entries that fail and a summary line.",
    "That is all the archive lets b1 check: the format carries no checksum of stored data or of "
    "names. A changed byte in a stored (uncompressed) block or in a name decodes to the stated "
    "size and goes unseen; damaged compressed data is usually, not always, caught. To know that "
    "the files are the ones you stored, compare them with the originals or with checksums kept "
    "apart from the archive.",
};

// There is no -x here, and the row of test in COMMANDS allows one operand, so the command has no
// way to choose entries: it is described as decoding every file entry.
constexpr OptionSpec TEST_OPTIONS[] = {
    {'j', "--jobs", "N", false, Completion::Nothing, JOBS_TEXT},
    {'q', "--quiet", nullptr, false, Completion::Nothing, "no progress line"},
};

// ----------------------------------------------------------------------- info

constexpr const char *INFO_DESCRIPTION[] = {
    "Prints the number of volumes, entries, files and folders, and the total size.",
};

// --------------------------------------------------------------------- create

constexpr const char *CREATE_DESCRIPTION[] = {
    "Makes an archive of the files and folders given (folders with everything in them, in name "
    "order). Paths are stored as given, relative, with '/' between levels: a leading '/' or "
    "drive is dropped, '..' is refused; a folder given as '.' stores its contents at the top. "
    "An existing ARCHIVE is not overwritten without --force; the archive is written under "
    "temporary names and put in place once complete.",
    "What an archive holds: names, file bytes and folders, and nothing else. Not stored: modes "
    "(permissions), owners, times, extended attributes; hard links (each name is stored as a "
    "separate copy); symbolic links as links: a link is followed and what it points to is "
    "stored, files and folders alike, except a link back to a folder above it (a loop), which "
    "is skipped with a message. Names that extraction would refuse (a control character such as "
    "a newline or a tab, a backslash) are not stored, each with a message.",
    EXCLUDES,
    "While it works, a progress line is drawn on standard error when that is a terminal. A "
    "summary line ends the run: files, folders and bytes stored, the volumes, the time taken; "
    "and a line tells what was followed, skipped, left out or stored as copies.",
};

// Unlike in list and extract, -x completes nothing here: its patterns are matched against paths
// about to be stored, and there is no finished archive to read them from. The suffixes in the
// defaults are powers of 1024, as the notes of the create row say, so 1M is 1048576 bytes and 4M
// is 4194304. The texts of --block-size and --volume-size refer to each other and should be
// changed together.
constexpr OptionSpec CREATE_OPTIONS[] = {
    {'C', "--directory", "DIR", false, Completion::Folder, "take the paths given relative to DIR"},
    {0, "--store", nullptr, false, Completion::Nothing, "no compression"},
    {0, "--solid", nullptr, false, Completion::Nothing,
     "one LZMA stream for all files (default: one a file)"},
    {0, "--block-size", "N", false, Completion::Nothing,
     "bytes a block (default 1M); with --volume-size, at most what fits in a volume"},
    {0, "--volume-size", "N", false, Completion::Nothing,
     "split into volumes of at most N bytes, named STEM.part0001.b1, STEM.part0002.b1, ... "
     "(STEM: ARCHIVE less .b1 or .part0001.b1). A block is never split: one that cannot be cut "
     "to fit (an LZMA block that must run on, a large catalog) gets a larger volume, and b1 "
     "says so. Without it a volume still holds at most 2 GiB of blocks; a larger archive is "
     "split into volumes at that limit, named as above, and b1 says so."},
    {0, "--dict-size", "N", false, Completion::Nothing, "LZMA dictionary size (default 4M)"},
    {0, "--no-follow", nullptr, false, Completion::Nothing,
     "skip the symbolic links met in folders (those named on the command line are still "
     "followed)"},
    {'f', "--force", nullptr, false, Completion::Nothing, "overwrite an existing archive"},
    {'x', "--exclude", "PATTERN", true, Completion::Nothing,
     "leave out the files and folders whose stored path PATTERN matches"},
    {'v', "--verbose", nullptr, false, Completion::Nothing,
     "list each file and folder as it is stored, as list prints it"},
    {'q', "--quiet", nullptr, false, Completion::Nothing,
     "no progress line and no summary: nothing printed when all went well"},
};

// --solid asks for one LZMA stream and --store for no compression, so they cannot both hold.
constexpr Conflict CREATE_CONFLICTS[] = {{"--solid", "--store"}};

// ------------------------------------------------------------------ the table

constexpr CommandSpec COMMANDS[] = {
    {"list", "list the entries", "ARCHIVE [PATTERN...]", 1, SIZE_MAX, "", Completion::Archive,
     Completion::Entry, LIST_DESCRIPTION, LIST_OPTIONS, LIST_CONFLICTS, nullptr},
    {"extract", "write entries to files", "ARCHIVE [PATTERN...]", 1, SIZE_MAX, "",
     Completion::Archive, Completion::Entry, EXTRACT_DESCRIPTION, EXTRACT_OPTIONS,
     EXTRACT_CONFLICTS, nullptr},
    {"cat",
     "write one entry to standard output",
     "ARCHIVE PATH",
     2,
     2,
     "no entry path given",
     Completion::Archive,
     Completion::Entry,
     CAT_DESCRIPTION,
     {},
     {},
     nullptr},
    {"test",
     "decode every entry and check its size",
     "ARCHIVE",
     1,
     1,
     "",
     Completion::Archive,
     Completion::Nothing,
     TEST_DESCRIPTION,
     TEST_OPTIONS,
     {},
     nullptr},
    {"info",
     "volumes, entries and sizes",
     "ARCHIVE",
     1,
     1,
     "",
     Completion::Archive,
     Completion::Nothing,
     INFO_DESCRIPTION,
     {},
     {},
     nullptr},
    {"create", "make an archive from files and folders", "ARCHIVE FILE_OR_DIR...", 2, SIZE_MAX,
     "no files or folders given", Completion::Archive, Completion::Path, CREATE_DESCRIPTION,
     CREATE_OPTIONS, CREATE_CONFLICTS, "Sizes take a K, M or G suffix (powers of 1024)."},
};

// Each element is a text of its own and becomes at least one paragraph. The commas between
// elements matter: adjacent string literals are joined by the compiler, so dropping one would
// silently merge two paragraphs into one.
constexpr const char *TOOL_DESCRIPTION[] = {
    "b1 lists, extracts, tests and creates B1 archives. It reads archives only through the "
    "b1reader module and its support library, which it loads from beside the program or from "
    "the lib folder next to its bin folder, as a host would.",
    "A multi-volume archive is opened from its first volume (STEM.part0001.b1); the module "
    "finds the others by name.",
    "Options may come before, between or after the operands. Short options may be combined "
    "(-qv; -Cdir and -C dir alike), a long option's value given as --name=value or --name "
    "value, and '--' ends the options, so that a name starting with '-' can follow.",
};

// The fields are the summary, the description and the exit status. overviewText puts "Exit status:
// " before the last one, so that text starts straight with the first number.
constexpr ToolSpec TOOL = {
    "list, extract, test and create B1 archives",
    TOOL_DESCRIPTION,
    "0 all went well, 1 some entries failed, 2 bad command line or an archive that does not "
    "open.",
};

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern. There has to be a
// single object, as optionsOf puts its address into the lists it returns. No command repeats it in
// its own rows; doing so would show --help twice.
const OptionSpec HELP_OPTION = {
    'h', "--help", nullptr, false, Completion::Nothing, "print this help"};

// The reference is to a constant with static storage, so it stays valid for the whole run.
const ToolSpec &toolSpec() {
  return TOOL;
}

// The span takes its length from the array, so a new row is picked up with no count to update. The
// order of the rows is the order in which overviewText lists the commands and in which the
// completion script names them.
std::span<const CommandSpec> commandSpecs() {
  return COMMANDS;
}

// The comparison is exact: "li" or "List" does not find list. "help" gives null too, since it has
// no row, and has to be handled by the caller. The pointer leads into COMMANDS and is not to be
// freed.
const CommandSpec *findCommand(const std::string &name) {
  for (const CommandSpec &command : COMMANDS) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The name includes its dashes: "--json" is found, "json" is not. Only the command's own rows are
// searched, so asking for "--help" ends the program as well. Comparing a std::string with a C
// string compares the text, not the addresses.
const OptionSpec &optionNamed(const CommandSpec &command, const std::string &longName) {
  for (const OptionSpec &option : command.options) {
    if (longName == option.longName) return option;
  }
  // Reached only when no row matched. The message names both the command and the option so that
  // the wrong call can be found; abort does not return, which is why no return follows.
  std::fprintf(stderr, "b1: internal error: %s has no option %s\n", command.name, longName.c_str());
  std::abort();
}

std::string optionShownName(const OptionSpec &option) {
  // The std::string is needed: a plain literal plus a char would move the pointer instead of
  // joining text. For 'l' the result is "-l"; with a short name of 0 the long name is returned.
  if (option.shortName) return std::string("-") + option.shortName;
  return option.longName;
}

}  // namespace b1cli
