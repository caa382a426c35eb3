#include "messages.h"

#include <cstdio>

#include "b1reader.h"
#include "console.h"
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
    "Names are shown as extract writes them: a name that is not UTF-8 has\n"
    "each byte outside UTF-8 as %XX and each '%' as %25. Control characters\n"
    "are shown as \\xNN. Any path printed here can be given to extract and cat.\n"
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
    "[!a-z] negated sets; a pattern that names a folder (with or without the\n"
    "'/' that list shows) selects what is in it.\n"
    "\n"
    "Each file is written under a temporary name in its folder and renamed\n"
    "into place once complete: a failed write, an interrupt or a damaged entry\n"
    "leaves no partial file. The archive holds no modes, owners or times:\n"
    "files are made as new files are (read and write as the umask allows),\n"
    "folders likewise, and both get the current time. A name that is not UTF-8\n"
    "is written with %XX for each byte outside UTF-8 and %25 for '%', the same\n"
    "on every system, and b1 says so.\n"
    "\n"
    "An entry whose name is absolute, has a drive letter, an empty, '.' or '..'\n"
    "level, a control character, or would pass through a symbolic link, is\n"
    "refused with a message, and the others are still written. A folder that\n"
    "cannot be made is reported once, with the count of entries below it.\n"
    "\n"
    "  -C DIR      extract below DIR (made when missing)\n"
    "  -f, --force overwrite existing files (replaced once the new one is complete)\n"
    "  -q, --quiet no progress line\n";

const char CAT_USAGE[] =
    "usage: b1 cat ARCHIVE PATH\n"
    "\n"
    "Writes the bytes of the file entry PATH ('/' or '\\' between levels, as\n"
    "list prints it) to standard output.\n";

const char TEST_USAGE[] =
    "usage: b1 test [-q] ARCHIVE\n"
    "\n"
    "Decodes every file entry, discarding the bytes, and checks that each gives\n"
    "exactly its listed size. Prints the entries that fail and a summary line.\n"
    "\n"
    "That is all the archive lets b1 check: the format carries no checksum of\n"
    "stored data or of names. A changed byte in a stored (uncompressed) block\n"
    "or in a name decodes to the stated size and goes unseen; damaged\n"
    "compressed data is usually, not always, caught. To know that the files are\n"
    "the ones you stored, compare them with the originals or with checksums\n"
    "kept apart from the archive.\n"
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
    "as '.' stores its contents at the top. An existing ARCHIVE is not\n"
    "overwritten without --force; the archive is written under temporary names\n"
    "and put in place once complete.\n"
    "\n"
    "What an archive holds: names, file bytes and folders, and nothing else.\n"
    "Not stored: modes (permissions), owners, times, extended attributes;\n"
    "hard links (each name is stored as a separate copy); symbolic links as\n"
    "links: a link is followed and what it points to is stored, files and\n"
    "folders alike, except a link back to a folder above it (a loop), which is\n"
    "skipped with a message. Names that extraction would refuse (a control\n"
    "character such as a newline or a tab, a backslash) are not stored, each\n"
    "with a message. A summary line tells what was followed, skipped or\n"
    "stored as copies.\n"
    "\n"
    "  -C DIR           take the paths given relative to DIR\n"
    "  --store          no compression\n"
    "  --solid          one LZMA stream for all files (default: one a file)\n"
    "  --block-size N   bytes a block (default 1M); with --volume-size, at most\n"
    "                   what fits in a volume\n"
    "  --volume-size N  split into volumes of at most N bytes, named\n"
    "                   STEM.part0001.b1, STEM.part0002.b1, ... (STEM: ARCHIVE\n"
    "                   less .b1 or .part0001.b1). A block is never split: one\n"
    "                   that cannot be cut to fit (an LZMA block that must run on,\n"
    "                   a large catalog) gets a larger volume, and b1 says so.\n"
    "                   Without it a volume still holds at most 2 GiB of blocks;\n"
    "                   a larger archive is split into volumes at that limit,\n"
    "                   named as above, and b1 says so.\n"
    "  --dict-size N    LZMA dictionary size (default 4M)\n"
    "  --no-follow      skip the symbolic links met in folders (those named on\n"
    "                   the command line are still followed)\n"
    "  -f, --force      overwrite an existing archive\n"
    "  -q, --quiet      print nothing when all went well\n"
    "Sizes take a K, M or G suffix (powers of 1024).\n";

}  // namespace

std::string openFailureText(const OpenFailure &failure) {
  if (!failure.furtherVolume.empty() &&
      (failure.code == OVERR_BAD_INPUT || failure.code == OVERR_UNSUPPORTED)) {
    if (failure.code == OVERR_UNSUPPORTED && failure.furtherVolumeOpened) {
      return "volume " + failure.furtherVolume + ": encrypted archives are not supported";
    }
    // The catalog lies in the last volume: without every volume up to it,
    // no entry can be listed.
    const char *why =
        failure.furtherVolumeOpened ? " is damaged or belongs to another archive" : " is missing";
    return "volume " + failure.furtherVolume + why +
           "; the archive's catalog is in its last volume, so every volume up to that one is "
           "needed to list or extract anything";
  }
  if (failure.code == OVERR_BAD_INPUT) return "not a B1 archive or a damaged volume";
  return codeText(failure.code);
}

std::string extractFailureText(int32_t code) {
  return codeText(code);
}

void printError(const std::string &subject, const std::string &text) {
  std::string line = "b1: ";
  if (!subject.empty()) line += terminalSafe(subject) + ": ";
  writeText(stderr, line + terminalSafe(text) + "\n");
}

int usageError(const std::string &command, const std::string &text) {
  std::string name = command.empty() ? "b1" : "b1 " + command;
  writeText(stderr, name + ": " + terminalSafe(text) + "\nTry '" + name + " --help'.\n");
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
