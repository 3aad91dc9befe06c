// Inputs the fuzzers in fuzz/ turned up, kept here as ordinary regression cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "archive/archive.h"
#include "host/dos_files.h"
#include "host_tree.h"
#include "services/exit.h"
#include "services/files.h"
#include "support/e2e.h"
#include "support/fake_host.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/settings.h"

namespace quelm {
namespace {

using namespace std::string_literals;

// A zero byte (a settings or command-file line may hold one) ends the text for the expansion
// wherever it stands; it used to slip through after a tilde and then cut host paths short.
TEST(BadInputExpansionTest, ZeroByteEndsTheText) {
  testing::FakeEnvironment env;
  env.variables["PATH"] = "/usr/bin";
  Strings str{env};
  struct Case {
    std::string source;
    bool escape;
    std::string expected;
  } cases[] = {
      {"a~\0b"s, true, "a~"},
      {"a~\0b"s, false, "a~"},
      {"~65\0~66"s, true, "A"},
      {"50%\0PATH%"s, false, "50%"},
      {"%PATH%\0%PATH%"s, false, "/usr/bin"},
      {"\0abc"s, true, ""},
  };
  for (const auto& c : cases) {
    const std::string out = str.expand(c.source, c.escape);
    EXPECT_EQ(out, c.expected) << ::testing::PrintToString(c.source);
    EXPECT_EQ(out.find('\0'), std::string::npos);
  }
  std::string var;
  str.trim(var, "  x~\0y  "s);
  EXPECT_EQ(var, "x~");
}

// Positions before the first character shorten a cut.  With the extreme starts and lengths
// the operation accepts, that shortening used to overflow (the sanitizer build reports it).
TEST(BadInputCutTest, ExtremeStartsAndLengths) {
  testing::FakeEnvironment env;
  Strings str{env};
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t start;
    int64_t length;
    const char* expected;
  } cases[] = {
      {kMin, kMax, ""}, {kMin, kMin, ""}, {kMin, 1, ""},      {-1, kMax, "ABCDEF"}, {0, 3, "AB"},
      {-2, 3, ""},      {kMax, kMax, ""}, {2, kMax, "BCDEF"}, {1, kMin, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str.cut("ABCDEF", c.start, c.length), c.expected) << c.start << ", " << c.length;
  }
}

// An archiver's listing may claim any number of files and bytes.  Counts too large for 64 bits
// used to overflow (undefined, and in practice a small or negative need that lets the unpacking
// fill the disk); the allowance now stops at the largest value before it is divided by 3, and
// the run stops with the not-enough-disk-space message.
TEST(BadInputListingTest, ClaimsBeyond64BitsNeedMoreRoomThanAnyDisk) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* size;
    const char* count;
    int16_t allowance;
    int64_t needed;
    bool stops;
  } cases[] = {
      {"12", "9999999999999999", 4096, 12 + kMax / 3, true},
      {"999999999999999", "9999999999999999", 32767, 999999999999999 + kMax / 3, true},
      {"12", "9999999999999999", -32768, 12 + kMin / 3, false},
      {"50000", "10", 4096, 50000 + 81920 / 3, false},
  };
  // The arj format: the count in columns 1 to 12, the size in columns 14 to 23, pushed right
  // by a count that runs on past its field.
  const texts::ListingFormat& format = texts::listing_formats[0];
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::write_file(dir / "GAME.zip", "not read");
    testing::FakeHost fake;
    auto sys = fake.make_system(kSingleUserEdition);
    sys->v.home_dir = dir.path().string() + "/";
    sys->v.archive_base = (dir / "GAME").string();
    sys->v.per_file_allowance = c.allowance;
    sys->v.use_archive_listing = texts::affirmative_word.text;
    make_temp_name(*sys);  // the name the check will use: the clock is fake
    std::string totals = c.count;
    totals.resize(std::max(totals.size(), static_cast<size_t>(format.count_length)) + 1, ' ');
    totals += c.size;
    testing::write_file(dir / (sys->v.temp_name_digits + std::string(texts::listing_suffix.text)),
                        "listing\n" + std::string(format.separator.text) + "\n" + totals + "\n");

    const bool stopped = testing::ends_program([&] { check_disk_space(*sys); });
    EXPECT_EQ(sys->v.listing_space_needed, c.needed) << c.count << " x " << c.allowance;
    EXPECT_EQ(stopped, c.stops) << c.count << " x " << c.allowance;
    if (c.stops) EXPECT_EQ(sys->v.message_key, texts::key_disk_space.text);
    EXPECT_TRUE(fake.processes.ran.empty());
  }
}

// The program's own command line starts with its name, which the command line gave.  When that
// name is one of the interpreter's own commands ("TYPE") and the program file is a script
// beside it, the whole line, arguments included, used to go to the shell: ";touch PWNED" in an
// argument ran touch.  A program file in the current directory now wins; without one the
// interpreter's command still runs through the interpreter.
TEST(BadInputProgramsTest, AProgramNamedLikeAnInterpreterCommandGetsPlainArguments) {
  struct Case {
    const char* file;  // in the work directory; "*" marks an executable
    const char* command;
    std::vector<std::string> expected;  // "@" stands for the work directory
  } cases[] = {
      {"type.sh",
       "TYPE ;touch PWNED $(id) `id`",
       {"/bin/sh", "@/type.sh", ";touch", "PWNED", "$(id)", "`id`"}},
      {"dir*", "DIR a|b&&c", {"@/dir", "a|b&&c"}},
      {"other.sh", "TYPE a;b", {"/bin/sh", "-c", "TYPE a;b"}},
  };
  for (const auto& c : cases) {
    testing::HostTree tree({"work/", std::string("work/") + c.file});
    testing::FakeHost fake;
    fake.environment.variables["PATH"] = tree.root();
    auto sys = fake.make_system();
    ASSERT_TRUE(change_directory(*sys, tree.root() + "/work"));
    start_program(*sys, c.command);
    ASSERT_EQ(fake.processes.ran.size(), 1u) << c.command;
    std::vector<std::string> expected;
    for (const std::string& word : c.expected) {
      expected.push_back(word[0] == '@' ? tree.root() + "/work" + word.substr(1) : word);
    }
    EXPECT_EQ(fake.processes.ran[0].argv, expected) << c.command;
  }
}

// Host names may hold "*" and "?" themselves.  A star in the pattern stays a wildcard where the
// name has a star; it used to be taken as the literal character, so "*" missed "*2" and
// "*.ARJ" missed "*x.arj".
TEST(BadInputWildcardsTest, StarsAndMarksInHostNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "*2", true},          {"*.ARJ", "*x.arj", true}, {"*.*", "a*b?c", true},
      {"A*", "a*", true},         {"*B", "*a*b", true},      {"?", "*", true},
      {"*.ZIP", "*x.arj", false}, {"X?", "*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace quelm
