#include "messages.h"

#include <cstdio>

#include "b1reader.h"
#include "text_format.h"

#ifndef B1_VERSION
#define B1_VERSION "0.0.0"
#endif

namespace b1cli {

namespace {

std::string codeText(int32_t code) {
  switch (code) {
    case OVERR_NO_MEMORY:
      return "out of memory";
    case OVERR_BAD_INPUT:
      return "damaged data";
    case OVERR_GENERAL:
      return "the reader module failed";
    case OVERR_UNSUPPORTED:
      return "encrypted archives are not supported";
    case OVERR_NO_SUPPORT_LIBRARY:
      return "support library not found";
    case OVERR_NO_TEMP_STREAM:
      return "no temporary storage";
    case OVERR_BAD_ARGUMENT:
      return "the reader module refused a request of this tool";
    default:
      return "the reader module gave the unknown result " + std::to_string(code);
  }
}

const char OVERVIEW[] =
    "usage: b1 COMMAND [OPTIONS] ARCHIVE ...\n"
    "\n"
    "Reads B1 archives through the b1reader module beside this program.\n"
    "\n"
    "commands:\n"
    "  list     list the entries\n"
    "  extract  write entries to files\n"
    "  cat      write one entry to standard output\n"
    "  test     decode every entry and check its size\n"
    "  info     volumes, entries and sizes\n"
    "  create   make an archive from files and folders\n"
    "\n"
    "'b1 COMMAND --help' tells more; 'b1 --version' gives the version.\n"
    "Exit status: 0 all went well, 1 some entries failed, 2 bad command line\n"
    "or an archive that does not open.\n";

const char LIST_USAGE[] =
    "usage: b1 list [-l] [--json] [--root] ARCHIVE\n"
    "\n"
    "Prints one entry path a line, levels joined by '/'; folders end in '/'.\n"
    "Control characters in names are shown as \\xNN.\n"
    "\n"
    "  -l, --long  add kind and size columns and a total line\n"
    "  --json      print one JSON document:\n"
    "              {\"archive\": ..., \"volumes\": N, \"entries\": [{\"index\": I,\n"
    "              \"path\": \"a/b\", \"kind\": \"file\" or \"folder\", \"size\": N}, ...]}\n"
    "              A name that is not valid UTF-8 has each bad byte shown as\n"
    "              U+FFFD in \"path\" and carries \"path_bytes\": the exact bytes\n"
    "              of the path, in hexadecimal.\n"
    "  --root      open the archive with the \"root/\" entry above all others\n";

const char EXTRACT_USAGE[] =
    "usage: b1 extract [-C DIR] [--force] [-q] ARCHIVE [PATTERN...]\n"
    "\n"
    "Writes every file entry, or those whose path matches a PATTERN, below DIR\n"
    "(default: the current folder), creating folders from the paths.\n"
    "Patterns: * any run of characters ('/' too), ? one character, [a-z] sets,\n"
    "[!a-z] negated sets; a pattern that names a folder selects what is in it.\n"
    "\n"
    "An entry whose name is absolute, has a drive letter, an empty, '.' or '..'\n"
    "level, or would pass through a symbolic link, is refused with a message,\n"
    "and the others are still written.\n"
    "\n"
    "  -C DIR      extract below DIR (made when missing)\n"
    "  -f, --force overwrite existing files (they are removed first)\n"
    "  -q, --quiet no progress line\n";

const char CAT_USAGE[] =
    "usage: b1 cat ARCHIVE PATH\n"
    "\n"
    "Writes the bytes of the file entry PATH ('/' or '\\' between levels) to\n"
    "standard output.\n";

const char TEST_USAGE[] =
    "usage: b1 test [-q] ARCHIVE\n"
    "\n"
    "Decodes every file entry, discarding the bytes, and checks that each gives\n"
    "exactly its listed size. Prints the entries that fail and a summary line.\n"
    "\n"
    "  -q, --quiet no progress line\n";

const char INFO_USAGE[] =
    "usage: b1 info ARCHIVE\n"
    "\n"
    "Prints the number of volumes, entries, files and folders, and the total size.\n";

const char CREATE_USAGE[] =
    "usage: b1 create [OPTIONS] ARCHIVE FILE_OR_DIR...\n"
    "\n"
    "Makes an archive of the files and folders given (folders with everything in\n"
    "them, in name order). Paths are stored as given, relative, with '/' between\n"
    "levels: a leading '/' or drive is dropped, '..' is refused; a folder given\n"
    "as '.' stores its contents at the top.\n"
    "\n"
    "  -C DIR           take the paths given relative to DIR\n"
    "  --store          no compression\n"
    "  --solid          one LZMA stream for all files (default: one a file)\n"
    "  --block-size N   bytes a block (default 1M)\n"
    "  --volume-size N  split into volumes of at most N bytes, named\n"
    "                   STEM.part0001.b1, STEM.part0002.b1, ... (STEM: ARCHIVE\n"
    "                   less .b1 or .part0001.b1)\n"
    "  --dict-size N    LZMA dictionary size (default 4M)\n"
    "  -q, --quiet      print nothing when all went well\n"
    "Sizes take a K, M or G suffix (powers of 1024).\n";

}  // namespace

std::string openFailureText(const OpenFailure &failure) {
  if (!failure.furtherVolume.empty() &&
      (failure.code == OVERR_BAD_INPUT || failure.code == OVERR_UNSUPPORTED)) {
    if (!failure.furtherVolumeOpened) return "volume " + failure.furtherVolume + " is missing";
    if (failure.code == OVERR_UNSUPPORTED) {
      return "volume " + failure.furtherVolume + ": encrypted archives are not supported";
    }
    return "volume " + failure.furtherVolume + " is damaged or belongs to another archive";
  }
  if (failure.code == OVERR_BAD_INPUT) return "not a B1 archive or a damaged volume";
  return codeText(failure.code);
}

std::string extractFailureText(int32_t code) {
  return codeText(code);
}

void printError(const std::string &subject, const std::string &text) {
  if (subject.empty()) {
    std::fprintf(stderr, "b1: %s\n", terminalSafe(text).c_str());
  } else {
    std::fprintf(stderr, "b1: %s: %s\n", terminalSafe(subject).c_str(), terminalSafe(text).c_str());
  }
}

int usageError(const std::string &command, const std::string &text) {
  std::string name = command.empty() ? "b1" : "b1 " + command;
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), text.c_str(), name.c_str());
  return EXIT_USAGE;
}

std::string usageText(const std::string &command) {
  if (command.empty()) return OVERVIEW;
  if (command == "list") return LIST_USAGE;
  if (command == "extract") return EXTRACT_USAGE;
  if (command == "cat") return CAT_USAGE;
  if (command == "test") return TEST_USAGE;
  if (command == "info") return INFO_USAGE;
  if (command == "create") return CREATE_USAGE;
  return "";
}

std::string versionText() {
  return "b1 " B1_VERSION "\n";
}

}  // namespace b1cli
