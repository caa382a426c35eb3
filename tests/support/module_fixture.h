// Drives the built module through its real export, as a host does.
//
//   b1test::ModuleFixture m;                       // loads the module beside the test binary
//   ASSERT_TRUE(m.ready()) << m.error();
//   auto opened = m.openArchive(volumes, "x.part0001.b1");   // volumes: bytes of each volume
//   ASSERT_EQ(opened.error, OVERR_OK);
//   auto entries = m.listEntries(opened.context);
//   auto out = m.extractToString(opened.context, 0);   // out.code, out.bytes, out.stats
//   m.closeArchive(opened.context);
//   EXPECT_EQ(m.leftovers(), "");                  // no block, library or stream left
//
// Faults: set m.host.faults, m.host.allocator().faults or m.call.allocator().faults
// before the call under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "b1reader.h"
#include "stand_in_host.h"

namespace b1test {

struct OpenedArchive {
  ReaderContext *context = nullptr;  // null when the open failed
  int32_t error = -1;                // openContainer's error code
  InputStream *input = nullptr;      // the first volume's stream (pinned; the fixture frees it)
};

// What getEntryInfo gave for one index (names and children copied, the
// module's blocks released again).
struct EntryListing {
  int32_t code = -1;
  bool hasName = false;
  std::string name;
  int32_t kind = -1;
  uint32_t size = 0;
  uint32_t flags = 0;
  int32_t parent = 0;
  int32_t childCount = 0;
  std::vector<int32_t> children;
};

struct Extraction {
  int32_t code = -1;
  std::string bytes;
  b1host::StreamStats stats;  // of the output stream
};

// Name of volume `number` (1-based) of a multi-volume archive: stem.part0001.b1, ...
std::string volumeFileName(const std::string &stem, int32_t number);

struct ModuleFixture {
  ModuleFixture();
  ~ModuleFixture();  // closes the archives still open, then frees their inputs
  ModuleFixture(const ModuleFixture &) = delete;
  ModuleFixture &operator=(const ModuleFixture &) = delete;

  bool ready() const { return module.loaded(); }
  const std::string &error() const { return module.error(); }
  const ContainerReaderInterface &api() const { return module.table(); }

  // Opens volumes[0] (from memory) as the input. With filePath
  // stem.partN.b1, volumes[k] is served by openStream as stem.part(N+k).b1;
  // nothing else is served. filePath becomes the host's file path.
  OpenedArchive openArchive(const std::vector<std::string> &volumes,
                            const std::string &filePath = "", uint32_t flags = 0);
  // Opens a stream of the caller's (which keeps owning it).
  OpenedArchive openInput(InputStream *input, uint32_t flags = 0);
  void closeArchive(ReaderContext *context);

  // getContainerInfo's numEntries; -1 when it fails.
  int32_t entryCount(ReaderContext *context);
  // getEntryInfo for every index that getContainerInfo reports.
  std::vector<EntryListing> listEntries(ReaderContext *context);
  EntryListing entryInfo(ReaderContext *context, int32_t index);
  // extractEntry into a collecting stream.
  Extraction extractToString(ReaderContext *context, int32_t index);

  // Empty when nothing is left: no live block in either allocator, no
  // library loaded, no volume or scratch stream open. Otherwise says what.
  std::string leftovers() const;

  b1host::LoadedModule module;
  b1host::StandInHost host;
  b1host::CallContext call;

 private:
  std::vector<ReaderContext *> open_;
  std::vector<InputStream *> inputs_;
};

}  // namespace b1test
