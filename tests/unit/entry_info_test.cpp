// Listing: paths from parent links and the EntryInfo record of one entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/cb1.h"
#include "format/numbers.h"
#include "stand_in_host.h"

namespace {

using b1::CB1;
using b1::Entry;
using b1::NULL_NUMBER;

constexpr int32_t TOP = NULL_NUMBER;

Entry Folder(int32_t id, int32_t parentId, const std::string &name) {
  Entry entry;
  entry.kind = b1::ENTRY_FOLDER;
  entry.id = id;
  entry.parentId = parentId;
  entry.name = name;
  return entry;
}

Entry File(int32_t id, int32_t parentId, const std::string &name, int64_t size = 0) {
  Entry entry = Folder(id, parentId, name);
  entry.kind = b1::ENTRY_FILE;
  entry.size = size;
  return entry;
}

// An archive with the given entry table and no volumes.
struct Listing {
  explicit Listing(std::vector<Entry> entries)
      : host(b1host::HostConfig{}), archive(host.context(), nullptr) {
    archive.entries = std::move(entries);
  }
  b1host::StandInHost host;
  CB1 archive;
};

TEST(EntryPath, WalksParentLinks) {
  const struct {
    const char *what;
    std::vector<Entry> entries;
    uint32_t index;
    const char *path;
  } cases[] = {
      {"top level", {File(1, TOP, "a.txt")}, 0, "a.txt"},
      {"two folders deep",
       {Folder(1, TOP, "x"), Folder(2, 1, "y"), File(3, 2, "name")},
       2,
       "x\\y\\name"},
      {"parents after the child",
       {File(3, 2, "name"), Folder(2, 1, "y"), Folder(1, TOP, "x")},
       0,
       "x\\y\\name"},
      {"missing parent", {Folder(1, TOP, "x"), File(2, 42, "name")}, 1, "name"},
      {"duplicate ids: the first wins",
       {Folder(5, TOP, "first"), Folder(5, TOP, "second"), File(6, 5, "f")},
       2,
       "first\\f"},
      {"files count as parents", {File(1, TOP, "f"), File(2, 1, "g")}, 1, "f\\g"},
      // A parent loop: the walk stops before an entry already on the path,
      // so each name appears at most once.
      {"own parent", {Folder(1, 1, "a")}, 0, "a"},
      {"two folders naming each other", {Folder(1, 2, "a"), Folder(2, 1, "b")}, 0, "b\\a"},
      {"loop above the entry",
       {Folder(1, 2, "a"), Folder(2, 1, "b"), File(3, 1, "f")},
       2,
       "b\\a\\f"},
      {"an ancestor's id repeated below it is no loop",
       {Folder(1, TOP, "top"), Folder(2, 1, "x"), Folder(1, 2, "y")},
       2,
       "top\\x\\y"},
      {"index beyond the table", {File(1, TOP, "f")}, 1, ""},
      {"empty table", {}, 0, ""},
  };
  for (const auto &c : cases) {
    Listing listing(c.entries);
    EXPECT_EQ(listing.archive.buildEntryPath(c.index), c.path) << c.what;
  }
}

// Parent loops across a large table: every path holds each name at most
// once, so listing hands over bytes linear in the table, not quadratic.
TEST(EntryPath, LoopsInALargeTableGivePathsLinearInIt) {
  constexpr int32_t COUNT = 20000;
  const struct {
    const char *what;
    int32_t cycle;  // entry k names entry k + 1 of its group of `cycle` as its parent
  } cases[] = {{"own parents", 1}, {"pairs", 2}, {"rings of five", 5}};
  for (const auto &c : cases) {
    std::vector<Entry> entries;
    size_t nameBytes = 0;
    for (int32_t k = 0; k < COUNT; ++k) {
      const int32_t group = k - k % c.cycle;
      const int32_t parent = group + (k - group + 1) % c.cycle;
      std::string name = std::to_string(k);
      name.insert(name.begin(), 'd');
      entries.push_back(Folder(k, parent, name));
      nameBytes += entries.back().name.size();
    }
    Listing listing(entries);
    // Each path: at most its group's names, with separators.
    const size_t bound = static_cast<size_t>(c.cycle) * (nameBytes + COUNT);
    size_t total = 0;
    for (uint32_t k = 0; k < COUNT && total <= bound; ++k) {
      total += listing.archive.buildEntryPath(k).size();
    }
    EXPECT_LE(total, bound) << c.what;
  }
}

// What fillEntryInfo leaves in a record whose every byte started as 0xAB.
struct Filled {
  int32_t result;
  EntryInfo info;
  std::string name;
};

constexpr uint32_t UNTOUCHED_WORD = 0xABABABABu;

Filled Fill(Listing &listing, uint32_t index, bool rootFlag) {
  b1host::CallContext call;
  Filled filled{};
  std::memset(&filled.info, 0xAB, sizeof filled.info);
  filled.result =
      listing.archive.fillEntryInfo(index, rootFlag, &filled.info, call.get()->allocator);
  char *untouchedName;
  std::memset(&untouchedName, 0xAB, sizeof untouchedName);
  if (filled.info.name != untouchedName && filled.info.name != nullptr) {
    filled.name = filled.info.name;
    EXPECT_EQ(call.allocator().stats().liveBytes, filled.name.size() + 1);
    call.release(filled.info.name);
  }
  EXPECT_EQ(call.allocator().stats().liveBlocks, 0u);
  return filled;
}

TEST(EntryInfoRecord, FileFolderAndRootPrefix) {
  Listing listing({Folder(1, TOP, "a"), File(2, 1, "b.txt", int64_t{5} << 30)});

  const Filled file = Fill(listing, 1, false);
  EXPECT_EQ(file.result, 0);
  EXPECT_EQ(file.name, "a\\b.txt");
  EXPECT_EQ(file.info.kind, INFO_KIND_FILE);
  EXPECT_EQ(file.info.size, 1u << 30);              // the low 32 bits of 5 GiB
  EXPECT_EQ(file.info.flags, UNTOUCHED_WORD | 1u);  // bit 0 set, the rest kept
  EXPECT_EQ(file.info.parent, static_cast<int32_t>(UNTOUCHED_WORD));

  const Filled folder = Fill(listing, 0, false);
  EXPECT_EQ(folder.result, 0);
  EXPECT_EQ(folder.name, "a");
  EXPECT_EQ(folder.info.kind, INFO_KIND_FOLDER);
  EXPECT_EQ(folder.info.flags, 0u);
  EXPECT_EQ(folder.info.size, UNTOUCHED_WORD);  // a folder never writes a size

  EXPECT_EQ(Fill(listing, 1, true).name, "root/a\\b.txt");
  EXPECT_EQ(Fill(listing, 0, true).name, "root/a");
}

TEST(EntryInfoRecord, SizesFrom2GiBTo4GiBStayWhole) {
  Listing listing({File(1, TOP, "big", 0xFFFFFFF0)});
  EXPECT_EQ(Fill(listing, 0, false).info.size, 0xFFFFFFF0u);
}

TEST(EntryInfoRecord, IndexBeyondTheTableWritesNothing) {
  Listing listing({File(1, TOP, "f")});
  const Filled beyond = Fill(listing, 1, false);
  EXPECT_EQ(beyond.result, 0);
  EntryInfo untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(std::memcmp(&beyond.info, &untouched, sizeof untouched), 0);
}

TEST(EntryInfoRecord, NoMemoryForTheName) {
  Listing listing({File(1, TOP, "f", 3)});
  b1host::CallContext call;
  call.allocator().faults.failNth = 1;
  EntryInfo info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(listing.archive.fillEntryInfo(0, false, &info, call.get()->allocator), 2);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.kind, static_cast<int32_t>(UNTOUCHED_WORD));
}

}  // namespace
