// b1 extract: file entries written below a folder, with every name checked
// before anything is written, or one after another to standard output.
// Each file is written under a temporary name and renamed into place once
// complete.
//
// Below a folder, the calling thread takes the entries in index order,
// checks their names, makes the folders, looks at what is at each target,
// and reports every entry. Workers (entry_workers.h) make the files under
// their temporary names, write their bytes and put them in place; the first
// file of each folder is made by the calling thread, so that a folder where
// none can be made is known before the entries after it are looked at. An
// entry whose path passes through a file still being written waits for it.
// So each entry finds on disk what it would find were the entries extracted
// one after another, and the same is printed for any number of workers
// (short of a disk that fills up: which file meets that depends on time).
// --stdout is written by one reader, in index order.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "entry_selection.h"
#include "entry_workers.h"
#include "files.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"
#include "staged_file.h"
#include "stream_plan.h"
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

// What became of an entry, as it is reported.
struct Outcome {
  std::string message;  // printed after the archive's name, when not empty
  bool ok = false;      // else the entry counts as failed
  bool listed = false;  // written: counted in the summary, listed with -v
};

// An entry on its way. The calling thread prepares it; when it is a file
// to write, its worker writes it, puts it in place and sets `outcome`.
// `file` is made by the worker, or ahead by the calling thread (then
// closed until the worker opens it again).
struct EntryJob {
  const ArchiveEntry *entry = nullptr;
  std::string target;
  std::unique_ptr<StagedFile> file;
  Outcome outcome;
};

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
  // Folders this run found or made, by sameFileKey: not looked at again,
  // as nothing the run does takes a folder away.
  std::set<std::string> foldersInPlace;
  // Folders in which the calling thread made a file (the first of each):
  // whether files can be made there is known before the entries after it.
  std::set<std::string> foldersTried;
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
    std::string key = sameFileKey(folder);
    if (job.foldersInPlace.count(key)) continue;
    NodeInfo info = nodeInfo(folder);
    switch (info.kind) {
      case NodeKind::Folder:
        job.foldersInPlace.insert(std::move(key));
        continue;
      case NodeKind::Missing: {
        SystemError error;
        if (makeFolder(folder, error) || nodeKind(folder) == NodeKind::Folder) {
          job.foldersInPlace.insert(std::move(key));
          continue;
        }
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

// Makes the entry's file under its temporary name; false with the
// entry's outcome said.
bool makeStagedFile(EntryJob &prepared, StagedFile &file, SystemError &error) {
  if (file.create(prepared.target, error)) return true;
  prepared.outcome.message = shownPath(prepared.entry->name) + ": cannot create a file in " +
                             folderOf(prepared.target) + ": " + error.text;
  return false;
}

// Everything but the bytes: the folders, the target and, for the first
// file of a folder, the file under its temporary name. True when a worker
// is to write the file; otherwise `prepared.outcome` says what became of
// the entry.
bool prepareFile(Extraction &job, const SafePath &safe, EntryJob &prepared) {
  Outcome &outcome = prepared.outcome;
  const std::string shown = shownPath(prepared.entry->name);
  std::string folder, refusal;
  if (!placeFolders(job, safe, safe.parts.size() - 1, folder, refusal)) {
    if (!refusal.empty()) outcome.message = shown + ": " + refusal;
    return false;
  }
  std::string target = joinPath(folder, safe.parts.back());
  NodeInfo there = nodeInfo(target);
  if (job.existing == Existing::Kept && isExistingFile(there)) {
    ++job.existingKept;
    outcome.ok = true;
    return false;
  }
  refusal = targetRefusal(target, there, job.existing);
  if (!refusal.empty()) {
    outcome.message = shown + ": " + refusal;
    return false;
  }
  prepared.target = std::move(target);
  if (!job.foldersTried.insert(sameFileKey(folder)).second) return true;
  // The first file of a folder is made here, so that a folder where no
  // file can be made (permission denied, read-only) is reported once and
  // the entries after it are only counted, as one after another would.
  auto file = std::make_unique<StagedFile>();
  SystemError error;
  if (!makeStagedFile(prepared, *file, error)) {
    if (concernsFolder(error)) {
      job.failedFolders[folder].shown = shownLevels(safe, safe.parts.size() - 1);
    }
    return false;
  }
  // No handle is held while the file waits for its worker.
  if (!file->close(error)) {
    outcome.message = shown + ": cannot write " + prepared.target + ": " + error.text;
    return false;
  }
  prepared.file = std::move(file);
  return true;
}

// A worker's part: the entry's bytes into its file, and the file in place.
void writeFile(ArchiveSession &session, EntryJob &prepared, Existing existing, Progress &progress) {
  const ArchiveEntry &entry = *prepared.entry;
  SystemError error;
  if (!prepared.file) {
    prepared.file = std::make_unique<StagedFile>();
    if (!makeStagedFile(prepared, *prepared.file, error)) return;
  }
  StagedFile &file = *prepared.file;
  std::string problem;
  if (!file.isOpen() && !file.reopen(error)) {
    problem = "cannot write " + prepared.target + ": " + error.text;
  } else {
    StagedOutput out;
    MeteredOutput meter;
    int32_t code =
        session.extract(entry.index, meterOutput(meter, stagedOutput(out, file), &progress));
    problem = writeProblem(entry, prepared.target, code, out, meter);
  }
  if (problem.empty() && !file.commit(existing == Existing::Replaced, error)) {
    problem = "cannot put the file in place as " + prepared.target + ": " + error.text;
  }
  if (problem.empty()) {
    prepared.outcome = {"", true, true};
    return;
  }
  file.discard();  // no half-written file left behind
  prepared.outcome.message = shownPath(entry.name) + ": " + problem;
}

// The calling thread's part of an entry. True when a worker is to write it.
bool prepareEntry(Extraction &job, const SafePath &safe, EntryJob &prepared) {
  const ArchiveEntry &entry = *prepared.entry;
  if (!safe.ok) {
    prepared.outcome.message = "refusing " + shownPath(entry.name) + ": " + safe.refusal;
    return false;
  }
  if (safe.escaped && job.escapedNames++ == 0) job.firstEscaped = shownPath(entry.name);
  if (!entry.folder) return prepareFile(job, safe, prepared);
  std::string folder, refusal;
  if (placeFolders(job, safe, safe.parts.size(), folder, refusal)) {
    prepared.outcome = {"", true, true};
  } else if (!refusal.empty()) {
    prepared.outcome.message = shownPath(entry.name) + ": " + refusal;
  }
  return false;
}

// The keys of the paths an entry's folders and target take on disk.
std::vector<std::string> pathKeys(const Extraction &job, const SafePath &safe) {
  std::vector<std::string> keys;
  std::string path = job.root;
  for (const std::string &part : safe.parts) {
    path = joinPath(path, part);
    keys.push_back(sameFileKey(path));
  }
  return keys;
}

// Files given to workers and not yet known to be in place, by the key of
// their target: a later entry whose path passes through one of them waits
// for it, since whether the file is there changes what the entry finds.
class FilesInFlight {
 public:
  void await(const std::vector<std::string> &keys, EntryWorkers &workers,
             const EntryWorkers::Report &report) {
    for (const std::string &key : keys) {
      auto found = byKey_.find(key);
      if (found == byKey_.end()) continue;
      workers.waitFor(found->second, report);
      byKey_.erase(found);
    }
  }
  void add(std::string key, size_t job) { byKey_[std::move(key)] = job; }

 private:
  std::map<std::string, size_t> byKey_;
};

// Extracts below the root folder: prepared and reported here, written by
// `jobs` workers.
void extractToFolder(Extraction &job, const Selection &selection, unsigned jobs) {
  const std::vector<const ArchiveEntry *> &entries = selection.entries;
  std::vector<EntryJob> prepared(entries.size());
  auto write = [&](ArchiveSession &session, size_t at) {
    writeFile(session, prepared[at], job.existing, job.progress);
  };
  auto report = [&](size_t at) {
    EntryJob &done = prepared[at];
    if (!done.outcome.message.empty()) job.report(done.outcome.message);
    if (done.outcome.listed) job.done(*done.entry);
    if (!done.outcome.ok) ++job.failures;
    done.file.reset();
  };
  EntryWorkers workers(job.session, job.archivePath,
                       planLanes(job.archivePath, job.session.entries(), entries, jobs),
                       entries.size(), write, job.progress);
  FilesInFlight inFlight;
  for (size_t at = 0; at < entries.size(); ++at) {
    prepared[at].entry = entries[at];
    SafePath safe = safeRelativePath(entries[at]->name);
    std::vector<std::string> keys = pathKeys(job, safe);
    inFlight.await(keys, workers, report);
    bool run = prepareEntry(job, safe, prepared[at]);
    if (run) inFlight.add(keys.back(), at);
    workers.release(at, run);
    workers.reportFinished(report);
    job.progress.tick();
  }
  workers.finish(report);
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

// --stdout: the entries in index order, until standard output fails.
void extractAllToStdout(Extraction &job, const Selection &selection) {
  bool stop = false;
  for (const ArchiveEntry *entry : selection.entries) {
    if (!extractToStdout(job, *entry, stop)) ++job.failures;
    if (stop) break;
  }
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
  unsigned jobs = 1;
  std::string jobsError;
  if (!jobsOption(parsed.value("--jobs"), jobs, jobsError)) return usageError("extract", jobsError);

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
  if (toStdout) {
    extractAllToStdout(job, selection);
  } else {
    extractToFolder(job, selection, jobs);
  }
  progress.clear();
  reportSkipped(job);
  reportEscaped(job);
  size_t unmatched = reportUnmatched(archivePath, selection);
  if (!parsed.has("--quiet")) printSummary(job, selection, toStdout, stopwatch.seconds());
  return job.failures || unmatched ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
