/*
 * Wraps the module's function table in objects that own what a call needs: the loaded module, a
 * host, the input stream and the open context. An archive refers to its module without owning it,
 * so the module must outlive it. Setup problems such as an unreadable file end the benchmark,
 * while errors from the module itself come back as result codes for the caller to judge.
 */
#include "session.h"

#include <utility>

#include "harness.h"

namespace b1bench {

Module::Module() : Module(b1host::executableFolder()) {}

Module::Module(std::string folder) : folder_(std::move(folder)) {
  std::string path = folder_ + "/" + b1host::moduleFileName();
  if (!module_.load(path)) fail("cannot load the module " + path + ": " + module_.error());
}

// A refused archive is not fatal here: the context stays null, ok() turns false and openError()
// keeps the code. Callers must test ok() before using the other calls.
OpenArchive::OpenArchive(const Module &module, const std::string &firstVolume, uint32_t flags)
    : module_(module) {
  b1host::HostConfig config;
  config.libraryFolder = module.folder();
  config.filePath = firstVolume;
  host_ = std::make_unique<b1host::StandInHost>(config);
  input_ = b1host::newFileStream(firstVolume);
  if (!input_) fail("cannot open " + firstVolume);
  context_ = module_.table().openContainer(input_, host_->context(), flags, 0, 0, &openError_);
}

// The context is closed first, while its input stream and host still exist; the host is a member
// and goes only after this body.
OpenArchive::~OpenArchive() {
  if (context_) module_.table().closeContainer(context_);
  b1host::destroyStream(input_);
}

// The -1 on failure makes a loop that counts up to it run zero times.
int32_t OpenArchive::entryCount() {
  ContainerInfo info{};
  int32_t third = 0;
  int32_t result = module_.table().getContainerInfo(context_, &info, &third);
  return result == OVERR_OK ? info.numEntries : -1;
}

EntryFacts OpenArchive::entry(int32_t index) {
  // Zeroed so that the pointer tests below hold even when the call fills in nothing.
  EntryInfo info{};
  EntryFacts facts;
  facts.result = module_.table().getEntryInfo(context_, index, &info, call_.get());
  if (info.name) {
    // Copied before the release, because the facts outlive the block that the module handed out.
    facts.name = info.name;
    call_.release(info.name);
  }
  if (info.children) call_.release(info.children);
  facts.file =
      facts.result == OVERR_OK && info.kind == INFO_KIND_FILE && (info.flags & INFO_FLAG_FILE) != 0;
  facts.size = info.size;
  return facts;
}

// Frees what the call hands out, as entry does, but builds no string, so a timing loop sees little
// besides the call itself.
int32_t OpenArchive::touchEntry(int32_t index) {
  EntryInfo info{};
  int32_t result = module_.table().getEntryInfo(context_, index, &info, call_.get());
  if (info.name) call_.release(info.name);
  if (info.children) call_.release(info.children);
  return result;
}

int32_t OpenArchive::extract(int32_t index, InputStream *output) {
  return module_.table().extractEntry(context_, index, output, 0, call_.get(), 0);
}

uint64_t bytesWrittenTo(InputStream *output) {
  b1host::StreamStats *stats = b1host::statsOf(output);
  return stats ? stats->bytesWritten : 0;
}

NullOutput::NullOutput() : stream_(b1host::newNullStream()) {}

NullOutput::~NullOutput() {
  b1host::destroyStream(stream_);
}

// The output is opened, rewound and closed here but not destroyed; it remains the caller's. The
// input is created and destroyed within the call.
uint64_t plainCopy(const std::string &path, InputStream *output) {
  InputStream *input = b1host::newFileStream(path);
  if (!input) fail("cannot open " + path);
  input->open(input);
  output->open(output);
  output->seek(output, 0, B1_SEEK_SET);
  uint8_t piece[OUTPUT_WRITE_MAX];
  uint64_t copied = 0;
  for (;;) {
    int32_t got = input->read(input, piece, OUTPUT_WRITE_MAX);
    if (got <= 0) break;
    output->write(output, piece, got);
    copied += static_cast<uint64_t>(got);
    // A short read counts as the end of the file, which saves a further read that would return
    // nothing.
    if (got < OUTPUT_WRITE_MAX) break;
  }
  output->close(output);
  input->close(input);
  b1host::destroyStream(input);
  return copied;
}

const char *errorName(int32_t code) {
  switch (code) {
    case OVERR_OK:
      return "ok";
    case OVERR_NO_MEMORY:
      return "no memory (2)";
    case OVERR_BAD_INPUT:
      return "bad input (4)";
    case OVERR_GENERAL:
      return "general (6)";
    case OVERR_UNSUPPORTED:
      return "unsupported (8)";
    case OVERR_NO_SUPPORT_LIBRARY:
      return "no support library (12)";
    case OVERR_NO_TEMP_STREAM:
      return "no temp stream (15)";
    case OVERR_BAD_ARGUMENT:
      return "bad argument (34)";
    default:
      return "unknown code";
  }
}

}  // namespace b1bench
