// The start-up stops of both editions, read from the plain-text screens on standard output:
// the message lines on rows 8 to 15, the command-line box on rows 17 to 20 where the message
// has one, then the help screen in the edition's variant.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/shown_text.h"
#include "texts/help.h"
#include "texts/messages.h"
#include "texts/settings.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

/// A row of a plain-text screen as code points, padded to 80 columns.
std::u32string columns_of(const std::string& row) {
  // Each code point counts as one column, so a box-drawing character, three bytes in UTF-8, takes
  // one place and the callers can index by screen column.
  std::u32string out;
  for (size_t i = 0; i < row.size();) {
    // Without the cast a byte from 0x80 up would be negative where char is signed, and would pass
    // for ASCII in the test below.
    const auto byte = static_cast<unsigned char>(row[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For ┌ (E2 94 8C) it leaves 2, and the loop makes 0x94 and then 0x250C of it.
    char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    // The second condition stops at the end of the row, so a character cut off there is not read
    // past the string.
    for (int k = 1; k < length && i + static_cast<size_t>(k) < row.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(row[i + static_cast<size_t>(k)]) & 0x3F);
    }
    out += code;
    i += static_cast<size_t>(length);
  }
  // This cuts as well as pads: what lies beyond column 80 is dropped, and span can ask for columns
  // up to 80 even on a short row.
  out.resize(80, U' ');
  return out;
}

// Widens byte by byte, which equals the decoded row for 7-bit text alone; the expected texts
// passed here must be plain ASCII.
std::u32string ascii(const std::string& text) {
  return std::u32string(text.begin(), text.end());
}

/// Columns first .. last (from 1) of a row.
std::u32string span(const std::string& row, int first, int last) {
  // Both ends are included, so 5 to 74 gives 70 code points. The first column must be at least 1,
  // since 0 would wrap to a huge offset and make substr throw.
  return columns_of(row).substr(static_cast<size_t>(first - 1),
                                static_cast<size_t>(last - first + 1));
}

/// The column a text of this length starts at when it is centred.
int centred_start(const std::string& text) {
  // Ten characters start at column 35 and end at 44; eleven also start at 35 and end at 45, as the
  // division rounds down. The length is in bytes, so this too holds for ASCII texts.
  return 40 - static_cast<int>(text.size()) / 2;
}

// Works on its own copy of the text. The inner cast matters because toupper is undefined for
// negative values other than EOF.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using testing::shown;

// Collects the relative paths of files and directories at every depth. Comparing two such sets
// shows an entry added, removed or renamed during a run, but not a change inside a file.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}

// What differs between the editions in the message test: the program to run, the name expected at
// the start of the command-line box, and the two help lines that tell the variants apart.
struct EditionRun {
  const char* binary;
  const char* own_name;
  Fixed help_1;   // the first help line shown after a usage error
  Fixed help_10;  // and the last
};

// After a usage error the network edition has its own first and last help line, while the
// single-user edition shows the same ones as for a help switch.
const EditionRun kEditions[] = {
    {QUELM_NET_BINARY, "quelm-net", texts::error_help_1, texts::error_help_10},
    {QUELM_SU_BINARY, "quelm-su", texts::help_1, texts::help_10},
};

// GoogleTest builds a new fixture for each test, so tests do not share a directory, though the
// runs within one test do. `dir` must stay the first member, because the paths below are
// initialised from it.
struct E2eStartup : ::testing::Test {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path work = dir / "work";
  fs::path cwd = dir / "cwd";
  fs::path empty_path = dir / "nothing";

  // The directories and the settings file are in place before a test takes its first snapshot with
  // tree, so a later difference comes from the run itself.
  void SetUp() override {
    for (const fs::path& p : {home, work, cwd, empty_path}) fs::create_directories(p);
    testing::write_file(home / std::string(texts::settings_file_name.text),
                        std::string(texts::screen_times_header.text) + "\r\n" +
                            std::string(texts::opening_screen_key.text) + "=0\r\n" +
                            std::string(texts::closing_screen_key.text) + "=0\r\n");
  }

  // Runs one edition in the fixture's directories. QUELM_HOME leads it to the settings written by
  // SetUp rather than to those of the person running the tests.
  testing::RunResult run(const char* binary, const std::vector<std::string>& args,
                         bool without_path = false) {
    RunOptions options;
    options.binary = binary;
    options.args = args;
    options.cwd = cwd;
    options.env["QUELM_HOME"] = home.string();
    // The directory exists but is empty, so a search along PATH finds no program at all.
    if (without_path) options.env["PATH"] = empty_path.string();
    return testing::run_binary(options);
  }
};

// Ten cases for two editions make twenty runs in the same directories. This works because a
// refused start must leave the tree as it was, which is checked after each run.
TEST_F(E2eStartup, EveryStartUpStopShowsItsMessageAndTheEditionsHelp) {
  const std::string w = work.string();
  // `lines` names the rows that carry text; a row from 8 to 15 missing from it must be blank.
  // `box` and `help` say whether the command-line box and a second screen are expected, and `name`
  // goes into the failure text.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool without_path;
    std::vector<std::pair<int, Fixed>> lines;  // row, line
    bool box;
    bool help;
  } cases[] = {
      {"14: no argument",
       {},
       false,
       {{9, texts::no_arguments_2},
        {11, texts::no_arguments_4},
        {12, texts::shared_help_shows},
        {14, texts::no_arguments_7}},
       true,
       true},
      {"15: second argument missing",
       {"c:"},
       false,
       {{9, texts::missing_argument_2_2},
        {11, texts::missing_argument_2_4},
        {12, texts::shared_help_shows},
        {14, texts::shared_see_help}},
       true,
       true},
      {"10: third argument missing",
       {"c:", w},
       false,
       {{9, texts::missing_argument_3_2},
        {11, texts::missing_argument_3_4},
        {12, texts::missing_argument_3_5},
        {14, texts::missing_argument_3_7}},
       true,
       true},
      {"9: fourth argument missing",
       {"c:", w, "game"},
       false,
       {{9, texts::missing_argument_4_2},
        {11, texts::missing_argument_4_4},
        {12, texts::missing_argument_4_5},
        {14, texts::missing_argument_4_7}},
       true,
       true},
      {"13: fifth argument missing",
       {"c:", w, "game", "zip"},
       false,
       {{9, texts::missing_argument_5_2},
        {11, texts::shared_fifth_argument},
        {12, texts::shared_program_forms},
        {14, texts::shared_help_follows}},
       true,
       true},
      {"7: no such work directory",
       {"c:", w + "/missing", "game", "zip", "doom", "-Fast"},
       false,
       {{9, texts::no_work_dir_2},
        {11, texts::no_work_dir_4},
        {12, texts::no_work_dir_5},
        {14, texts::shared_see_help}},
       true,
       true},
      {"3: the root directory",
       {"c:", "/", "game", "zip", "doom"},
       false,
       {{9, texts::root_dir_2},
        {11, texts::root_dir_4},
        {12, texts::root_dir_5},
        {14, texts::shared_choose_other_dir}},
       true,
       true},
      {"2: the reserved directory",
       {"c:", "/tmp", "game", "zip", "doom"},
       false,
       {{9, texts::reserved_work_dir_2},
        {11, texts::reserved_work_dir_4},
        {14, texts::shared_choose_other_dir}},
       true,
       true},
      {"17: no accepted code",
       {"c:", w, "game", "rar", "doom", "a", "b"},
       false,
       {{9, texts::bad_operations_2}, {11, texts::bad_operations_4}, {13, texts::bad_operations_6}},
       true,
       true},
      {"16: no shell along PATH",
       {"c:", w, "game", "zip", "doom"},
       true,
       {{9, texts::required_program_2},
        {11, texts::required_program_4},
        {12, texts::required_program_5},
        {13, texts::required_program_6},
        {14, texts::shared_nothing_changed}},
       false,
       false},
  };
  for (const EditionRun& edition : kEditions) {
    for (const auto& c : cases) {
      const std::string what = std::string(edition.own_name) + ", message " + c.name;
      const std::set<std::string> before = tree(dir.path());
      const testing::RunResult result = run(edition.binary, c.args, c.without_path);
      // A refused start still ends with status 0, so the screens are what tells the cases apart.
      EXPECT_EQ(result.exit_code, 0) << what;
      EXPECT_EQ(tree(dir.path()), before) << what;

      const auto screens = testing::split_screens(result.output);
      // ASSERT rather than EXPECT, because screens[0] and, with help, screens[1] are read below
      // and must exist.
      ASSERT_EQ(screens.size(), c.help ? 2u : 1u) << what << "\n" << result.output;
      const auto& message = screens[0];

      // Rows 8 to 15: the message's lines centred, every other row empty inside the panel.
      for (int row = 8; row <= 15; ++row) {
        std::string line;
        for (const auto& [at, text] : c.lines) {
          if (at == row) line = std::string(text.text);
        }
        // Columns 5 to 74 are the 70 columns between the panel's side borders, so the borders do
        // not disturb the comparison.
        const std::u32string inside = span(message[static_cast<size_t>(row - 1)], 5, 74);
        if (line.empty()) {
          EXPECT_EQ(inside, std::u32string(70, U' ')) << what << ", row " << row;
        } else {
          // The search result counts from column 5, hence the subtraction. A line of 30 characters
          // starts at column 25 and must be found at 20; a missing line gives npos and fails too.
          EXPECT_EQ(inside.find(ascii(line)), static_cast<size_t>(centred_start(line) - 5))
              << what << ", row " << row << ": " << message[static_cast<size_t>(row - 1)];
        }
      }

      // Rows 17 to 20: the box with the command line as given, or nothing.
      if (c.box) {
        std::string given = edition.own_name;
        // The first five arguments are shown in upper case and later ones as typed: `c: W game rar
        // doom a b` ends in `GAME RAR DOOM a b`.
        for (size_t n = 0; n < c.args.size(); ++n)
          given += " " + (n < 5 ? upper(c.args[n]) : c.args[n]);
        // The minimum keeps resize from lengthening a short command line, which would append NUL
        // characters that are not on the screen.
        given.resize(std::min<size_t>(given.size(), 66));  // what fits inside the box
        const std::string heading(texts::command_box_heading.text);
        EXPECT_EQ(span(message[16], centred_start(heading),
                       centred_start(heading) + static_cast<int>(heading.size()) - 1),
                  ascii(heading))
            << what;
        // The indexes count from 0, so 17 to 19 are rows 18 to 20. The box has its borders in
        // columns 6 and 73, which leaves 66 columns inside.
        EXPECT_EQ(span(message[17], 6, 6) + span(message[17], 73, 73), U"┌┐") << what;
        EXPECT_EQ(span(message[18], 6, 6) + span(message[18], 73, 73), U"││") << what;
        EXPECT_EQ(span(message[19], 6, 6) + span(message[19], 73, 73), U"└┘") << what;
        // A command line cut to the full 66 characters starts at column 7 and so must be found at
        // 0; a shorter one lies further right.
        EXPECT_EQ(span(message[18], 7, 72).find(ascii(given)),
                  static_cast<size_t>(centred_start(given) - 7))
            << what << ": " << message[18];
      } else {
        // Without a box, row 16 is checked as well, so the blank area joins the message rows above
        // it.
        for (int row = 16; row <= 20; ++row) {
          EXPECT_EQ(span(message[static_cast<size_t>(row - 1)], 5, 74), std::u32string(70, U' '))
              << what << ", row " << row;
        }
      }

      if (c.help) {
        const auto& help = screens[1];
        // Result 0 means that the help text starts exactly at column 6. Checking the first and
        // last line is enough to tell the edition's variant.
        EXPECT_EQ(span(help[7], 6, 74).find(ascii(shown(edition.help_1))), 0u)
            << what << ": " << help[7];
        EXPECT_EQ(span(help[18], 6, 74).find(ascii(shown(edition.help_10))), 0u)
            << what << ": " << help[18];
        EXPECT_NE(help[20].find(std::string(texts::prompt.text)), std::string::npos) << what;
      }
    }
  }
}

// The words after a switch must not bring up a message: a lone help screen is expected even for
// `-? c: /`, with the root directory among the arguments.
TEST_F(E2eStartup, AHelpSwitchShowsTheHelpWithoutAMessage) {
  for (const EditionRun& edition : kEditions) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-?", "c:", "/"},
          std::vector<std::string>{"/?"}, std::vector<std::string>{"--help", "x", "y", "z", "w"}}) {
      const std::string what = std::string(edition.own_name) + " " + args[0];
      const std::set<std::string> before = tree(dir.path());
      const testing::RunResult result = run(edition.binary, args);
      EXPECT_EQ(result.exit_code, 0) << what;
      EXPECT_EQ(tree(dir.path()), before) << what;
      const auto screens = testing::split_screens(result.output);
      ASSERT_EQ(screens.size(), 1u) << what << "\n" << result.output;
      const auto& help = screens[0];
      // Pairs with `lines` by position, so both arrays and the loop bound of 10 must change
      // together. Here both editions are held to the same help, including the network edition,
      // which has other first and last lines after an error.
      const int rows[] = {8, 10, 11, 12, 13, 14, 15, 16, 18, 19};
      const Fixed lines[] = {texts::help_1,        texts::help_2,        texts::help_shared_3,
                             texts::help_shared_4, texts::help_shared_5, texts::help_shared_6,
                             texts::help_shared_7, texts::help_shared_8, texts::help_9,
                             texts::help_10};
      for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(span(help[static_cast<size_t>(rows[n] - 1)], 6, 74).find(ascii(shown(lines[n]))),
                  0u)
            << what << ", row " << rows[n];
      }
    }
  }
}

// The title alone, as a package script or an administrator reads it: no screen, nothing on
// standard error, nothing written.
TEST_F(E2eStartup, VersionSwitchPrintsTheTitleLine) {
  const std::string version = QUELM_PROJECT_VERSION;
  // The whole output is compared with these strings, line end included, so a screen or a further
  // line before or after the title would fail.
  const std::pair<const char*, std::string> editions[] = {
      {QUELM_NET_BINARY, "QUELM " + version + " (Network/Multitasker)\n"},
      {QUELM_SU_BINARY, "QUELM " + version + " (Single-User)\n"},
  };
  for (const auto& [binary, line] : editions) {
    const std::set<std::string> before = tree(dir.path());
    // Also where no shell can be found along PATH: the version needs none.
    for (const bool without_path : {false, true}) {
      const testing::RunResult result = run(binary, {"--version"}, without_path);
      EXPECT_EQ(result.exit_code, 0) << binary;
      EXPECT_EQ(result.output, line) << binary;
      EXPECT_EQ(result.errors, "") << binary;
      EXPECT_EQ(tree(dir.path()), before) << binary;
    }
  }
}

}  // namespace
}  // namespace quelm
