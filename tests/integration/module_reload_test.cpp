// A host may load the module for each document and unload it after: the
// module must still load, open and close after many such cycles in one
// process, and loading it must not take anything the unloading leaves
// behind (a Windows process has only 1088 thread-local storage slots).
// A failed load may end the process, so this runs as a CTest test of its
// own (module_reload), not with the other integration tests.
#include <gtest/gtest.h>

#include <string>

#include "b1writer.h"
#include "module_fixture.h"

namespace {

constexpr int CYCLES = 1500;

std::string oneFileArchive() {
  namespace w = b1writer;
  std::string volume =
      w::head(true, 1, 1) + w::dataBlock(1, w::fileDataRecord(1, w::NULL_NUMBER, "a", 5) + "hello");
  const size_t catalogAt = volume.size();
  volume +=
      w::catalogBlock(1, w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "a", 5) + w::nullNumber());
  volume += w::trailer(true, "c:1/" + std::to_string(catalogAt) + "/0");
  return volume;
}

TEST(ModuleReload, DISABLED_LoadsAndWorksAfterManyLoadUnloadCycles) {
  const std::string archive = oneFileArchive();
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    b1test::ModuleFixture m;  // loads the module; unloads it when it goes
    ASSERT_TRUE(m.ready()) << "load " << cycle + 1 << ": " << m.error();
    if (cycle % 100 != 0 && cycle != CYCLES - 1) continue;
    b1test::OpenedArchive opened = m.openArchive({archive}, "reload.b1");
    ASSERT_EQ(opened.error, OVERR_OK) << "load " << cycle + 1;
    EXPECT_EQ(m.extractToString(opened.context, 0).bytes, "hello");
    m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

}  // namespace
