// b1 extract: file entries written below a folder, with every name checked
// before anything is written.
#include <cstdint>
#include <cstdio>

#include "command_support.h"
#include "entry_paths.h"
#include "files.h"
#include "glob.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"

namespace b1cli {

namespace {

struct Extraction {
  ArchiveSession &session;
  std::string archivePath;
  std::string root;  // the extraction folder
  bool force = false;
  Progress *progress = nullptr;

  void report(const std::string &text) const {
    progress->clear();
    printError(archivePath, text);
  }
};

// Makes the first `count` levels below the root, one at a time, refusing a
// link or a non-folder in the way, so nothing is placed through a link.
bool placeFolders(const std::string &root, const std::vector<std::string> &parts, size_t count,
                  std::string &folder, std::string &refusal) {
  folder = root;
  for (size_t i = 0; i < count; ++i) {
    folder = joinPath(folder, parts[i]);
    switch (nodeKind(folder)) {
      case NodeKind::Folder:
        break;
      case NodeKind::Missing: {
        std::string error;
        if (!makeFolder(folder, error) && nodeKind(folder) != NodeKind::Folder) {
          refusal = "cannot make the folder " + folder + ": " + error;
          return false;
        }
        break;
      }
      case NodeKind::Link:
        refusal = folder + " is a symbolic link, which is not followed";
        return false;
      default:
        refusal = folder + " is in the way: it is not a folder";
        return false;
    }
  }
  return true;
}

// Clears the way for a new file at `path`: nothing there, or (with
// --force) an old file or link removed, never followed.
bool clearTarget(const std::string &path, bool force, std::string &refusal) {
  NodeKind kind = nodeKind(path);
  if (kind == NodeKind::Missing) return true;
  if (kind == NodeKind::Folder) {
    refusal = path + " is a folder";
    return false;
  }
  if (!force) {
    refusal = path + " exists (--force overwrites it)";
    return false;
  }
  std::string error;
  if (removeFile(path, error)) return true;
  refusal = "cannot remove the old " + path + ": " + error;
  return false;
}

// Why the written file is not the entry, or empty when it is.
std::string writeProblem(const ArchiveEntry &entry, const std::string &target, int32_t code,
                         const MeteredOutput &meter) {
  if (meter.openFailed) return "cannot create " + target + ": " + meter.openError;
  if (code != 0) return extractFailureText(code);
  if (meter.writeFailed || meter.closeFailed) return "cannot write " + target;
  if (meter.bytesWritten != entry.size) {
    return "damaged data: " + std::to_string(meter.bytesWritten) + " of " +
           std::to_string(entry.size) + " bytes found";
  }
  return "";
}

bool extractFile(const Extraction &job, const ArchiveEntry &entry, const SafePath &safe) {
  std::string folder, refusal;
  if (!placeFolders(job.root, safe.parts, safe.parts.size() - 1, folder, refusal) ||
      !clearTarget(joinPath(folder, safe.parts.back()), job.force, refusal)) {
    job.report(displayPath(entry.name) + ": " + refusal);
    return false;
  }
  std::string target = joinPath(folder, safe.parts.back());
  InputStream *file = b1host::newOutputFileStream(target);
  b1host::pinStream(file);
  MeteredOutput meter;
  int32_t code = job.session.extract(entry.index, meterOutput(meter, file, job.progress));
  b1host::destroyStream(file);
  std::string problem = writeProblem(entry, target, code, meter);
  if (problem.empty()) return true;
  std::string ignored;
  if (!meter.openFailed) removeFile(target, ignored);  // no half-written file left behind
  job.report(displayPath(entry.name) + ": " + problem);
  return false;
}

bool extractEntry(const Extraction &job, const ArchiveEntry &entry) {
  SafePath safe = safeRelativePath(entry.name);
  if (!safe.ok) {
    job.report("refusing " + displayPath(entry.name) + ": " + safe.refusal);
    return false;
  }
  if (!entry.folder) return extractFile(job, entry, safe);
  std::string folder, refusal;
  if (placeFolders(job.root, safe.parts, safe.parts.size(), folder, refusal)) return true;
  job.report(displayPath(entry.name) + ": " + refusal);
  return false;
}

std::vector<std::string> patternsOf(const ParsedArgs &parsed) {
  std::vector<std::string> patterns(parsed.operands.begin() + 1, parsed.operands.end());
  for (std::string &pattern : patterns) pattern = displayPath(pattern);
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
    std::string shown = displayPath(entry.name);
    bool wanted = patterns.empty();
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (pathMatches(patterns[i], shown)) wanted = patternUsed[i] = true;
    }
    if (!wanted) continue;
    chosen.push_back(&entry);
    totalBytes += entry.size;
  }

  Extraction job{session, archivePath, folder ? *folder : ".", parsed.has("-f"), nullptr};
  std::string error;
  if (!makeFolderTree(job.root, error)) {
    printError(job.root, "cannot make the folder: " + error);
    return EXIT_USAGE;
  }
  Progress progress(progressWanted(parsed), totalBytes);
  job.progress = &progress;
  int failures = 0;
  for (const ArchiveEntry *entry : chosen) {
    if (!extractEntry(job, *entry)) ++failures;
  }
  progress.clear();
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patternUsed[i]) continue;
    printError(archivePath, "no entry matches " + patterns[i]);
    ++failures;
  }
  return failures ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
