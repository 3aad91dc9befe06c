// The message screen on a memory screen: the table lookup, the lines a message composes, the
// command-line box, and the notices and stop shortcuts beside it.

#include "messages/messages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "messages/message_table.h"
#include "support/fake_host.h"
#include "texts/messages.h"
#include "texts/settings.h"

namespace quelm {
namespace {

using testing::row_text;

/// The cells of a row from column `first` to `last` as UTF-8.
std::string cells(const Frame& frame, int row, int first, int last) {
  // Rows and columns count from 1, and both ends are included. A cell outside ASCII becomes
  // several bytes, so the result's size is not its width in columns.
  std::string out;
  for (int column = first; column <= last; ++column) out += cp437_to_utf8(frame.at(row, column).ch);
  return out;
}

// The piece is a string because a line-drawing character such as "─" takes several bytes in UTF-8,
// which the fill constructor of std::string cannot repeat.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

/// `text` as it stands centred on an 80-column row, columns 1 to 80 (ASCII texts only).
std::string centred(const std::string& text) {
  // Columns count from 1, the string from 0. Four characters start at column 38 and end at 41,
  // leaving 37 blanks before and 39 after. A text of 80 would start at column 0 and make replace
  // throw, so 79 is the longest that works.
  const int start = 40 - static_cast<int>(text.size()) / 2;
  std::string row(80, ' ');
  row.replace(static_cast<size_t>(start - 1), text.size(), text);
  return row;
}

// The network edition's system on a fake host. The members depend on their order: `sys` is made
// from `fake`, and `v` refers into `sys`. Tests set the variables through `v`, show a message and
// then compare both the variables and the painted cells.
struct MessageScreenTest : ::testing::Test {
  testing::FakeHost fake;
  std::unique_ptr<System> sys = fake.make_system(kNetworkEdition);
  Vars& v = sys->v;

  // Row 3 of the message screen is searched for this title, so it has to be set before a message
  // is shown.
  void SetUp() override { v.program_title = std::string(kNetworkEdition.program_title); }
  /// Shows the message and returns the screen as it was while the key was awaited.
  const Frame& show(Fixed key) {
    // show_message takes its message from this variable, so the key goes in first. The screen is
    // cleared once a key is read; the last frame the terminal recorded still holds the message,
    // while `sys->screen.frame()` is already blank.
    sys->str.assign(v.message_key, key);
    show_message(*sys);
    return fake.terminal.frames.back();
  }
  /// The inside of the red panel on `row`, columns 5 to 74.
  static std::string panel_inside(const Frame& frame, int row) { return cells(frame, row, 5, 74); }
};

// Keys match byte for byte: another case, a trailing blank or a shortened key finds nothing, and
// the result is then null.
TEST_F(MessageScreenTest, TheFirstEntryWithAnEqualKeyWins) {
  const MessageEntry table[] = {
      {Fixed{"OTHER"}, {}, false},
      {Fixed{"TWICE"}, {}, true},
      {Fixed{"TWICE"}, {}, false},
  };
  // Comparing addresses tells the two TWICE entries apart; comparing their keys could not.
  EXPECT_EQ(find_message(*sys, table, "TWICE"), &table[1]);
  EXPECT_EQ(find_message(*sys, table, "twice"), nullptr);
  EXPECT_EQ(find_message(*sys, table, "TWICE "), nullptr);
  EXPECT_EQ(find_message(*sys, table, "TWIC"), nullptr);

  const auto messages = message_table();
  ASSERT_EQ(messages.size(), 27u);
  // Since the first match wins, finding each entry at its own address also proves that no key
  // occurs twice. A second entry with the same key could never be shown.
  for (const MessageEntry& entry : messages) {
    EXPECT_EQ(find_message(*sys, messages, entry.key.text), &entry) << entry.key.text;
  }
}

TEST_F(MessageScreenTest, AMessageFillsAllEightLinesAndTheFlag) {
  v.message_line_1 = v.message_line_3 = v.message_line_8 = "left over";
  const Frame& frame = show(texts::key_no_work_dir);
  const std::string lines[] = {v.message_line_1, v.message_line_2, v.message_line_3,
                               v.message_line_4, v.message_line_5, v.message_line_6,
                               v.message_line_7, v.message_line_8};
  const std::string expected[] = {"",
                                  std::string(texts::no_work_dir_2.text),
                                  "",
                                  std::string(texts::no_work_dir_4.text),
                                  std::string(texts::no_work_dir_5.text),
                                  "",
                                  std::string(texts::shared_see_help.text),
                                  ""};
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(lines[n], expected[n]) << "line " << n + 1;
    // Message line n + 1 stands on row 8 + n. The text is centred on the whole 80-column row, then
    // cut to the panel: index 4 is column 5, and 70 characters reach column 74.
    const std::string shown =
        expected[n].empty() ? std::string(70, ' ') : centred(expected[n]).substr(4, 70);
    EXPECT_EQ(panel_inside(frame, 8 + n), shown) << "row " << 8 + n;
  }
  EXPECT_EQ(v.message_command_flag, texts::affirmative_word.text);
  EXPECT_NE(row_text(frame, 3).find(kNetworkEdition.program_title), std::string::npos);
  EXPECT_EQ(cells(frame, 21, 26, 55), texts::prompt.text);
}

// An unknown key changes neither the line variables nor the flag, yet the old lines are not
// painted again. Only the command-line box comes back, because the flag kept from the message
// before still decides it.
TEST_F(MessageScreenTest, AKeyNotInTheTableKeepsThePreviousMessage) {
  struct Case {
    const char* name;
    Fixed previous;  // empty: nothing shown before
    bool box;
  } cases[] = {
      {"first message of the run", Fixed{""}, false},
      {"after a message with the box", texts::key_no_arguments, true},
      {"after a message without the box", texts::key_no_archive_slot, false},
  };
  for (const auto& c : cases) {
    // Each case needs a system of its own, or the message shown by the case before would count as
    // the previous one.
    testing::FakeHost host;
    auto fresh = host.make_system(kNetworkEdition);
    Vars& w = fresh->v;
    w.own_name = "quelm-net";
    if (!c.previous.text.empty()) {
      fresh->str.assign(w.message_key, c.previous);
      show_message(*fresh);
    }
    // Taken after the first message and before the unknown key, so for the first case these are
    // the values of a system that has shown nothing.
    const std::string before[] = {w.message_line_2, w.message_line_4, w.message_command_flag};
    w.message_key = "NO_SUCH_MESSAGE";
    show_message(*fresh);
    const Frame& frame = host.terminal.frames.back();
    EXPECT_EQ(w.message_line_2, before[0]) << c.name;
    EXPECT_EQ(w.message_line_4, before[1]) << c.name;
    EXPECT_EQ(w.message_command_flag, before[2]) << c.name;
    for (int row = 8; row <= 15; ++row) {
      EXPECT_EQ(panel_inside(frame, row), std::string(70, ' ')) << c.name << ", row " << row;
    }
    // The upper left corner at row 18, column 6 stands for the whole box.
    EXPECT_EQ(cells(frame, 18, 6, 6) == "┌", c.box) << c.name;
    EXPECT_EQ(cells(frame, 21, 26, 55), texts::prompt.text) << c.name;
  }
}

TEST_F(MessageScreenTest, DiskSpaceMessageQuotesBothAmounts) {
  v.space_needed_text = "1,234,567";
  v.space_free_text = "89,012";
  const Frame& frame = show(texts::key_disk_space);
  const std::string needed = std::string(texts::disk_space_4.text) + "1,234,567";
  const std::string free = std::string(texts::disk_space_6_before.text) + "89,012" +
                           std::string(texts::disk_space_6_after.text);
  EXPECT_EQ(v.message_line_4, needed);
  EXPECT_EQ(v.message_line_6, free);
  EXPECT_EQ(panel_inside(frame, 11), centred(needed).substr(4, 70));
  EXPECT_EQ(panel_inside(frame, 13), centred(free).substr(4, 70));
  EXPECT_EQ(panel_inside(frame, 8), centred(std::string(texts::disk_space_1.text)).substr(4, 70));
  EXPECT_EQ(v.message_command_flag, texts::no_flag.text);
}

TEST_F(MessageScreenTest, UserLimitMessageQuotesTheProgramTwice) {
  v.program_name = "DOOM";
  v.user_limit_text = "3";
  show(texts::key_user_limit);
  EXPECT_EQ(v.message_line_2, "DOOM" + std::string(texts::user_limit_2_after.text));
  EXPECT_EQ(v.message_line_4, std::string(texts::user_limit_4_before.text) + "3" +
                                  std::string(texts::user_limit_4_middle.text) + "DOOM" +
                                  std::string(texts::user_limit_4_after.text));
  EXPECT_EQ(v.message_line_7, texts::user_limit_7.text);
}

// Each empty argument still adds its separating blank, and only the blanks at the end are trimmed.
// With "x" third and "8" eighth, three blanks stand before the x and five before the 8.
TEST_F(MessageScreenTest, CommandLineBox) {
  struct Case {
    const char* name;
    // With 0 the program's directory is left out although `program_dir` is set in every case; with
    // 1 it goes in front of the name as "/GAMES/".
    int16_t has_dir;
    std::array<const char*, 8> arguments;
    const char* shown;
  } cases[] = {
      {"name only, the empty arguments trimmed away",
       0,
       {"-a", "B", "", "", "", "", "", ""},
       "quelm-net C: /WORK GAME ZIP DOOM -a B"},
      {"the directory between two marks, the name right after",
       1,
       {"", "", "", "", "", "", "", ""},
       "quelm-net C: /WORK GAME ZIP /GAMES/DOOM"},
      {"blanks inside the line stay",
       0,
       {"", "", "x", "", "", "", "", "8"},
       "quelm-net C: /WORK GAME ZIP DOOM   x     8"},
  };
  for (const auto& c : cases) {
    v.own_name = "quelm-net";
    v.work_drive = "C:";
    v.work_dir = "/WORK";
    v.archive_base = "GAME";
    v.archive_operations = "ZIP";
    v.program_name = "DOOM";
    v.program_dir = "GAMES";
    v.program_has_dir = c.has_dir;
    std::string* args[] = {&v.program_arg_1, &v.program_arg_2, &v.program_arg_3, &v.program_arg_4,
                           &v.program_arg_5, &v.program_arg_6, &v.program_arg_7, &v.program_arg_8};
    // All eight are assigned every time, empty ones too, so that no argument of the case before
    // stays in the line.
    for (int n = 0; n < 8; ++n) *args[n] = c.arguments[static_cast<size_t>(n)];
    const Frame& frame = show(texts::key_missing_argument_4);
    EXPECT_EQ(v.command_line_trimmed, c.shown) << c.name;
    EXPECT_EQ(panel_inside(frame, 17),
              centred(std::string(texts::command_box_heading.text)).substr(4, 70))
        << c.name;
    EXPECT_EQ(cells(frame, 18, 6, 73), "┌" + repeated("─", 66) + "┐") << c.name;
    // The frame stands in columns 6 and 73, with one blank of the panel on either side. The text
    // between them is columns 7 to 72 of the centred row: index 6, 66 characters.
    EXPECT_EQ(cells(frame, 19, 5, 74), " │" + centred(c.shown).substr(6, 66) + "│ ") << c.name;
    EXPECT_EQ(cells(frame, 20, 6, 6) + cells(frame, 20, 73, 73), "└┘") << c.name;
  }
}

TEST_F(MessageScreenTest, ALongCommandLineStaysInsideTheBox) {
  v.own_name = "quelm-net";
  v.work_drive = "C:";
  v.work_dir = "/" + std::string(60, 'W');
  v.archive_base = "GAME";
  v.archive_operations = "ZIP";
  v.program_name = "DOOM";
  // Joined by blanks, the parts come to 129 characters: 88 up to and including DOOM, one blank and
  // the 40 of this argument. That is two more than the 127 that are kept.
  v.program_arg_1 = std::string(40, 'a');
  const Frame& frame = show(texts::key_bad_operations);
  EXPECT_EQ(v.command_line_trimmed.size(), 127u);
  EXPECT_EQ(cells(frame, 19, 6, 6), "│");
  EXPECT_EQ(cells(frame, 19, 73, 73), "│");
  // The box holds 66 characters, so a longer line starts right at the left edge and loses its end
  // there, while the variable keeps all 127.
  EXPECT_EQ(cells(frame, 19, 7, 72), v.command_line_trimmed.substr(0, 66));
}

TEST_F(MessageScreenTest, WithoutTheBoxTheLowerPanelStaysEmpty) {
  v.own_name = "quelm-net";
  const Frame& frame = show(texts::key_required_program);
  // Row 17 would hold the box's heading and rows 18 to 20 the box, so the heading has to be gone
  // as well.
  for (int row = 16; row <= 20; ++row) {
    EXPECT_EQ(panel_inside(frame, row), std::string(70, ' ')) << "row " << row;
  }
  EXPECT_EQ(v.message_command_flag, texts::no_flag.text);
}

TEST_F(MessageScreenTest, TheScreenIsClearAfterAnyKey) {
  // Enter, Esc, a key without a character and a letter all have to end the wait.
  for (int key : {13, 27, 0, int{'x'}}) {
    fake.keyboard.keys = {key};
    // The fake keyboard counts reads over the whole test, so the count before is needed to show
    // that each message takes exactly one key.
    const int reads = fake.keyboard.reads;
    show(texts::key_root_dir);
    EXPECT_EQ(fake.keyboard.reads, reads + 1) << key;
    const Frame& now = sys->screen.frame();
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(row_text(now, row), std::string(80, ' ')) << key << ", row " << row;
    }
    // Attribute 7 is light grey on black. Colours, cursor and background mode have to be back as
    // well, or what is written next would carry on with the message's settings.
    EXPECT_EQ(now.at(1, 1).attr, 7);
    EXPECT_EQ(now.cursor_row, 1);
    EXPECT_EQ(now.cursor_column, 1);
    EXPECT_TRUE(now.cursor_visible);
    EXPECT_FALSE(now.bright_backgrounds);
  }
}

TEST_F(MessageScreenTest, NoticesStandAloneOnTheFirstRow) {
  struct Case {
    void (*notice)(System&);
    Fixed text;
    int first_column;
  } cases[] = {
      {show_repack_notice, texts::repack_notice, 18},
      {show_unpack_notice, texts::unpack_notice, 17},
  };
  for (const auto& c : cases) {
    // The screen is filled first, so a notice that did not clear it would leave an x beside its
    // text or on row 2.
    sys->screen.fill_rectangle(14, 1, "x", 25, 80, 1, 1);
    c.notice(*sys);
    const Frame& frame = sys->screen.frame();
    const int last = c.first_column + static_cast<int>(c.text.text.size()) - 1;
    EXPECT_EQ(cells(frame, 1, c.first_column, last), c.text.text);
    for (int column = 1; column <= 80; ++column) {
      const bool inside = column >= c.first_column && column <= last;
      // 0x4F is bright white on red and covers exactly the text, with no margin; the rest of the
      // row keeps 0x07.
      EXPECT_EQ(frame.at(1, column).attr, inside ? 0x4F : 0x07) << "column " << column;
    }
    EXPECT_EQ(row_text(frame, 2), std::string(80, ' '));
    EXPECT_EQ(frame.cursor_row, 2);
    EXPECT_EQ(frame.cursor_column, 1);
    EXPECT_FALSE(frame.bright_backgrounds);
    // Output after the notice starts on row 2 and must not take over its red.
    sys->screen.write_text("next");
    EXPECT_EQ(frame.at(2, 1).attr, 0x07);
  }
}

TEST_F(MessageScreenTest, StopShortcutsShowTheirMessageAndEndTheRun) {
  struct Case {
    void (*stop)(System&);
    Fixed key;
    Fixed line_2;
  } cases[] = {
      {stop_unpack_locked, texts::key_unpack_locked, texts::unpack_locked_2},
      {stop_repack_locked, texts::key_repack_locked, texts::repack_locked_2},
  };
  for (const auto& c : cases) {
    v.closing_screen_seconds = 0;
    // The end of the program comes back here as a result, so the variables can still be read to
    // see which message was shown last.
    EXPECT_TRUE(testing::ends_program([&] { c.stop(*sys); }));
    EXPECT_EQ(v.message_key, c.key.text);
    EXPECT_EQ(v.message_line_2, c.line_2.text);
    EXPECT_EQ(v.message_line_4, texts::shared_try_later.text);
  }
}

// A stopped step's reason: the headline on row 9, then two rows each for what failed, where
// things are now and what to do, broken at blanks; standard error gets it whole on one line,
// the program's name first.  `%` and `~` in a file name are shown as they stand.
TEST_F(MessageScreenTest, AStoppedStepShowsItsReasonAndWritesOneLineToStandardError) {
  v.own_name = "quelm-su";
  const std::string detail =
      "unzip exited with code 9 (the archive could not be read: its end record is missing).";
  const Failure failure{FailureStep::unpacking, "GAME%1~.zip", detail, "The archive is as it was.",
                        "Put a readable archive in its place."};
  report_failure(*sys, failure);
  const Frame& frame = fake.terminal.frames.back();
  // The detail breaks after "its end", at 64 characters; " record" would make 71, over the 66 a
  // row may hold. State and advice fit on one row each, and their second rows stay blank instead
  // of moving the next part up.
  const std::string expected_rows[] = {
      "Unpacking GAME%1~.zip stopped.",
      "unzip exited with code 9 (the archive could not be read: its end",
      "record is missing).",
      "The archive is as it was.",
      "",
      "Put a readable archive in its place.",
      ""};
  for (int n = 0; n < 7; ++n) {
    const std::string& text = expected_rows[n];
    EXPECT_EQ(panel_inside(frame, 9 + n),
              text.empty() ? std::string(70, ' ') : centred(text).substr(4, 70))
        << "row " << 9 + n;
  }
  EXPECT_EQ(v.message_key, texts::key_run_stopped.text);
  EXPECT_EQ(v.message_command_flag, texts::no_flag.text);
  ASSERT_EQ(fake.terminal.error_lines.size(), 1u);
  // The same parts joined by single blanks, without the breaks of the screen and with the step in
  // lower case after the program's name.
  EXPECT_EQ(fake.terminal.error_lines[0],
            "quelm-su: unpacking GAME%1~.zip stopped: " + detail +
                " The archive is as it was. Put a readable archive in its place.");
}

// A reason longer than its two rows ends in the cut mark on the screen; standard error keeps it
// whole, and the parts a step left empty are left out there.
TEST_F(MessageScreenTest, AReasonTooLongForItsRowsIsCutOnTheScreenOnly) {
  v.own_name = "quelm-net";
  std::string detail;
  // This makes 204 characters with the closing "end.", while two rows of 66 hold 132 at most, so
  // the detail cannot fit.
  for (int i = 0; i < 30; ++i) detail += "word" + std::to_string(i) + " ";
  detail += "end.";
  report_failure(*sys, {FailureStep::packing, "GAME.tgz", detail, "", ""});
  // The cut mark counts towards the row's 66 characters, so the text before it has to give way to
  // it.
  EXPECT_TRUE(v.failure_detail_2.ends_with(texts::failure_cut_mark.text)) << v.failure_detail_2;
  EXPECT_LE(v.failure_detail_1.size(), 66u);
  EXPECT_LE(v.failure_detail_2.size(), 66u);
  EXPECT_EQ(v.failure_state_1, "");
  EXPECT_EQ(v.failure_advice_1, "");
  ASSERT_EQ(fake.terminal.error_lines.size(), 1u);
  // Full equality also shows that the empty state and advice leave no blanks behind at the end of
  // the line.
  EXPECT_EQ(fake.terminal.error_lines[0], "quelm-net: packing GAME.tgz stopped: " + detail);
}

}  // namespace
}  // namespace quelm
