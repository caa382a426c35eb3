// Helper of the b1 command-line tests: writes archives that `b1 create`
// cannot make (hostile names, odd bytes, damage, encryption), noise files,
// and checks that a file holds one well-formed JSON document.
//
//   cli_fixture hostile|names|damaged|clash|encrypted ARCHIVE
//   cli_fixture noise FILE SIZE
//   cli_fixture json FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "b1writer.h"

namespace {

using namespace b1writer;

constexpr int32_t BLOCK_STORED = 1;

// A one-volume archive laid out by hand: each file in a stored block of its
// own, blocks ended by NULL_NUMBER, then the catalog and the trailer.
class HandArchive {
 public:
  explicit HandArchive(std::string headFields = "") : headFields_(std::move(headFields)) {}

  int32_t folder(int32_t parent, const std::string &name) {
    int32_t id = nextId_++;
    catalog_ += folderRecord(id, parent, name);
    ++records_;
    return id;
  }

  // `size` is what the catalog claims; `data` what the block holds.
  void file(int32_t parent, const std::string &name, const std::string &data, int64_t size) {
    int32_t id = nextId_++;
    int32_t offset = static_cast<int32_t>(VOLUME_HEAD + blocks_.size());
    blocks_ += dataBlock(BLOCK_STORED, fileDataRecord(id, parent, name, size) + data);
    catalog_ += fileRecord(1, offset, 0, id, parent, name, size);
    ++records_;
  }
  void file(int32_t parent, const std::string &name, const std::string &data) {
    file(parent, name, data, static_cast<int64_t>(data.size()));
  }

  // Raw bytes appended to the run of blocks (for damage).
  void rawBlocks(const std::string &bytes) { blocks_ += bytes; }
  void endRun() { blocks_ += nullNumber(); }

  std::string bytes() const {
    std::string volume = head(true, 1, records_, headFields_) + blocks_;
    size_t catalogOffset = volume.size();
    volume += catalogBlock(BLOCK_STORED, catalog_ + nullNumber());
    return volume + trailer(true, "c:1/" + std::to_string(catalogOffset) + "/0");
  }

 private:
  static constexpr size_t VOLUME_HEAD = 256;
  std::string headFields_, blocks_, catalog_;
  int32_t nextId_ = 1;
  int32_t records_ = 0;
};

// Names that try to leave the extraction folder, and one that does not.
std::string hostileArchive() {
  HandArchive archive;
  archive.file(NULL_NUMBER, "..\\..\\evil", "evil 1\n");
  archive.file(NULL_NUMBER, "C:\\x", "evil 2\n");
  archive.file(NULL_NUMBER, "\\abs", "evil 3\n");
  int32_t a = archive.folder(NULL_NUMBER, "a");
  archive.file(a, "..\\..\\b", "evil 4\n");
  int32_t up = archive.folder(NULL_NUMBER, "..");
  archive.file(up, "evil5", "evil 5\n");
  archive.file(NULL_NUMBER, "/slash", "evil 6\n");
  archive.file(NULL_NUMBER, "d\\\\twice", "evil 7\n");
  archive.file(NULL_NUMBER, "ok.txt", "fine\n");
  archive.endRun();
  return archive.bytes();
}

// Names a listing must show faithfully: not UTF-8, UTF-8, quotes, a newline.
std::string namesArchive() {
  HandArchive archive;
  archive.file(NULL_NUMBER, "caf\xe9.txt", "latin-1\n");
  archive.file(NULL_NUMBER, "caf\xc3\xa9.txt", "utf-8\n");
  archive.file(NULL_NUMBER, "say \"hi\".txt", "quoted\n");
  archive.file(NULL_NUMBER, "line\nbreak.txt", "newline\n");
  archive.endRun();
  return archive.bytes();
}

// good.txt is sound; short.txt claims more bytes than the archive holds;
// bad.bin continues into a block of an unknown method.
std::string damagedArchive() {
  HandArchive archive;
  archive.file(NULL_NUMBER, "good.txt", "good\n");
  archive.file(NULL_NUMBER, "short.txt", "short", 100);
  archive.endRun();
  archive.file(NULL_NUMBER, "bad.bin", "bad", 10);
  archive.rawBlocks(encodeNumber(9) + encodeNumber(4) + "junk" + encodeNumber(0) +
                    std::string(4, '\0'));
  archive.endRun();
  return archive.bytes();
}

// Entries whose paths meet: what each finds on disk depends on how the
// ones before it went. x.txt twice (the second finds the first); y.txt
// damaged, then whole (the second finds nothing); a file d, then a folder
// d with a file in it; Z.txt and z.txt, one file where case is ignored.
std::string clashArchive() {
  HandArchive archive;
  archive.file(NULL_NUMBER, "x.txt", "first\n");
  archive.file(NULL_NUMBER, "x.txt", "second\n");
  archive.file(NULL_NUMBER, "y.txt", "short", 100);
  archive.file(NULL_NUMBER, "y.txt", "whole\n");
  archive.file(NULL_NUMBER, "d", "a file\n");
  int32_t d = archive.folder(NULL_NUMBER, "d");
  archive.file(d, "e.txt", "below d\n");
  archive.file(NULL_NUMBER, "Z.txt", "upper\n");
  archive.file(NULL_NUMBER, "z.txt", "lower\n");
  archive.endRun();
  return archive.bytes();
}

std::string encryptedArchive() {
  HandArchive archive("e:1");
  archive.file(NULL_NUMBER, "secret.txt", "secret\n");
  archive.endRun();
  return archive.bytes();
}

// Bytes that LZMA cannot shrink, from a fixed seed.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x12345678u;
  for (char &c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

bool writeFile(const char *path, const std::string &bytes) {
  std::FILE *file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: cli_fixture hostile|names|damaged|clash|encrypted ARCHIVE\n"
               "       cli_fixture noise FILE SIZE\n"
               "       cli_fixture json FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string kind = argv[1];
  const char *path = argv[2];
  if (kind == "json") {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Strict: one value and only white space after it; strings in UTF-8.
    if (in.bad() || !nlohmann::json::accept(text)) {
      std::fprintf(stderr, "%s: not one well-formed JSON document\n", path);
      return 1;
    }
    return 0;
  }
  std::string bytes;
  if (kind == "hostile") {
    bytes = hostileArchive();
  } else if (kind == "names") {
    bytes = namesArchive();
  } else if (kind == "damaged") {
    bytes = damagedArchive();
  } else if (kind == "clash") {
    bytes = clashArchive();
  } else if (kind == "encrypted") {
    bytes = encryptedArchive();
  } else if (kind == "noise" && argc == 4) {
    bytes = noise(static_cast<size_t>(std::strtoul(argv[3], nullptr, 10)));
  } else {
    return usage();
  }
  if (!writeFile(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}
