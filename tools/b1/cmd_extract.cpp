// b1 extract: file entries written below a folder, with every name checked
// before anything is written. Each file is written under a temporary name
// and renamed into place once complete.
#include <cstdint>
#include <cstdio>
#include <map>

#include "command_support.h"
#include "entry_paths.h"
#include "files.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"
#include "staged_file.h"

namespace b1cli {

namespace {

// A folder below which nothing can be written: reported once, and the
// entries below it counted.
struct FolderFailure {
  std::string shown;  // the folder as the entries show it
  uint64_t entriesSkipped = 0;
};

struct Extraction {
  ArchiveSession &session;
  std::string archivePath;
  std::string root;  // the extraction folder
  bool force = false;
  Progress *progress = nullptr;
  std::map<std::string, FolderFailure> failedFolders;  // by path on disk
  uint64_t escapedNames = 0;
  std::string firstEscaped;

  void report(const std::string &text) const {
    progress->clear();
    printError(archivePath, text);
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

// Why nothing should be written at `path`: a folder there, or (without
// --force) a file or link. With --force, the old file or link is replaced
// once the new one is complete, never followed.
std::string targetRefusal(const std::string &path, bool force) {
  NodeInfo info = nodeInfo(path);
  switch (info.kind) {
    case NodeKind::Missing:
      return "";
    case NodeKind::Folder:
      return path + " is a folder";
    case NodeKind::Unknown:
      return "cannot use " + path + ": " + info.error.text;
    default:
      return force ? "" : path + " exists (--force overwrites it)";
  }
}

// Why the written file is not the entry, or empty when it is.
std::string writeProblem(const ArchiveEntry &entry, const std::string &target, int32_t code,
                         const StagedOutput &out, const MeteredOutput &meter) {
  if (out.failed) return "cannot write " + target + ": " + out.error.text;
  if (code != 0) return extractFailureText(code);
  if (meter.failed()) return "cannot write " + target;
  if (meter.bytesWritten != entry.size) {
    return "damaged data: " + std::to_string(meter.bytesWritten) + " of " +
           std::to_string(entry.size) + " bytes found";
  }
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
  refusal = targetRefusal(target, job.force);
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
      job.session.extract(entry.index, meterOutput(meter, stagedOutput(out, file), job.progress));
  std::string problem = writeProblem(entry, target, code, out, meter);
  if (problem.empty() && !file.commit(job.force, error)) {
    problem = "cannot put the file in place as " + target + ": " + error.text;
  }
  if (problem.empty()) return true;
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
  if (placeFolders(job, safe, safe.parts.size(), folder, refusal)) return true;
  if (!refusal.empty()) job.report(shownPath(entry.name) + ": " + refusal);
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

// Patterns as `list` prints paths: '/' or '\' between levels, and a folder
// may end in '/'.
std::vector<std::string> patternsOf(const ParsedArgs &parsed) {
  std::vector<std::string> patterns(parsed.operands.begin() + 1, parsed.operands.end());
  for (std::string &pattern : patterns) pattern = pathAsTyped(pattern);
  return patterns;
}

}  // namespace

int runExtract(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {
      {"-C", "--directory", true}, {"-f", "--force", false}, {"-q", "--quiet", false}};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("extract", args, specs, 1, SIZE_MAX, parsed, status)) return status;
  const std::string &archivePath = parsed.operands[0];
  std::vector<std::string> patterns = patternsOf(parsed);
  const std::string *folder = parsed.value("-C");
  if (folder && folder->empty()) return usageError("extract", "-C needs a folder");

  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;

  std::vector<const ArchiveEntry *> chosen;
  std::vector<bool> patternUsed(patterns.size(), false);
  uint64_t totalBytes = 0;
  for (const ArchiveEntry &entry : session.entries()) {
    bool wanted = patterns.empty();
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (entryMatches(patterns[i], entry)) wanted = patternUsed[i] = true;
    }
    if (!wanted) continue;
    chosen.push_back(&entry);
    totalBytes += entry.size;
  }

  Extraction job{session, archivePath, folder ? *folder : ".", parsed.has("-f"), nullptr, {},
                 0,       {}};
  SystemError error;
  if (!makeFolderTree(job.root, error)) {
    printError(job.root, "cannot make the folder: " + error.text);
    return EXIT_USAGE;
  }
  Progress progress(progressWanted(parsed), totalBytes);
  job.progress = &progress;
  int failures = 0;
  for (const ArchiveEntry *entry : chosen) {
    if (!extractEntry(job, *entry)) ++failures;
  }
  progress.clear();
  reportSkipped(job);
  if (job.escapedNames > 0) {
    printError(archivePath, std::to_string(job.escapedNames) + " name" +
                                (job.escapedNames == 1 ? " is" : "s are") +
                                " not UTF-8: written with %XX for each byte outside UTF-8 and "
                                "%25 for '%' (first: " +
                                job.firstEscaped + ")");
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patternUsed[i]) continue;
    printError(archivePath, "no entry matches " + patterns[i]);
    ++failures;
  }
  return failures ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
