/*
 * Loads the module that sits beside the test binary, drives it through its interface table and
 * reports what the host still holds afterwards. openArchive registers the volume bytes with the
 * host, then hands a memory stream of the first one to openInput, which records the context it
 * gets back. Listing and extraction work on such a context and return plain copies. The destructor
 * closes the recorded contexts before it frees the input streams they read from.
 */
#include "module_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace b1test {

namespace {

b1host::HostConfig configBesideExecutable() {
  b1host::HostConfig config;
  config.libraryFolder = b1host::executableFolder();
  return config;
}

// stem and number of "stem.partN.b1"; false for any other name.
bool splitVolumeName(const std::string &path, std::string *stem, int32_t *number) {
  const std::string tail = ".b1";
  // The length test comes first because the unsigned subtraction would wrap for a name shorter
  // than ".b1".
  if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string base = path.substr(0, path.size() - tail.size());
  // Searching from the end leaves an earlier ".part" in the stem: "a.part1.part0002.b1" gives stem
  // "a.part1" and number 2.
  size_t dot = base.rfind(".part");
  if (dot == std::string::npos) return false;
  std::string digits = base.substr(dot + 5);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *stem = base.substr(0, dot);
  *number = std::atoi(digits.c_str());
  return true;
}

}  // namespace

std::string volumeFileName(const std::string &stem, int32_t number) {
  char digits[16];
  // Four digits is a minimum width: 7 gives "0007", 12345 stays "12345". Sixteen bytes hold any
  // int32_t with sign and terminator.
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(number));
  return stem + ".part" + digits + ".b1";
}

ModuleFixture::ModuleFixture() : host(configBesideExecutable()) {
  module.load(b1host::executableFolder() + "/" + b1host::moduleFileName());
}

// The loop ends because closeArchive takes the context out of open_ even when the module is not
// loaded.
ModuleFixture::~ModuleFixture() {
  while (!open_.empty()) closeArchive(open_.back());
  for (InputStream *input : inputs_) b1host::destroyStream(input);
}

OpenedArchive ModuleFixture::openArchive(const std::vector<std::string> &volumes,
                                         const std::string &filePath, uint32_t flags) {
  host.setFilePath(filePath);
  std::string stem;
  int32_t first = 0;
  bool named = splitVolumeName(filePath, &stem, &first);
  for (size_t k = 0; k < volumes.size(); ++k) {
    if (named) {
      host.addMemoryFile(volumeFileName(stem, first + static_cast<int32_t>(k)), volumes[k]);
    } else if (k == 0) {
      // Keeps the map non-empty: openStream then never reaches the file system.
      host.addMemoryFile(filePath.empty() ? "<input>" : filePath, volumes[k]);
    }
  }
  InputStream *input = b1host::newMemoryStream(volumes.empty() ? std::string() : volumes[0]);
  b1host::pinStream(input);
  // Recorded before the open, so the destructor frees the stream even if openContainer fails.
  inputs_.push_back(input);
  OpenedArchive opened = openInput(input, flags);
  return opened;
}

OpenedArchive ModuleFixture::openInput(InputStream *input, uint32_t flags) {
  OpenedArchive opened;
  opened.input = input;
  // Without a loaded module the caller gets a null context and the default error -1.
  if (!ready()) return opened;
  opened.context = api().openContainer(input, host.context(), flags, 0, 0, &opened.error);
  if (opened.context) open_.push_back(opened.context);
  return opened;
}

void ModuleFixture::closeArchive(ReaderContext *context) {
  auto found = std::find(open_.begin(), open_.end(), context);
  // Dropped from the list so that the destructor does not close it a second time.
  if (found != open_.end()) open_.erase(found);
  if (ready()) api().closeContainer(context);
}

int32_t ModuleFixture::entryCount(ReaderContext *context) {
  ContainerInfo info{};
  int32_t code = api().getContainerInfo(context, &info, &info);
  return code == OVERR_OK ? info.numEntries : -1;
}

EntryListing ModuleFixture::entryInfo(ReaderContext *context, int32_t index) {
  EntryInfo info{};
  EntryListing listing;
  listing.code = api().getEntryInfo(context, index, &info, call.get());
  // Tells a null name from an empty one, which listing.name alone cannot.
  listing.hasName = info.name != nullptr;
  if (info.name) listing.name = info.name;
  listing.kind = info.kind;
  listing.size = info.size;
  listing.flags = info.flags;
  listing.parent = info.parent;
  listing.childCount = info.childCount;
  if (info.children && info.childCount > 0) {
    listing.children.assign(info.children, info.children + info.childCount);
  }
  // Released only after the copies above, since info still points into these blocks.
  call.release(info.name);
  call.release(info.children);
  return listing;
}

std::vector<EntryListing> ModuleFixture::listEntries(ReaderContext *context) {
  std::vector<EntryListing> entries;
  int32_t count = entryCount(context);
  // A count of -1 skips the loop and gives an empty list. An entry that fails still takes its
  // place with its code, so position equals index.
  for (int32_t index = 0; index < count; ++index) entries.push_back(entryInfo(context, index));
  return entries;
}

Extraction ModuleFixture::extractToString(ReaderContext *context, int32_t index) {
  InputStream *output = b1host::newCollectingStream();
  b1host::pinStream(output);
  Extraction extraction;
  extraction.code = api().extractEntry(context, index, output, 0, call.get(), 0);
  // Bytes and statistics are copied out before the stream is destroyed, also when extractEntry
  // fails, so a test can see partial output.
  extraction.bytes = b1host::bytesOf(output);
  extraction.stats = *b1host::statsOf(output);
  b1host::destroyStream(output);
  return extraction;
}

std::string ModuleFixture::leftovers() const {
  std::string left;
  auto note = [&left](const char *what, int64_t count) {
    // Zero counts add nothing; others are joined with commas, as in "libraries loaded 1, volume
    // streams 2".
    if (count != 0)
      left += std::string(left.empty() ? "" : ", ") + what + " " + std::to_string(count);
  };
  const b1host::HostCounts &counts = host.counts();
  note("host allocator blocks", static_cast<int64_t>(host.allocator().stats().liveBlocks));
  note("call allocator blocks", static_cast<int64_t>(call.allocator().stats().liveBlocks));
  note("libraries loaded", counts.librariesLoaded);
  note("volume streams", static_cast<int64_t>(counts.volumeStreamsLive));
  note("scratch streams", static_cast<int64_t>(counts.scratchStreamsLive));
  note("unknown library frees", static_cast<int64_t>(counts.unknownLibraryFrees));
  return left;
}

}  // namespace b1test
