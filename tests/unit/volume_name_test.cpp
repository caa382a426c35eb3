// Next-volume names and the extension check that comes before them.
#include <gtest/gtest.h>

#include <string>

#include "archive/cb1.h"

namespace {

// The expected names pin how the number is read: the leading integer after ".part", plus one,
// padded with zeros to four characters. "arc.part12x.b1" reads as 12 and becomes 0013, a missing
// number counts as 0 and becomes 0001, and a minus sign takes one of the four places, so -5
// becomes "-004".
TEST(NextVolumeName, RewritesToTheNextNumber) {
  const struct {
    const char *before;
    const char *after;
  } cases[] = {
      {"arc.part0001.b1", "arc.part0002.b1"},
      {"C:\\in\\my.arc.part0009.b1", "C:\\in\\my.arc.part0010.b1"},
      {"arc.part1.b1", "arc.part0002.b1"},
      {"arc.part9999.b1", "arc.part10000.b1"},
      {"arc.part.b1", "arc.part0001.b1"},
      {"arc.part12x.b1", "arc.part0013.b1"},
      {".part0001.b1", ".part0002.b1"},
      {"arc.part007.b1", "arc.part0008.b1"},
      {"arc.part3rd.b1", "arc.part0004.b1"},
      {"my.arc.old.part0001.b1", "my.arc.old.part0002.b1"},
      {"d.x/arc.part0001.b1", "d.x/arc.part0002.b1"},
      {"arc.part 42.b1", "arc.part0043.b1"},
      {"arc.part-5.b1", "arc.part-004.b1"},
      {"arc.part2147483646.b1", "arc.part2147483647.b1"},
  };
  for (const auto &c : cases) {
    std::string name = c.before;
    EXPECT_EQ(b1::nextVolumeName(name), 0) << c.before;
    EXPECT_EQ(name, c.after);
  }
}

// A refusal is code 4 with the name left as it was, so both are checked. Case matters, nothing may
// follow "b1", and "part" needs a dot before it, which is why "part0001.b1" fails while
// ".part0001.b1" passes.
TEST(NextVolumeName, RefusesNamesOffThePattern) {
  const char *cases[] = {
      "arc",
      "arc.B1",
      "arc.part0001.B1",
      "arc.part0001.b10",
      "arc.part0001.b1 ",
      "arc.part0001.",
      "part0001.b1",
      "arc.b1",
      ".b1",
      "arc.Part0001.b1",
      "arc.PART0001.b1",
      "arc.vol0001.b1",
      "arc.par.b1",
      "dir.x\\arc.b1",
      "",
      "arc.part2147483647.b1",   // no next number in 32 bits
      "arc.part99999999999.b1",  // reads as the largest number
  };
  for (const char *before : cases) {
    std::string name = before;
    EXPECT_EQ(b1::nextVolumeName(name), 4) << '"' << before << '"';
    EXPECT_EQ(name, before);
  }
}

TEST(NextVolumeName, ChainsFromCallToCall) {
  std::string name = "arc.part0001.b1";
  // Each result must be valid input for the next call; ten steps from 1 end at 11.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b1::nextVolumeName(name), 0);
  EXPECT_EQ(name, "arc.part0011.b1");
}

// Folder separators get no special treatment: the last dot of "dir.x\\file" lies in the folder's
// name, so the rest of the path comes back.
TEST(GetExtension, TextAfterTheLastDot) {
  const struct {
    const char *path;
    const char *extension;
  } cases[] = {{"a.part0001.b1", "b1"}, {"a.B1", "B1"}, {"a.", ""},
               {"noext", ""},           {"", ""},       {"dir.x\\file", "x\\file"}};
  for (const auto &c : cases) EXPECT_EQ(b1::getExtension(c.path), c.extension) << c.path;
}

}  // namespace
