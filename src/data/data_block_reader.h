// DataBlockReader: hands extraction the decoded bytes of data blocks.
// (Interface to be completed by the extraction work.)
#pragma once

#include <cstdint>

namespace b1 {
class CB1;

class DataBlockReader {
 public:
  explicit DataBlockReader(CB1 *archive) : archive_(archive) {}
  ~DataBlockReader() = default;
  DataBlockReader(const DataBlockReader &) = delete;
  DataBlockReader &operator=(const DataBlockReader &) = delete;

 private:
  CB1 *archive_;
};

}  // namespace b1
