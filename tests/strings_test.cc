/*
 * Checks the string helpers against a fake environment that supplies the arguments and variables
 * they look up. Expansion sits under much of it: expand, assign and equal turn %1 or %PATH% into
 * text from env, while cutting, searching and number conversion are checked on plain text.
 * Overlong input is shortened without an error, so the tests pin exact sizes. The fixture is built
 * anew for each test, so a shifted argument or changed setting does not reach the next one.
 */
#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace quelm {
namespace {

struct StringsTest : ::testing::Test {
  // Must stay above str, which is built from it: members are constructed in the order they are
  // declared.
  testing::FakeEnvironment env;
  Strings str{env};
  void SetUp() override {
    // Index 0 is the program, so %9 gives nine; ten is out of reach of one digit until the
    // arguments are shifted.
    env.args = {"/bin/quelm", "one", "two", "three", "four", "five", "six", "seven",
                "eight", "nine", "ten", "eleven"};
    env.variables["PATH"] = "/usr/bin:/bin";
  }
};

TEST_F(StringsTest, AssignAndAppendKeepTheirLimits) {
  std::string var;
  str.assign(var, std::string(200, 'a'));
  EXPECT_EQ(var.size(), 127u);
  var = std::string(50, 'b');
  // 50 + 100 would make 150, but the total stops at 128, one more than assign keeps.
  str.append(var, std::string(100, 'c'));
  EXPECT_EQ(var.size(), 128u);
  var.clear();
  // An empty var shows the second limit: at most 121 characters of the added text are taken, even
  // with room for more.
  str.append(var, std::string(125, 'd'));
  EXPECT_EQ(var.size(), 121u);
  str.assign(var, Fixed{"%1-%PATH%"});
  EXPECT_EQ(var, "one-/usr/bin:/bin");
}

TEST_F(StringsTest, Expansion) {
  // A % before a space or at the end stays as text, but an unclosed name, as in "cut %PATH", is
  // dropped. With escape set, ~65 becomes the character with code 65, A.
  struct Case {
    const char* source;
    bool escape;
    const char* expected;
  } cases[] = {
      {"%path%", false, "/usr/bin:/bin"},
      {"[%Path%]", false, "[/usr/bin:/bin]"},
      {"[%NOT_SET_ANYWHERE%]", false, "[]"},
      {"100%", false, "100%"},
      {"50% off", false, "50% off"},
      {"a%%b", false, "ab"},
      {"%0 %9", false, "/bin/quelm nine"},
      {"cut %PATH", false, "cut "},
      {"x~65y", true, "xAy"},
      {"x~65y", false, "x~65y"},
      {"~<red>", true, "~<red>"},
      {"~q~", true, "q~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str.expand(c.source, c.escape), c.expected) << c.source;
  }
  EXPECT_EQ(str.expand(std::string(300, 'x'), false).size(), 128u);
  str.shift_arguments(1);
  EXPECT_EQ(str.expand("%9", false), "ten");
  str.shift_arguments(-1);
}

TEST_F(StringsTest, ComparisonAndSearch) {
  EXPECT_FALSE(str.equal("ABC", "ABCD"));
  EXPECT_FALSE(str.equal("abc", "ABC"));
  EXPECT_TRUE(str.equal_ignoring_case("abc", "ABC"));
  EXPECT_TRUE(str.equal("%1", "one"));
  // Positions count from 1 and 0 means not found. The sought text comes first here but second in
  // contains.
  EXPECT_EQ(str.position("B", "ABCB"), 2);
  EXPECT_EQ(str.position("Z", "ABC"), 0);
  EXPECT_TRUE(str.contains("XZIPX", "ZIP"));
  EXPECT_EQ(str.cut("ABCDEF", 2, 3), "BCD");
  EXPECT_EQ(str.cut("ABC", 5, 3), "");
  EXPECT_EQ(str.cut("ABC", 2, 10), "BC");
  EXPECT_EQ(str.cut("ABC", 1, 0), "");
  std::string var = "  \tmixed Case\r\n";
  str.trim(var, var);
  EXPECT_EQ(var, "mixed Case");
  str.upper_case(var);
  EXPECT_EQ(var, "MIXED CASE");
}

TEST_F(StringsTest, Numbers) {
  EXPECT_EQ(str.to_number(" -1,234x"), -1234);
  EXPECT_EQ(str.to_number(""), 0);
  EXPECT_EQ(str.to_number("+42"), 42);
  EXPECT_EQ(str.to_number("12,"), 12);
  EXPECT_EQ(str.from_number(1234567), "1,234,567");
  EXPECT_EQ(str.from_number(-1000), "-1,000");
  EXPECT_EQ(str.from_number(999), "999");
  str.thousands_separator = false;
  EXPECT_EQ(str.from_number(1234567), "1234567");
}

TEST_F(StringsTest, TildesAndUnclosedNames) {
  // In "a%PATH\r%b" the carriage return ends the open name and the rest is lost; a name running on
  // to the second % would have left the b.
  struct Case {
    const char* source;
    bool escape;
    const char* expected;
  } cases[] = {
      // Without the escape flag a tilde and the character after it stay as they are, so the
      // `%` behind it starts no reference; with it the `%` is shown as itself.
      {"~%1", false, "~%1"},
      {"~%1", true, "%1"},
      {"~~65", false, "~~65"},
      {"~~65", true, "~65"},
      {"a~", true, "a~"},
      {"~321", true, "A"},  // the code is taken in its low byte
      {"a%PATH\r%b", false, "a"},
      {"a%PATH", true, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str.expand(c.source, c.escape), c.expected) << c.source << " " << c.escape;
  }
  env.variables["LONG"] = std::string(200, 'v');
  // The x and 127 of the 200 v fill all 128 characters, so the y is dropped.
  EXPECT_EQ(str.expand("x%LONG%y", false), "x" + std::string(127, 'v'));
  std::string var;
  str.assign(var, Fixed{"~%1"});
  EXPECT_EQ(var, "~%1");
}

TEST_F(StringsTest, CutAndAppendAtTheirEdges) {
  EXPECT_EQ(str.cut("ABCDEF", 0, 3), "AB");  // position 0 lies before the text
  // Asks for positions -1, 0 and 1, of which only 1 holds a character.
  EXPECT_EQ(str.cut("ABCDEF", -1, 3), "A");
  EXPECT_EQ(str.cut("ABCDEF", 0, 1), "");
  EXPECT_EQ(str.cut("ABCDEF", 2, -1), "");
  EXPECT_EQ(str.cut("ABCDEF", 6, 1), "F");
  EXPECT_EQ(str.cut("ABCDEF", 7, 1), "");
  // The size after is min(before + min(appended, 121), 128): 5 and 125 give 5 + 121 = 126.
  struct Case {
    size_t before;
    size_t appended;
    size_t after;
  } cases[] = {{5, 125, 126}, {6, 121, 127}, {127, 10, 128}, {128, 1, 128}, {0, 121, 121}};
  for (const auto& c : cases) {
    std::string var(c.before, 'a');
    str.append(var, std::string(c.appended, 'b'));
    EXPECT_EQ(var.size(), c.after) << c.before << " + " << c.appended;
  }
}

TEST_F(StringsTest, ToNumberStopsAtTheFirstOtherCharacter) {
  // A single comma between digits is skipped, a second one ends the number. 4,294,967,296 is 2 to
  // the power 32, so the result needs more than 32 bits.
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"1,,2", 1}, {"\t+7", 7}, {"--5", 0},  {"12 34", 12},
      {"-", 0},    {",5", 0},   {"1,234,567", 1234567}, {" 4,294,967,296", 4294967296},
  };
  for (const auto& c : cases) EXPECT_EQ(str.to_number(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quelm
