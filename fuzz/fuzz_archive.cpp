// Whole-archive harness: the input holds one to four volumes (split at
// VOLUME_SEPARATOR), served by the stand-in host from memory as
// fuzz.part0001.b1, fuzz.part0002.b1, ... The module is linked in and driven
// through its export exactly as a host drives it: open (with and without
// the root entry), list every entry, extract every entry in index order and
// again in reverse, close; then once more with one host service failing (an
// allocation, or the volume or scratch streams' reads from some point on),
// chosen from the input. Every promise the module makes to its host is checked on the
// way; a broken one aborts.
//
// The support library is faked: the host record's library hooks are
// replaced by functions that hand out a token, so no file system is needed
// and a library left loaded is seen at once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "b1reader.h"
#include "fuzz_support.h"
#include "stand_in_host.h"

namespace {

// Requests above this are refused, so claimed sizes cannot exhaust memory.
constexpr uint64_t ALLOCATION_CAP = 64u << 20;
// Bytes delivered (outputs and scratch writes) after which no further entry
// is extracted: keeps a decompression bomb referenced by many entries from
// timing out.
constexpr uint64_t DECODE_BUDGET = 256u << 20;

// ------------------------------------------------------- the fake library

int librariesLoaded = 0;
int libraryToken = 0;

int fakeInflate() {
  return -1;
}

int32_t B1_CALL fakeLoadLibrary(HostContext *, const char *fileName, void **handle) {
  FUZZ_CHECK(std::strcmp(fileName, "dizir.dll") == 0);
  *handle = &libraryToken;
  ++librariesLoaded;
  return 1;
}

void *B1_CALL fakeGetFunction(HostContext *, void *handle, const char *name) {
  FUZZ_CHECK(handle == &libraryToken);
  return std::strcmp(name, B1_SUPPORT_FUNCTION_NAME) == 0 ? reinterpret_cast<void *>(&fakeInflate)
                                                          : nullptr;
}

int32_t B1_CALL fakeFreeLibrary(HostContext *, void *handle) {
  FUZZ_CHECK(handle == &libraryToken);
  --librariesLoaded;
  return 1;
}

// ------------------------------------- stream requests, decoded-byte budget

using OpenStreamFn = InputStream *(B1_CALL *)(HostContext *, const char *, const char *);
using WriteFn = int32_t(B1_CALL *)(InputStream *, const void *, int32_t);

OpenStreamFn hostOpenStream = nullptr;
WriteFn hostScratchWrite = nullptr;
uint64_t deliveredBytes = 0;
size_t nextVolumeAsked = 2;

int32_t B1_CALL countingScratchWrite(InputStream *stream, const void *bytes, int32_t count) {
  if (count > 0) deliveredBytes += static_cast<uint64_t>(count);
  return hostScratchWrite(stream, bytes, count);
}

// Further volumes must be asked for in order, by the names the first one
// implies; scratch streams with a null path and "a+".
InputStream *B1_CALL checkedOpenStream(HostContext *host, const char *path, const char *mode) {
  if (path == nullptr) {
    FUZZ_CHECK(std::strcmp(mode, "a+") == 0);
    InputStream *scratch = hostOpenStream(host, path, mode);
    if (scratch != nullptr) {
      hostScratchWrite = scratch->write;
      scratch->write = countingScratchWrite;
    }
    return scratch;
  }
  FUZZ_CHECK(std::strcmp(mode, "r") == 0);
  FUZZ_CHECK(b1fuzz::volumeName(nextVolumeAsked) == path);
  ++nextVolumeAsked;
  return hostOpenStream(host, path, mode);
}

// ------------------------------------------------------ the checked output

// An extraction output that checks the output protocol as it goes.
struct CheckedOutput {
  InputStream record{};  // first member: the module sees only this
  uint64_t limit = 0;    // most bytes the entry may deliver
  uint64_t written = 0;
  uint32_t checksum = 0;
  int opens = 0, closes = 0;
};

CheckedOutput *outputOf(InputStream *stream) {
  return reinterpret_cast<CheckedOutput *>(stream);
}

int32_t B1_CALL outputOpen(InputStream *stream) {
  ++outputOf(stream)->opens;
  return 1;
}
int32_t B1_CALL outputRead(InputStream *, void *, int32_t) {
  return 0;
}
int32_t B1_CALL outputWrite(InputStream *stream, const void *bytes, int32_t count) {
  CheckedOutput *output = outputOf(stream);
  FUZZ_CHECK(output->opens == 1 && output->closes == 0);
  FUZZ_CHECK(count >= 1 && count <= OUTPUT_WRITE_MAX);
  FUZZ_CHECK(bytes != nullptr);
  // Touch every byte so that the sanitizer sees where they come from.
  const auto *data = static_cast<const uint8_t *>(bytes);
  for (int32_t i = 0; i < count; ++i) output->checksum = output->checksum * 31 + data[i];
  output->written += static_cast<uint64_t>(count);
  FUZZ_CHECK(output->written <= output->limit);
  return count;
}
int32_t B1_CALL outputSeek(InputStream *, int64_t offset, int32_t origin) {
  FUZZ_CHECK(offset == 0 && origin == B1_SEEK_SET);
  return 1;
}
int64_t B1_CALL outputTell(InputStream *stream) {
  return static_cast<int64_t>(outputOf(stream)->written);
}
int32_t B1_CALL outputClose(InputStream *stream) {
  ++outputOf(stream)->closes;
  return 1;
}
void B1_CALL outputDestroy(InputStream *) {
  FUZZ_CHECK(!"the module destroyed the host's output");
}

void initOutput(CheckedOutput &output, uint64_t limit) {
  output.record.open = outputOpen;
  output.record.read = outputRead;
  output.record.write = outputWrite;
  output.record.seek = outputSeek;
  output.record.tell = outputTell;
  output.record.close = outputClose;
  output.record.destroy = outputDestroy;
  output.limit = limit;
}

// ------------------------------------------------------------ one open

bool isOneOf(int32_t code, std::initializer_list<int32_t> allowed) {
  for (int32_t value : allowed)
    if (code == value) return true;
  return false;
}

struct Listed {
  bool known = false;  // getEntryInfo answered 0
  bool file = false;
  uint32_t size = 0;
};

constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;

Listed listOne(const ContainerReaderInterface &table, ReaderContext *context, int32_t index,
               int32_t count, bool root, b1host::CallContext &call) {
  EntryInfo info{};
  info.size = UNTOUCHED;
  info.flags = UNTOUCHED & ~INFO_FLAG_FILE;
  int32_t code = table.getEntryInfo(context, index, &info, call.get());
  FUZZ_CHECK(isOneOf(code, {OVERR_OK, OVERR_NO_MEMORY, OVERR_GENERAL}));
  Listed listed;
  if (code == OVERR_OK) {
    FUZZ_CHECK(info.name != nullptr);
    size_t length = std::strlen(info.name);
    if (root && index == 0) {
      FUZZ_CHECK(std::strcmp(info.name, "root/") == 0);
      FUZZ_CHECK(info.kind == INFO_KIND_FOLDER && info.parent == -1 && info.flags == 0);
      FUZZ_CHECK(info.childCount == count - 1);
      if (count > 1) {
        FUZZ_CHECK(info.children != nullptr);
        for (int32_t i = 0; i < count - 1; ++i) FUZZ_CHECK(info.children[i] == i + 1);
      }
    } else {
      FUZZ_CHECK(info.parent == (root ? 0 : -1));
      FUZZ_CHECK(!root || (length >= 5 && std::strncmp(info.name, "root/", 5) == 0));
      FUZZ_CHECK(info.kind == INFO_KIND_FILE || info.kind == INFO_KIND_FOLDER);
      if (info.kind == INFO_KIND_FILE) {
        FUZZ_CHECK((info.flags & INFO_FLAG_FILE) != 0);
      } else {
        FUZZ_CHECK(info.flags == 0 && info.size == UNTOUCHED);
      }
    }
    listed.known = true;
    listed.file = info.kind == INFO_KIND_FILE && !(root && index == 0);
    listed.size = listed.file ? info.size : 0;
  }
  if (info.name != nullptr) call.release(info.name);
  if (info.children != nullptr) call.release(info.children);
  return listed;
}

// What one extraction gave.
struct Outcome {
  bool done = false;
  int32_t code = -1;
  uint64_t written = 0;
  uint32_t checksum = 0;
};

Outcome extractOne(const ContainerReaderInterface &table, ReaderContext *context, int32_t index,
                   const Listed &listed, b1host::CallContext &call) {
  CheckedOutput output;
  initOutput(output, listed.known ? listed.size : UINT32_MAX);
  int32_t code = table.extractEntry(context, index, &output.record, 0, call.get(), 0);
  FUZZ_CHECK(isOneOf(
      code, {OVERR_OK, OVERR_NO_MEMORY, OVERR_BAD_INPUT, OVERR_GENERAL, OVERR_NO_TEMP_STREAM}));
  FUZZ_CHECK(output.opens == 1 && output.closes == 1);
  deliveredBytes += output.written;
  return {true, code, output.written, output.checksum};
}

// Outcomes of the first pass, by catalog index. With no host fault, an
// entry gives the same result and the same bytes whatever was extracted
// before it and whichever way it is numbered.
std::vector<Outcome> firstOutcomes;

void expectSame(const Outcome &outcome, size_t catalogIndex) {
  if (!outcome.done || catalogIndex >= firstOutcomes.size() || !firstOutcomes[catalogIndex].done)
    return;
  const Outcome &first = firstOutcomes[catalogIndex];
  FUZZ_CHECK(outcome.code == first.code);
  FUZZ_CHECK(outcome.written == first.written && outcome.checksum == first.checksum);
}

enum class Pass { First, Compared, Faulted };

void listAndExtract(const ContainerReaderInterface &table, ReaderContext *context, bool root,
                    Pass pass) {
  ContainerInfo info{};
  int32_t code = table.getContainerInfo(context, &info, &info);
  FUZZ_CHECK(isOneOf(code, {OVERR_OK, OVERR_GENERAL}));
  if (code != OVERR_OK) return;
  FUZZ_CHECK(info.infoValid == 1);
  const int32_t count = info.numEntries;
  FUZZ_CHECK(count >= (root ? 1 : 0));

  b1host::CallContext call;
  std::vector<Listed> listed;
  for (int32_t i = 0; i < count; ++i)
    listed.push_back(listOne(table, context, i, count, root, call));
  EntryInfo beyond{};
  FUZZ_CHECK(table.getEntryInfo(context, count, &beyond, call.get()) == OVERR_OK);
  FUZZ_CHECK(beyond.name == nullptr);
  FUZZ_CHECK(call.allocator().stats().liveBlocks == 0);

  CheckedOutput untouched;
  initOutput(untouched, 0);
  FUZZ_CHECK(table.extractEntry(context, -1, &untouched.record, 0, call.get(), 0) ==
             OVERR_BAD_ARGUMENT);
  FUZZ_CHECK(untouched.opens == 0);

  const int32_t first = root ? 1 : 0;  // host index of catalog entry 0
  if (pass == Pass::First) firstOutcomes.assign(static_cast<size_t>(count), Outcome{});
  for (int32_t i = 0; i < count && deliveredBytes < DECODE_BUDGET; ++i) {
    const Outcome outcome = extractOne(table, context, i, listed[i], call);
    if (i < first) continue;
    const size_t catalogIndex = static_cast<size_t>(i - first);
    if (pass == Pass::First) firstOutcomes[catalogIndex] = outcome;
    if (pass == Pass::Compared) expectSame(outcome, catalogIndex);
  }
  for (int32_t i = count - 1; i >= 0 && deliveredBytes < DECODE_BUDGET; --i) {
    const Outcome outcome = extractOne(table, context, i, listed[i], call);
    if (i >= first && pass != Pass::Faulted) expectSame(outcome, static_cast<size_t>(i - first));
  }
  FUZZ_CHECK(call.allocator().stats().liveBlocks == 0);
}

// One host service failing during a pass: the host allocator's k-th
// allocation, or the reads of every volume stream or of every scratch
// stream from the k-th on.
struct Faults {
  uint64_t failAllocation = 0;
  uint64_t readsFailFrom = 0;
  bool scratchReads = false;   // the scratch streams' reads fail, not the volumes'
  int32_t shortReadCount = 0;  // 0: such reads deliver nothing
};

// What a pass used: the ranges the faults are chosen from.
struct Usage {
  uint64_t allocations = 0;
  uint64_t reads = 0;
};

void applyReadFaults(b1host::StreamFaults &target, const Faults &faults) {
  if (faults.readsFailFrom == 0) return;
  if (faults.shortReadCount == 0) {
    target.emptyReadFrom = faults.readsFailFrom;
  } else {
    target.shortReadFrom = faults.readsFailFrom;
    target.shortReadCount = faults.shortReadCount;
  }
}

Usage exerciseArchive(const std::vector<std::string> &volumes, uint32_t flags, Pass pass,
                      const Faults &faults = {}) {
  b1host::HostConfig config;
  config.filePath = b1fuzz::volumeName(1);
  config.scratchMemoryLimit = 1u << 30;  // scratch data stays in memory
  for (size_t i = 1; i < volumes.size(); ++i)
    config.memoryFiles[b1fuzz::volumeName(i + 1)] = volumes[i];
  config.memoryFiles.emplace("never-asked-for", "");  // serve from memory only, never from files
  b1host::StandInHost host(config);
  host.allocator().faults.failAbove = ALLOCATION_CAP;
  host.allocator().faults.failNth = faults.failAllocation;
  applyReadFaults(
      faults.scratchReads ? host.faults.scratchStreamFaults : host.faults.volumeStreamFaults,
      faults);
  HostContext *hostContext = host.context();
  hostContext->loadLibrary = fakeLoadLibrary;
  hostContext->getFunction = fakeGetFunction;
  hostContext->freeLibrary = fakeFreeLibrary;
  hostOpenStream = hostContext->openStream;
  hostContext->openStream = checkedOpenStream;
  nextVolumeAsked = 2;

  ContainerReaderInterface table{};
  FUZZ_CHECK(b1GetContainerReaderInterfaceEx(&table) == &table);
  InputStream *input = b1host::newMemoryStream(volumes[0]);
  if (!faults.scratchReads) applyReadFaults(*b1host::faultsOf(input), faults);
  int32_t error = -1;
  ReaderContext *context = table.openContainer(input, hostContext, flags, 0, 0, &error);
  FUZZ_CHECK(isOneOf(
      error, {OVERR_OK, OVERR_NO_MEMORY, OVERR_BAD_INPUT, OVERR_GENERAL, OVERR_UNSUPPORTED}));
  FUZZ_CHECK((context != nullptr) == (error == OVERR_OK));
  if (context != nullptr) {
    listAndExtract(table, context, (flags & ROOT_ENTRY_FLAG) != 0, pass);
    table.closeContainer(context);
  }
  FUZZ_CHECK(host.allocator().stats().liveBlocks == 0);
  FUZZ_CHECK(librariesLoaded == 0);
  FUZZ_CHECK(host.counts().scratchStreamsLive == 0);
  FUZZ_CHECK(host.counts().volumeStreamsLive == 0);
  // The first volume's stream is the host's: never closed or destroyed.
  FUZZ_CHECK(b1host::statsOf(input)->closeCalls == 0);
  FUZZ_CHECK(b1host::statsOf(input)->destroyCalls == 0);
  Usage usage{host.allocator().stats().allocateCalls, b1host::statsOf(input)->readCalls};
  b1host::destroyStream(input);
  return usage;
}

uint64_t fingerprint(const uint8_t *data, size_t size) {
  uint64_t hash = 14695981039346656037u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211u;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> volumes =
      b1fuzz::splitVolumes(std::string_view(reinterpret_cast<const char *>(data), size));
  deliveredBytes = 0;
  firstOutcomes.clear();
  const Usage usage = exerciseArchive(volumes, 0, Pass::First);
  // Flag bits other than the root entry's are to be ignored.
  exerciseArchive(volumes, ROOT_ENTRY_FLAG | 0x5u, Pass::Compared);
  // Once more with one host service failing, the fault chosen by the input.
  const uint64_t hash = fingerprint(data, size);
  Faults faults;
  faults.shortReadCount = static_cast<int32_t>((hash >> 40) % 3);
  switch (hash % 3) {
    case 0:
      if (usage.allocations > 0) faults.failAllocation = 1 + (hash >> 2) % usage.allocations;
      break;
    case 1:
      if (usage.reads > 0) faults.readsFailFrom = 1 + (hash >> 2) % usage.reads;
      break;
    default:
      // A scratch stream is read a few times at most: once per 4 KiB copied.
      faults.scratchReads = true;
      faults.readsFailFrom = 1 + (hash >> 2) % 8;
      break;
  }
  exerciseArchive(volumes, 0, Pass::Faulted, faults);
  return 0;
}
