// The reference decoders: the SDK's LzmaDec run directly over the stored
// bytes of an archive's data blocks, and xz over the same LZMA stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace b1bench {

inline constexpr int32_t METHOD_STORED = 1;
inline constexpr int32_t METHOD_LZMA = 2;            // 5 property bytes, then a new stream
inline constexpr int32_t METHOD_LZMA_CONTINUED = 3;  // continues the previous stream
inline constexpr int32_t METHOD_EMPTY = 5;

// One data block of a volume image: its method and a view of its stored bytes.
struct StoredBlock {
  int32_t method = 0;
  const uint8_t *bytes = nullptr;
  size_t size = 0;
};

// The run of data blocks that follows the 256-byte head of a volume image,
// up to the method that ends the run. The image must outlive the views.
std::vector<StoredBlock> dataBlocksOf(const std::string &volumeImage);

struct RawPass {
  bool ok = false;
  std::string error;
  uint64_t decodedBytes = 0;
  std::vector<uint64_t> decodedPerBlock;  // one count for each block given
  double seconds = 0;
};

// Decodes every block in order with LzmaDec_DecodeToBuf into one reused
// output buffer (stored blocks are copied into it): each byte is decoded once.
RawPass decodeBlocksDirectly(const std::vector<StoredBlock> &blocks);

// Writes the blocks' single LZMA stream as a .lzma file: the 13-byte header
// (properties, dictionary size, 8-byte decoded size) and the stream bytes.
void writeLzmaAloneFile(const std::vector<StoredBlock> &blocks, uint64_t decodedSize,
                        const std::string &path);

bool xzInstalled();
// Seconds that `xz --format=lzma -dc path > /dev/null` took; negative when it
// failed or ran past the timeout.
double timeXzDecode(const std::string &path, double timeoutSeconds);

}  // namespace b1bench
