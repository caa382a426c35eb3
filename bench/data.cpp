/*
 * Produces repeatable benchmark bytes and writes them into archives on disk. A DataStream turns a
 * seed into zeros, text or random bytes, and streamingSource wraps one so that the writer can pull
 * a large entry piece by piece without holding it in memory. writeSingleEntryArchive builds such
 * an entry and hands it to writeArchiveFiles, which runs the writer, times it and adds up the
 * volume sizes.
 */
#include "data.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "harness.h"

namespace b1bench {

namespace {

constexpr const char *VOCABULARY[] = {
    "the",     "archive", "volume", "block",  "stream", "entry",  "reader", "host",
    "catalog", "folder",  "file",   "data",   "record", "number", "string", "size",
    "offset",  "decoder", "state",  "table",  "name",   "path",   "value",  "field",
    "header",  "trailer", "method", "buffer", "output", "input",  "memory", "allocator",
    "a",       "of",      "and",    "to",     "in",     "is",     "for",    "with",
    "that",    "each",    "from",   "one",    "every",  "next",   "last",   "first"};
constexpr size_t VOCABULARY_SIZE = sizeof VOCABULARY / sizeof VOCABULARY[0];
constexpr size_t LINE_WIDTH = 72;
// Limits how much text one refill prepares, so a large request does not build all its text in
// memory at once.
constexpr size_t TEXT_REFILL = 16 * 1024;

}  // namespace

uint64_t Prng::next() {
  // The state only steps by a constant, wrapping modulo 2^64; the mixing works on the copy `z` and
  // never feeds back into the state.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const char *kindName(DataKind kind) {
  switch (kind) {
    case DataKind::Zeros:
      return "zeros";
    case DataKind::TextLike:
      return "text-like";
    case DataKind::Incompressible:
      return "incompressible";
  }
  return "?";
}

DataStream::DataStream(DataKind kind, uint64_t seed) : kind_(kind), prng_(seed) {}

// Words from a small vocabulary, sentences with commas and full stops,
// lines broken near LINE_WIDTH and now and then an empty line. The words
// follow from the state alone, so the text is the same however it is cut.
void DataStream::refillText(size_t wanted) {
  // Called only once all pending text has been handed out, so clearing loses nothing. column_ and
  // sentenceStart_ are kept, because the next word continues the same line and sentence.
  pending_.clear();
  pendingAt_ = 0;
  while (pending_.size() < wanted) {
    uint64_t r = prng_.next();
    std::string word = VOCABULARY[r % VOCABULARY_SIZE];
    if (sentenceStart_) word[0] = static_cast<char>(std::toupper(word[0]));
    sentenceStart_ = false;
    // One draw decides everything about a word, using different bits for each choice. Of the 16
    // values of `mark`, 0 gives a full stop and 1 a comma, while 2 gives a semicolon only one time
    // in eight.
    uint64_t mark = (r >> 16) % 16;
    if (mark == 0) {
      word += '.';
      sentenceStart_ = true;
    } else if (mark == 1) {
      word += ',';
    } else if (mark == 2 && ((r >> 24) % 8) == 0) {
      word += ';';
    }
    // The 1 stands for the space before the word. At column 66 a five-letter word makes 72 and
    // still fits; a six-letter word makes 73 and starts a new line.
    if (column_ + word.size() + 1 > LINE_WIDTH) {
      pending_ += '\n';
      if (sentenceStart_ && ((r >> 32) % 6) == 0) pending_ += '\n';
      column_ = 0;
    } else if (column_ != 0) {
      pending_ += ' ';
      ++column_;
    }
    pending_ += word;
    column_ += word.size();
  }
}

void DataStream::fill(uint8_t *out, size_t count) {
  switch (kind_) {
    case DataKind::Zeros:
      std::memset(out, 0, count);
      return;
    case DataKind::Incompressible:
      while (count >= 8) {
        uint64_t r = prng_.next();
        std::memcpy(out, &r, 8);
        out += 8;
        count -= 8;
      }
      if (count) {
        uint64_t r = prng_.next();
        std::memcpy(out, &r, count);
      }
      return;
    case DataKind::TextLike:
      while (count) {
        // The refill may run past `count` by part of a word; the rest stays in pending_ for the
        // next call.
        if (pendingAt_ == pending_.size()) refillText(std::min(count, TEXT_REFILL));
        size_t piece = std::min(count, pending_.size() - pendingAt_);
        std::memcpy(out, pending_.data() + pendingAt_, piece);
        pendingAt_ += piece;
        out += piece;
        count -= piece;
      }
      return;
  }
}

std::string makeData(DataKind kind, uint64_t seed, size_t size) {
  std::string bytes(size, '\0');
  DataStream stream(kind, seed);
  stream.fill(reinterpret_cast<uint8_t *>(bytes.data()), size);
  return bytes;
}

b1writer::Source streamingSource(DataKind kind, uint64_t seed, uint64_t size) {
  // The stream and the remaining count are shared, so copies of the returned function continue one
  // sequence instead of each starting again. Once `left` reaches 0 each call returns 0, so a
  // source serves for one pass.
  auto stream = std::make_shared<DataStream>(kind, seed);
  auto left = std::make_shared<uint64_t>(size);
  return [stream, left](uint8_t *buffer, size_t capacity) -> size_t {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(capacity, *left));
    stream->fill(buffer, piece);
    *left -= piece;
    return piece;
  };
}

ArchiveOnDisk writeArchiveFiles(const std::vector<b1writer::InputEntry> &entries,
                                const b1writer::Options &options, const std::string &path) {
  double start = now();
  bool parts = options.volumeSize != 0;
  auto output = b1writer::fileOutput(path, parts);
  b1writer::Result result = b1writer::writeArchive(entries, options, *output);
  // The output is destroyed before the clock stops and the sizes are read, so whatever its
  // destructor does is part of writeSeconds.
  output.reset();
  if (!result.ok) fail("the writer failed on " + path + ": " + result.error);
  ArchiveOnDisk archive;
  archive.writeSeconds = now() - start;
  archive.volumes = result.volumePaths;
  // With no volume paths in the result, the archive is the single file `path`. first() relies on
  // this list not being empty.
  if (archive.volumes.empty()) archive.volumes.push_back(path);
  for (const auto &volume : archive.volumes) archive.totalBytes += fileSize(volume);
  return archive;
}

ArchiveOnDisk writeSingleEntryArchive(DataKind kind, uint64_t seed, uint64_t size,
                                      const b1writer::Options &options, const std::string &path,
                                      const std::string &name) {
  b1writer::InputEntry entry;
  entry.path = name;
  entry.size = size;
  entry.source = streamingSource(kind, seed, size);
  return writeArchiveFiles({entry}, options, path);
}

}  // namespace b1bench
