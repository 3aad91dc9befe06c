// Inputs the fuzzers in fuzz/ turned up, kept here as ordinary regression cases.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "host/dos_files.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using namespace std::string_literals;

// A zero byte (a settings or command-file line may hold one) ends the text for the expansion
// wherever it stands; it used to slip through after a tilde and then cut host paths short.
TEST(BadInputExpansion, ZeroByteEndsTheText) {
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
TEST(BadInputCut, ExtremeStartsAndLengths) {
  testing::FakeEnvironment env;
  Strings str{env};
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t start;
    int64_t length;
    const char* expected;
  } cases[] = {
      {kMin, kMax, ""},      {kMin, kMin, ""},  {kMin, 1, ""},     {-1, kMax, "ABCDEF"},
      {0, 3, "AB"},          {-2, 3, ""},       {kMax, kMax, ""},  {2, kMax, "BCDEF"},
      {1, kMin, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str.cut("ABCDEF", c.start, c.length), c.expected) << c.start << ", " << c.length;
  }
}

// Host names may hold "*" and "?" themselves.  A star in the pattern stays a wildcard where the
// name has a star; it used to be taken as the literal character, so "*" missed "*2" and
// "*.ARJ" missed "*x.arj".
TEST(BadInputWildcards, StarsAndMarksInHostNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "*2", true},
      {"*.ARJ", "*x.arj", true},
      {"*.*", "a*b?c", true},
      {"A*", "a*", true},
      {"*B", "*a*b", true},
      {"?", "*", true},
      {"*.ZIP", "*x.arj", false},
      {"X?", "*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace quelm
