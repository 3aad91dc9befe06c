// The pure command-text operations: redirection, words, the interpreter's own commands.

#include "services/command_text.h"

#include <gtest/gtest.h>

namespace quelm {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in quelm itself and not
// in the unnamed namespace below; without it a failed comparison would not show the fields by
// name.
void PrintTo(const Redirection& r, std::ostream* out) {
  *out << "{command \"" << r.command << "\", input " << r.has_input << " \"" << r.input
       << "\", output " << r.has_output << " \"" << r.output << "\", append " << r.append << "}";
}

namespace {

TEST(CommandTextTest, RedirectionIsTakenOut) {
  struct Case {
    const char* text;
    Redirection expected;
  } cases[] = {
      {"dir > NUL:", {"dir", false, "", true, "NUL", false}},
      {"arj l DOOM.ARJ >/VAR/LIB/QUELM/1.LST",
       {"arj l DOOM.ARJ", false, "", true, "/VAR/LIB/QUELM/1.LST", false}},
      {"sort <IN.TXT >>OUT.TXT /R", {"sort   /R", true, "IN.TXT", true, "OUT.TXT", true}},
      {"prog<in>out", {"prog", true, "in", true, "out", false}},
      {"prog >first >>second", {"prog", false, "", true, "second", true}},
      {"prog >>first >second", {"prog", false, "", true, "second", false}},
      {"prog >a|more", {"prog |more", false, "", true, "a", false}},
      {"prog >", {"prog", false, "", true, "", false}},
      {"prog >LPT1::", {"prog", false, "", true, "LPT1:", false}},
      {"\tprog\targ\t", {"prog\targ", false, "", false, "", false}},
      // Descriptor forms belong to the host shell and stay in the text.
      {"make 2>&1", {"make 2>&1", false, "", false, "", false}},
      {"make 2>errors >out", {"make 2>errors", false, "", true, "out", false}},
      {"echo x >&2", {"echo x >&2", false, "", false, "", false}},
      {"echo a2>x", {"echo a2", false, "", true, "x", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_redirection(c.text), c.expected) << c.text;
}

TEST(CommandTextTest, WordsAndTheirRespelling) {
  EXPECT_EQ(split_words("  a\tbb   c "), (std::vector<std::string>{"a", "bb", "c"}));
  EXPECT_TRUE(split_words(" \t ").empty());
  // The callback sees the words alone; the blanks between them, tabs and doubled spaces included,
  // must come back unchanged.
  const std::string respelled = respell_words(" unzip  -o\tGAME.ZIP ", [](std::string_view w) {
    return w == "GAME.ZIP" ? std::string("game.zip") : std::string(w);
  });
  EXPECT_EQ(respelled, " unzip  -o\tgame.zip ");
}

TEST(CommandTextTest, InterpreterCommandsAndTheNullDevice) {
  for (const char* word : {"dir", "DIR", "Ver", "VER", "rename", "Type", "cd"}) {
    EXPECT_TRUE(is_interpreter_command(word)) << word;
  }
  // The whole word must match: neither a longer word such as "cdx" nor a name with an extension
  // counts.
  for (const char* word : {"dir.exe", "unzip", "", "cdx", "ls"}) {
    EXPECT_FALSE(is_interpreter_command(word)) << word;
  }
  // Only the last component decides, whether '/', '\\' or a drive's colon precedes it, and one
  // closing colon is allowed.
  for (const char* name : {"NUL", "nul", "Nul:", "C:NUL", "/tmp/x/NUL", "SUB\\nul"}) {
    EXPECT_TRUE(is_null_device_name(name)) << name;
  }
  for (const char* name : {"NULL", "XNUL", "nul.txt", "/tmp/nul/x", ""}) {
    EXPECT_FALSE(is_null_device_name(name)) << name;
  }
}

}  // namespace
}  // namespace quelm
