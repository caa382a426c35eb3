/*
 * Finds the data blocks in a volume image and decodes them with LzmaDec, with no reader module in
 * between, to give a reference time. The block list holds views into the image, and one decoder
 * runs through it in order, because a continued block needs the state left by the block before it.
 * The same list can also be written out as a .lzma file, which an xz child process then decodes
 * against a deadline.
 */
#include "raw_lzma.h"

#include <LzmaDec.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "harness.h"

namespace b1bench {

namespace {

constexpr size_t VOLUME_HEAD_SIZE = 256;
// A window that is overwritten again and again, not a limit on what one block may decode to.
constexpr size_t DECODE_BUFFER_SIZE = 1 << 20;
// Stands for the encoded "negative zero". It equals none of the data methods, so in a method's
// place it ends the run of blocks.
constexpr int64_t NULL_NUMBER = 0x7FFFFFFF;

void *allocate(void *, size_t size) {
  return std::malloc(size);
}
void release(void *, void *block) {
  std::free(block);
}
ISzAlloc heapAllocator = {allocate, release};

// One signed variable-length number at `at`; false when it is cut short or
// too long to be a framing number.
bool readNumber(const std::string &image, size_t &at, int64_t &value) {
  if (at >= image.size()) return false;
  // Bit 0 is the sign, bits 1 to 6 the lowest six bits of the magnitude, and bit 7 says that
  // another byte follows. Later bytes add seven bits each. For example, 0x90 0x03 gives 8 + (3 <<
  // 6) = 200.
  uint8_t byte = static_cast<uint8_t>(image[at++]);
  bool negative = (byte & 1) != 0;
  uint64_t magnitude = (byte >> 1) & 0x3F;
  int shift = 6;
  while (byte & 0x80) {
    // The shift goes 6, 13, ... up to 62; the next step, 69, would exceed the width of the 64-bit
    // magnitude, which is undefined in C++.
    if (at >= image.size() || shift > 62) return false;
    byte = static_cast<uint8_t>(image[at++]);
    magnitude |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
  }
  if (negative && magnitude == 0) {
    value = NULL_NUMBER;
  } else {
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  return true;
}

bool isDataMethod(int64_t method) {
  return method == METHOD_STORED || method == METHOD_LZMA || method == METHOD_LZMA_CONTINUED ||
         method == METHOD_EMPTY;
}

// One decoder serves a whole pass: the LZMA state lives on between blocks, while the output is
// overwritten and only its length is added up.
struct Decoder {
  CLzmaDec state;
  bool prepared = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(DECODE_BUFFER_SIZE);
  uint64_t decoded = 0;

  // Clears the state's pointers, which LzmaDec_Allocate examines before it allocates.
  Decoder() { LzmaDec_Construct(&state); }
  ~Decoder() {
    if (prepared) LzmaDec_Free(&state, &heapAllocator);
  }

  // Runs again for each block that starts a new stream. LzmaDec_Allocate reuses or replaces the
  // earlier buffers itself, so nothing is freed in between.
  bool prepare(const uint8_t *properties) {
    if (LzmaDec_Allocate(&state, properties, LZMA_PROPS_SIZE, &heapAllocator) != SZ_OK) {
      return false;
    }
    LzmaDec_Init(&state);
    prepared = true;
    return true;
  }

  // Feeds a block's stream bytes; an end marker starts a new stream with the
  // same properties, as the archive's streams may hold several.
  bool feed(const uint8_t *input, size_t size) {
    for (;;) {
      // Both counts go in as capacities and come back as amounts done, so they are set anew in
      // each round.
      SizeT produced = buffer.size();
      SizeT consumed = size;
      ELzmaStatus status;
      SRes result = LzmaDec_DecodeToBuf(&state, buffer.data(), &produced, input, &consumed,
                                        LZMA_FINISH_ANY, &status);
      if (result != SZ_OK) return false;
      decoded += produced;
      input += consumed;
      size -= consumed;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) LzmaDec_Init(&state);
      // A full buffer may leave output pending inside the decoder even when the input is used up,
      // so another round is needed. A block that decodes to 2.5 MiB takes at least three rounds.
      bool bufferFull = produced == buffer.size();
      if (size == 0 && !bufferFull) return true;
      // Ends the loop when a round achieves nothing, for instance after output that filled the
      // buffer exactly with nothing left behind it.
      if (consumed == 0 && produced == 0) return true;
    }
  }

  void copyStored(const uint8_t *input, size_t size) {
    while (size) {
      size_t piece = std::min(size, buffer.size());
      std::memcpy(buffer.data(), input, piece);
      input += piece;
      size -= piece;
      decoded += piece;
    }
  }
};

}  // namespace

// An image shorter than the head gives an empty list, since the first number cannot be read. A
// size that exceeds the image stops the benchmark instead.
std::vector<StoredBlock> dataBlocksOf(const std::string &volumeImage) {
  std::vector<StoredBlock> blocks;
  size_t at = VOLUME_HEAD_SIZE;
  for (;;) {
    int64_t method = 0, storedSize = 0, suffix = 0;
    if (!readNumber(volumeImage, at, method) || !isDataMethod(method)) break;
    StoredBlock block;
    // Narrowed only after isDataMethod has compared the full 64-bit number, so a large value
    // cannot turn into a valid method.
    block.method = static_cast<int32_t>(method);
    // An empty block consists of its method number alone: no size, no bytes and no suffix follow.
    if (method != METHOD_EMPTY) {
      // The sign is tested before the cast. Subtracting cannot wrap, because readNumber never
      // leaves `at` beyond the end.
      if (!readNumber(volumeImage, at, storedSize) || storedSize < 0 ||
          static_cast<uint64_t>(storedSize) > volumeImage.size() - at) {
        fail("a data block runs past the end of its volume");
      }
      block.bytes = reinterpret_cast<const uint8_t *>(volumeImage.data()) + at;
      block.size = static_cast<size_t>(storedSize);
      at += block.size;
      if (!readNumber(volumeImage, at, suffix)) fail("a data block's suffix is cut short");
      // Skips four bytes unread. If that passes the end of the image, the next readNumber returns
      // false and the run ends.
      at += 4;
    }
    blocks.push_back(block);
  }
  return blocks;
}

RawPass decodeBlocksDirectly(const std::vector<StoredBlock> &blocks) {
  RawPass pass;
  Decoder decoder;
  // Reserved before the clock starts, as the decoder's buffer is, to keep these allocations out of
  // the measured time.
  pass.decodedPerBlock.reserve(blocks.size());
  double start = now();
  for (const StoredBlock &block : blocks) {
    uint64_t before = decoder.decoded;
    bool ok = true;
    switch (block.method) {
      case METHOD_STORED:
        decoder.copyStored(block.bytes, block.size);
        break;
      case METHOD_LZMA:
        // The size is tested first: prepare reads the property bytes, and the subtraction would
        // wrap on a shorter block.
        ok = block.size >= LZMA_PROPS_SIZE && decoder.prepare(block.bytes) &&
             decoder.feed(block.bytes + LZMA_PROPS_SIZE, block.size - LZMA_PROPS_SIZE);
        break;
      case METHOD_LZMA_CONTINUED:
        ok = decoder.prepared && decoder.feed(block.bytes, block.size);
        break;
      // An empty block decodes to nothing but still gets a count of 0, which keeps decodedPerBlock
      // parallel to the blocks.
      default:
        break;
    }
    if (!ok) {
      pass.error = "LzmaDec refused a block";
      return pass;
    }
    pass.decodedPerBlock.push_back(decoder.decoded - before);
  }
  pass.seconds = now() - start;
  pass.decodedBytes = decoder.decoded;
  pass.ok = true;
  return pass;
}

void writeLzmaAloneFile(const std::vector<StoredBlock> &blocks, uint64_t decodedSize,
                        const std::string &path) {
  if (blocks.empty() || blocks[0].method != METHOD_LZMA || blocks[0].size < LZMA_PROPS_SIZE) {
    fail("the entry's data does not start with a new LZMA stream");
  }
  std::ofstream out(path, std::ios::binary);
  uint8_t header[13];
  std::memcpy(header, blocks[0].bytes, LZMA_PROPS_SIZE);
  // Little-endian: a size of 256 MiB, 0x10000000, becomes the bytes 00 00 00 10 00 00 00 00.
  for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(decodedSize >> (8 * i));
  out.write(reinterpret_cast<const char *>(header), sizeof header);
  out.write(reinterpret_cast<const char *>(blocks[0].bytes + LZMA_PROPS_SIZE),
            static_cast<std::streamsize>(blocks[0].size - LZMA_PROPS_SIZE));
  for (size_t i = 1; i < blocks.size(); ++i) {
    // The header describes one stream, so every later block must continue it; an empty block is
    // refused here too.
    if (blocks[i].method != METHOD_LZMA_CONTINUED) fail("the entry holds more than one stream");
    out.write(reinterpret_cast<const char *>(blocks[i].bytes),
              static_cast<std::streamsize>(blocks[i].size));
  }
  if (!out) fail("cannot write " + path);
}

bool xzInstalled() {
  const char *path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/xz";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

double timeXzDecode(const std::string &path, double timeoutSeconds) {
  std::fflush(stdout);
  // Taken before the fork, so the time includes starting the xz process.
  double start = now();
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0 || dup2(devNull, 1) < 0) _exit(127);
    execlp("xz", "xz", "--format=lzma", "-dc", path.c_str(), static_cast<char *>(nullptr));
    // Reached only when xz could not be started. _exit skips the exit handlers and stdio buffers
    // inherited from the parent.
    _exit(127);
  }
  int status = 0;
  for (;;) {
    // Polls without blocking so that the deadline can be checked. The 2 ms sleep below also limits
    // how finely the time is resolved.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (now() - start > timeoutSeconds) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
  double seconds = now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace b1bench
