// The colours of a terminal type, read from compiled terminfo entries.

#include "host/terminfo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e.h"
#include "support/terminfo_entry.h"

namespace quelm {
namespace {

using testing::numbers_with_colours;
using testing::terminfo_entry;

// Tells two failures apart: -1 for an entry that can be read but gives no colours, whether absent,
// cancelled or beyond its last number, and nullopt for bytes that are no complete entry. An odd
// count of booleans matters because the format then adds a padding byte before the numbers.
TEST(TerminfoTest, ColoursOfAnEntry) {
  struct Case {
    const char* what;
    std::string entry;
    std::optional<int> colours;
  } cases[] = {
      {"8 colours", terminfo_entry("xterm|an xterm", numbers_with_colours(8)), 8},
      {"none", terminfo_entry("vt100", numbers_with_colours(-1)), -1},
      {"cancelled", terminfo_entry("vt100", numbers_with_colours(-2)), -1},
      {"2 colours after an odd count of booleans",
       terminfo_entry("mono", numbers_with_colours(2), false, 3), 2},
      {"256 colours in 32-bit numbers",
       terminfo_entry("xterm-256color", numbers_with_colours(256), true), 256},
      {"16 million colours", terminfo_entry("direct", numbers_with_colours(1 << 24), true, 1),
       1 << 24},
      {"too few numbers to hold the colours", terminfo_entry("old", {80, 8, 24}), -1},
      {"cut short", terminfo_entry("xterm", numbers_with_colours(8)).substr(0, 30), std::nullopt},
      {"not an entry", "#!/bin/sh\necho hello\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colours_in_entry(c.entry), c.colours) << c.what;
}

TEST(TerminfoTest, SearchOrder) {
  // The empty part between the two colons of "/a::/b" stands for the four system directories,
  // which also follow at the end. They are thus listed twice, and the order is kept.
  EXPECT_EQ(
      terminfo_dirs("/ti", "/home/u", "/a::/b"),
      (std::vector<std::string>{"/ti", "/home/u/.terminfo", "/a", "/etc/terminfo", "/lib/terminfo",
                                "/usr/share/terminfo", "/usr/lib/terminfo", "/b", "/etc/terminfo",
                                "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}));
  // All three settings may be null; the system directories are then the whole start of the search.
  EXPECT_EQ(terminfo_dirs(nullptr, nullptr, nullptr).front(), "/etc/terminfo");
}

TEST(TerminfoTest, FindsTheFirstEntryOfTheName) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  // Entries lie in a directory named after the first letter or after its hex code: m is 6d.
  fs::create_directories(dir / "first/m");
  fs::create_directories(dir / "second/6d");
  fs::create_directories(dir / "second/x");
  testing::write_file(dir / "first/m/mono", terminfo_entry("mono", numbers_with_colours(-1)));
  testing::write_file(dir / "second/6d/mono", terminfo_entry("mono", numbers_with_colours(8)));
  testing::write_file(dir / "second/6d/mixed", terminfo_entry("mixed", numbers_with_colours(16)));
  testing::write_file(dir / "second/x/broken", "not an entry");
  // The first directory does not exist, and the search must simply go on to the next.
  const std::vector<std::string> dirs{(dir / "missing").string(), (dir / "first").string(),
                                      (dir / "second").string()};
  // The first entry found decides, even when it says there are no colours: the 8 in the second
  // directory is not used.
  EXPECT_EQ(terminfo_colours("mono", dirs), -1);
  EXPECT_EQ(terminfo_colours("mixed", dirs), 16) << "under the first letter's hex code";
  EXPECT_EQ(terminfo_colours("broken", dirs), std::nullopt);
  EXPECT_EQ(terminfo_colours("unknown", dirs), std::nullopt);
  EXPECT_EQ(terminfo_colours("m/mono", {(dir / "first").string()}), std::nullopt)
      << "a name is never a path";
  EXPECT_EQ(terminfo_colours("", dirs), std::nullopt);
}

}  // namespace
}  // namespace quelm
