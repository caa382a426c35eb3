// b1 extract: file entries written below a folder, with every name checked
// before anything is written, or one after another to standard output.
// Each file is written under a temporary name and renamed into place once
// complete.
#include <cstdint>
#include <cstdio>
#include <map>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "entry_selection.h"
#include "files.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"
#include "staged_file.h"
#include "text_format.h"

namespace b1cli {

namespace {

// A folder below which nothing can be written: reported once, and the
// entries below it counted.
struct FolderFailure {
  std::string shown;  // the folder as the entries show it
  uint64_t entriesSkipped = 0;
};

// What an existing file at an entry's place gets.
enum class Existing { Refused, Replaced, Kept };

struct Extraction {
  Extraction(ArchiveSession &session_, std::string archivePath_, std::string root_,
             Existing existing_, bool verbose_, std::FILE *messages_, Progress &progress_)
      : session(session_),
        archivePath(std::move(archivePath_)),
        root(std::move(root_)),
        existing(existing_),
        verbose(verbose_),
        messages(messages_),
        progress(progress_) {}

  ArchiveSession &session;
  std::string archivePath;
  std::string root;  // the extraction folder
  Existing existing;
  bool verbose;
  std::FILE *messages;  // -v and the summary: stderr when the data goes to stdout
  Progress &progress;
  std::map<std::string, FolderFailure> failedFolders;  // by path on disk
  uint64_t escapedNames = 0;
  std::string firstEscaped;
  // For the summary.
  uint64_t filesWritten = 0;
  uint64_t bytesWritten = 0;
  uint64_t existingKept = 0;
  uint64_t failures = 0;

  void report(const std::string &text) {
    progress.clear();
    printError(archivePath, text);
  }
  // An entry written: counted for the summary, and listed with -v.
  void done(const ArchiveEntry &entry) {
    if (!entry.folder) {
      ++filesWritten;
      bytesWritten += entry.size;
    }
    if (!verbose) return;
    progress.clear();
    writeText(messages, listedPath(entry.name, entry.folder) + "\n");
  }
};

// A path to a folder that the entry shows as its first `count` levels.
std::string shownLevels(const SafePath &safe, size_t count) {
  std::string shown;
  for (size_t i = 0; i < count; ++i) shown += safe.parts[i] + "/";
  return shown;
}

// Makes the first `count` levels below the root, one at a time, refusing a
// link or a non-folder in the way, so nothing is placed through a link.
// A folder that cannot be made is remembered, and later entries below it
// are only counted. False when the entry cannot be written; `refusal` is
// then empty when the reason was reported before.
bool placeFolders(Extraction &job, const SafePath &safe, size_t count, std::string &folder,
                  std::string &refusal) {
  folder = job.root;
  for (size_t i = 0; i <= count; ++i) {
    if (i > 0) folder = joinPath(folder, safe.parts[i - 1]);
    auto failed = job.failedFolders.find(folder);
    if (failed != job.failedFolders.end()) {
      ++failed->second.entriesSkipped;
      refusal.clear();
      return false;
    }
    if (i == 0) continue;
    NodeInfo info = nodeInfo(folder);
    switch (info.kind) {
      case NodeKind::Folder:
        continue;
      case NodeKind::Missing: {
        SystemError error;
        if (makeFolder(folder, error) || nodeKind(folder) == NodeKind::Folder) continue;
        refusal = "cannot make the folder " + folder + ": " + error.text;
        break;
      }
      case NodeKind::Link:
        refusal = folder + " is a symbolic link, which is not followed";
        break;
      case NodeKind::Unknown:
        refusal = "cannot use the folder " + folder + ": " + info.error.text;
        break;
      default:
        refusal = folder + " is in the way: it is not a folder";
        break;
    }
    job.failedFolders[folder].shown = shownLevels(safe, i);
    return false;
  }
  return true;
}

// Why nothing should be written at `path`, given what is there: a folder,
// or (unless it is to be replaced) a file or link. A replaced file or link
// is replaced once the new one is complete, never followed.
std::string targetRefusal(const std::string &path, const NodeInfo &info, Existing existing) {
  switch (info.kind) {
    case NodeKind::Missing:
      return "";
    case NodeKind::Folder:
      return path + " is a folder";
    case NodeKind::Unknown:
      return "cannot use " + path + ": " + info.error.text;
    default:
      return existing == Existing::Replaced
                 ? ""
                 : path + " exists (--force overwrites it, --skip-existing keeps it)";
  }
}

bool isExistingFile(const NodeInfo &info) {
  return info.kind == NodeKind::File || info.kind == NodeKind::Link || info.kind == NodeKind::Other;
}

// Why the written file is not the entry, or empty when it is.
std::string writeProblem(const ArchiveEntry &entry, const std::string &target, int32_t code,
                         const StagedOutput &out, const MeteredOutput &meter) {
  if (out.failed) return "cannot write " + target + ": " + out.error.text;
  if (code != 0) return extractFailureText(code);
  if (meter.failed()) return "cannot write " + target;
  if (meter.bytesWritten != entry.size) return sizeMismatchText(meter.bytesWritten, entry.size);
  return "";
}

bool extractFile(Extraction &job, const ArchiveEntry &entry, const SafePath &safe) {
  const std::string shown = shownPath(entry.name);
  std::string folder, refusal;
  if (!placeFolders(job, safe, safe.parts.size() - 1, folder, refusal)) {
    if (!refusal.empty()) job.report(shown + ": " + refusal);
    return false;
  }
  std::string target = joinPath(folder, safe.parts.back());
  NodeInfo there = nodeInfo(target);
  if (job.existing == Existing::Kept && isExistingFile(there)) {
    ++job.existingKept;
    return true;
  }
  refusal = targetRefusal(target, there, job.existing);
  if (!refusal.empty()) {
    job.report(shown + ": " + refusal);
    return false;
  }
  StagedFile file;
  SystemError error;
  if (!file.create(target, error)) {
    job.report(shown + ": cannot create a file in " + folderOf(target) + ": " + error.text);
    if (concernsFolder(error)) {
      job.failedFolders[folder].shown = shownLevels(safe, safe.parts.size() - 1);
    }
    return false;
  }
  StagedOutput out;
  MeteredOutput meter;
  int32_t code =
      job.session.extract(entry.index, meterOutput(meter, stagedOutput(out, file), &job.progress));
  std::string problem = writeProblem(entry, target, code, out, meter);
  if (problem.empty() && !file.commit(job.existing == Existing::Replaced, error)) {
    problem = "cannot put the file in place as " + target + ": " + error.text;
  }
  if (problem.empty()) {
    job.done(entry);
    return true;
  }
  file.discard();  // no half-written file left behind
  job.report(shown + ": " + problem);
  return false;
}

bool extractEntry(Extraction &job, const ArchiveEntry &entry) {
  SafePath safe = safeRelativePath(entry.name);
  if (!safe.ok) {
    job.report("refusing " + shownPath(entry.name) + ": " + safe.refusal);
    return false;
  }
  if (safe.escaped && job.escapedNames++ == 0) job.firstEscaped = shownPath(entry.name);
  if (!entry.folder) return extractFile(job, entry, safe);
  std::string folder, refusal;
  if (placeFolders(job, safe, safe.parts.size(), folder, refusal)) {
    job.done(entry);
    return true;
  }
  if (!refusal.empty()) job.report(shownPath(entry.name) + ": " + refusal);
  return false;
}

// --stdout: the entry's bytes after those before it. False when it failed;
// `stop` when standard output itself failed, so that nothing more can go.
bool extractToStdout(Extraction &job, const ArchiveEntry &entry, bool &stop) {
  if (entry.folder) return true;
  std::string problem = writeEntryToStdout(job.session, entry, &job.progress, stop);
  if (problem.empty()) {
    job.done(entry);
    return true;
  }
  job.report(shownPath(entry.name) + ": " + problem);
  return false;
}

// The entries below each folder that could not be made, once per folder.
void reportSkipped(const Extraction &job) {
  for (const auto &[path, failure] : job.failedFolders) {
    if (failure.entriesSkipped == 0) continue;
    printError(job.archivePath, failure.shown + ": " + std::to_string(failure.entriesSkipped) +
                                    " more entr" + (failure.entriesSkipped == 1 ? "y" : "ies") +
                                    " below it not written, for the same reason");
  }
}

// The note on names written with %XX, when there were any.
void reportEscaped(const Extraction &job) {
  if (job.escapedNames == 0) return;
  printError(job.archivePath, std::to_string(job.escapedNames) + " name" +
                                  (job.escapedNames == 1 ? " is" : "s are") +
                                  " not UTF-8: written with %XX for each byte outside UTF-8 and "
                                  "%25 for '%' (first: " +
                                  job.firstEscaped + ")");
}

void printSummary(const Extraction &job, const Selection &selection, bool toStdout,
                  double seconds) {
  std::string line = job.archivePath + ": " + counted(job.filesWritten, "file", "files") + ", " +
                     std::to_string(job.bytesWritten) + " bytes " +
                     (toStdout ? "written to standard output" : "extracted") + " in " +
                     durationText(seconds);
  if (job.existingKept) {
    line += "; " + counted(job.existingKept, "existing file", "existing files") +
            " kept (--skip-existing)";
  }
  if (selection.excluded) {
    line += "; " + counted(selection.excluded, "entry", "entries") + " left out (--exclude)";
  }
  if (job.failures) line += "; " + counted(job.failures, "entry", "entries") + " failed";
  writeText(job.messages, terminalSafe(line) + "\n");
}

Existing existingChoice(const ParsedArgs &parsed) {
  if (parsed.has("--force")) return Existing::Replaced;
  if (parsed.has("--skip-existing")) return Existing::Kept;
  return Existing::Refused;
}

}  // namespace

int runExtract(const ParsedArgs &parsed) {
  Stopwatch stopwatch;
  const std::string &archivePath = parsed.operands[0];
  const std::string *folder = parsed.value("--directory");
  if (folder && folder->empty()) return usageError("extract", "-C needs a folder");
  const bool toStdout = parsed.has("--stdout");

  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;
  Selection selection = selectEntries(
      session.entries(),
      typedPatterns(std::vector<std::string>(parsed.operands.begin() + 1, parsed.operands.end())),
      typedPatterns(parsed.values("--exclude")));
  uint64_t totalBytes = 0;
  for (const ArchiveEntry *entry : selection.entries) totalBytes += entry->size;

  std::string root = folder ? *folder : ".";
  SystemError error;
  if (!toStdout && !makeFolderTree(root, error)) {
    printError(root, "cannot make the folder: " + error.text);
    return EXIT_USAGE;
  }
  Progress progress(progressWanted(parsed), totalBytes);
  Extraction job(session, archivePath, root, existingChoice(parsed), parsed.has("--verbose"),
                 toStdout ? stderr : stdout, progress);
  bool stop = false;
  for (const ArchiveEntry *entry : selection.entries) {
    bool ok = toStdout ? extractToStdout(job, *entry, stop) : extractEntry(job, *entry);
    if (!ok) ++job.failures;
    if (stop) break;
  }
  progress.clear();
  reportSkipped(job);
  reportEscaped(job);
  size_t unmatched = reportUnmatched(archivePath, selection);
  if (!parsed.has("--quiet")) printSummary(job, selection, toStdout, stopwatch.seconds());
  return job.failures || unmatched ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
