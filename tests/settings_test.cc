// The three settings readers against small settings files: sections, their ends, the keys
// and the values, and the defaults when something is missing.

#include "settings/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/e2e.h"
#include "support/fake_host.h"
#include "texts/settings.h"

namespace quelm {
namespace {

// Writes a small settings file into a temporary home directory, runs one reader on a fresh system
// and compares the variables it leaves in Vars. Every test calls start first, which replaces the
// system, and then sets what the reader depends on, such as the program name. The screen and
// archiver tests also plant stale values, so that a default counts only if the reader itself
// stored it. The screen and archiver readers let a later entry override an earlier one, whereas
// the user limit takes the first match.
struct SettingsTest : ::testing::Test {
  testing::TempDir home;
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
  Vars* v = nullptr;

  /// A fresh run whose home directory holds `content` as its settings file (none when
  /// nullopt).
  void start(const std::optional<std::string>& content) {
    // Removes the file of the case before; with none there, remove just returns false. Without
    // this a nullopt case would read the previous content.
    std::filesystem::remove(home / std::string(texts::settings_file_name.text));
    if (content) testing::write_file(home / std::string(texts::settings_file_name.text), *content);
    sys = fake.make_system(kNetworkEdition);
    // The old system is destroyed by the assignment above, so v has to be set again; a pointer
    // kept from before start would dangle.
    v = &sys->v;
    // The slash at the end matters: the archiver test expects this exact text wherever a directory
    // falls back to the home directory.
    v->home_dir = home.path().string() + "/";
  }
};

TEST_F(SettingsTest, ScreenTimes) {
  // Set once on the fake host, which outlives the systems that start creates, so the case with
  // %QUELM_TEST_SECONDS% finds it.
  fake.environment.variables["QUELM_TEST_SECONDS"] = "6";
  struct Case {
    const char* name;
    // nullopt means no file at all, which differs from a file without the wanted section, though
    // both lead to 10 and 10.
    std::optional<std::string> file;
    // 10 stands for a missing entry and 0 for an entry whose value is no number, so a bad value
    // does not fall back to the default. 65537 is 65536 + 1 and keeps 1 in its low 16 bits.
    int16_t opening;
    int16_t closing;
  } cases[] = {
      {"no settings file", std::nullopt, 10, 10},
      {"both entries", "[SCREEN]\r\nOPENING_TIME=3\r\nCLOSING_TIME=4\r\n", 3, 4},
      {"header and keys in small letters, blanks around the header",
       "  [screen]\t\r\nopening_time=3\r\nclosing_time=4", 3, 4},
      {"lines before the header are outside the section",
       "OPENING_TIME=3\r\n[SCREEN]\r\nCLOSING_TIME=2\r\n", 10, 2},
      {"an empty line right after the header ends the section",
       "[SCREEN]\r\n\r\nOPENING_TIME=3\r\n", 10, 10},
      {"a line of blanks ends the section",
       "[SCREEN]\r\nOPENING_TIME=3\r\n   \t \r\nCLOSING_TIME=4\r\n", 3, 10},
      {"a later section overrides an earlier one",
       "[SCREEN]\r\nOPENING_TIME=3\r\nCLOSING_TIME=4\r\n\r\nx\r\n[SCREEN]\r\nOPENING_TIME=5\r\n", 5,
       4},
      {"the key anywhere in the line, the value after the first separator",
       "[SCREEN]\r\nset the OPENING_TIME to = 7 = 9\r\n", 7, 10},
      {"a line without separator is its own value, which is no number",
       "[SCREEN]\r\nOPENING_TIME 8\r\n", 0, 10},
      {"a value that is no number gives 0", "[SCREEN]\r\nCLOSING_TIME=soon\r\n", 10, 0},
      {"numbers keep their low 16 bits", "[SCREEN]\r\nOPENING_TIME=65537\r\n", 1, 10},
      {"a line refers to an environment variable",
       "[SCREEN]\r\nOPENING_TIME=%QUELM_TEST_SECONDS%\r\n", 6, 10},
      {"another section's keys are not read", "[ARCHIVE]\r\nOPENING_TIME=3\r\n", 10, 10},
  };
  for (const auto& c : cases) {
    start(c.file);
    // 99 is neither a default nor a value in any case, so a reader that left the variable alone
    // would fail.
    v->opening_screen_seconds = 99;
    v->closing_screen_seconds = 99;
    read_screen_times(*sys);
    EXPECT_EQ(v->opening_screen_seconds, c.opening) << c.name;
    EXPECT_EQ(v->closing_screen_seconds, c.closing) << c.name;
  }
}

TEST_F(SettingsTest, ArchiverSettings) {
  // "~" stands for home_dir in the expected directories.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    // A missing entry gives "YES", but an entry with an empty value gives empty text: being
    // present is enough to replace the default.
    const char* listing;
    int16_t allowance;
    // DIR1 to DIR4 in order. Values are upper-cased and a blank after the separator is kept, so
    // "DIR2 and DIR3 = /opt/x/" stores " /OPT/X/" in both; eight tildes in the file end as two.
    const char* dirs[4];
    const char* switch_setting;
    // Has a default so that cases whose file lacks REPACK_UNCHANGED can leave it out; the reader
    // then has to store empty text over "stale".
    const char* repack_unchanged = "";
  } cases[] = {
      {"no settings file", std::nullopt, "YES", 4096, {"~", "~", "~", "~"}, ""},
      {"every entry, values upper-cased",
       "[ARCHIVE]\r\nUSE_ARCHIVE_LISTING_FOR_SIZE=no\r\nDIR1=/usr/bin/\r\nBYTES_A_FILE=512\r\n"
       "DIR2=/opt/7z/\r\nZIP_UNPACK_SWITCH=yes\r\nDIR3=/bin/\r\nDIR4=/usr/local/bin/"
       "\r\nREPACK_UNCHANGED=yes\r\n",
       "NO",
       512,
       {"/USR/BIN/", "/OPT/7Z/", "/BIN/", "/USR/LOCAL/BIN/"},
       "YES",
       "YES"},
      {"one line with two keys sets both",
       "[archive]\r\nDIR2 and DIR3 = /opt/x/\r\n",
       "YES",
       4096,
       {"~", " /OPT/X/", " /OPT/X/", "~"},
       ""},
      {"an empty value: empty text, and an empty directory becomes home_dir",
       "[ARCHIVE]\r\nUSE_ARCHIVE_LISTING_FOR_SIZE=\r\nDIR1=\r\n",
       "",
       4096,
       {"~", "~", "~", "~"},
       ""},
      {"a later section overrides an earlier one",
       "[ARCHIVE]\r\nDIR1=/a/\r\nDIR2=/b/\r\n\r\n[ARCHIVE]\r\nDIR1=/c/\r\n",
       "YES",
       4096,
       {"/C/", "/B/", "~", "~"},
       ""},
      {"a line of blanks ends the section",
       "[ARCHIVE]\r\nDIR1=/a/\r\n  \r\nDIR2=/b/\r\n",
       "YES",
       4096,
       {"/A/", "~", "~", "~"},
       ""},
      {"an entry after the empty line that follows the header is not read",
       "[ARCHIVE]\r\n\r\nDIR1=/a/\r\n",
       "YES",
       4096,
       {"~", "~", "~", "~"},
       ""},
      // The line is expanded each time the reader upper-cases, trims and cuts it; the directory
      // it then holds is kept so that no expansion where it is used changes it again.
      {"a directory is used as the reader found it",
       "[ARCHIVE]\r\nDIR1=/opt/t~~~~~~~~1/\r\n",
       "YES",
       4096,
       {"/OPT/T~~1/", "~", "~", "~"},
       ""},
      {"the value starts after the first separator",
       "[ARCHIVE]\r\nDIR4=/x=y/\r\n",
       "YES",
       4096,
       {"~", "~", "~", "/X=Y/"},
       ""},
  };
  for (const auto& c : cases) {
    start(c.file);
    v->use_archive_listing = "stale";
    v->repack_unchanged_setting = "stale";
    v->per_file_allowance = 1;
    v->archiver_dir.fill("/stale/");
    read_archiver_settings(*sys);
    const auto& got = v->archiver_dir;
    EXPECT_EQ(v->use_archive_listing, c.listing) << c.name;
    EXPECT_EQ(v->per_file_allowance, c.allowance) << c.name;
    for (int k = 0; k < 4; ++k) {
      // Turns "~" into the home directory of this run, known only after start. The conversion to
      // std::string makes this compare text and not pointers.
      const std::string want = std::string(c.dirs[k]) == "~" ? v->home_dir : c.dirs[k];
      EXPECT_EQ(got[k], want) << c.name << ", kind " << k + 1;
    }
    EXPECT_EQ(v->archiver4_switch_setting, c.switch_setting) << c.name;
    EXPECT_EQ(v->repack_unchanged_setting, c.repack_unchanged) << c.name;
  }
}

TEST_F(SettingsTest, UserLimit) {
  // A std::string and not a literal, so that the cases can append their lines with +.
  const std::string header = "[USERS PER PROGRAM AT ONCE]\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    // The text is kept as written after the separator, even " 3" with its blank or "many"; the
    // number is worked out separately.
    const char* limit_text;
    // Slots count from 0, so the last one is the limit less 1: 3 gives 2 and 0 gives -1. "many"
    // counts as 0 and also gives -1, while a missing entry gives the default slot.
    int16_t last_slot;
  } cases[] = {
      {"no settings file", std::nullopt, "1", 0},
      {"the program's entry", header + "QUAKE=7\r\nDOOM=3\r\n", "3", 2},
      {"the name in small letters still matches", header + "doom=3\r\n", "3", 2},
      {"header in small letters with blanks around it",
       " [users per program at once] \r\nDOOM=3\r\n", "3", 2},
      {"a blank before the separator stays in the name", header + "DOOM =3\r\n", "1", 0},
      {"a blank after the separator stays in the text", header + "DOOM= 3\r\n", " 3", 2},
      {"a line of blanks does not end the section", header + "   \r\nDOOM=4\r\n", "4", 3},
      {"an empty line ends the section", header + "\r\nDOOM=4\r\n", "1", 0},
      {"lines without separator are skipped", header + "DOOM\r\nDOOM=2\r\n", "2", 1},
      {"only the whole name matches", header + "DOOM2=5\r\nDOO=6\r\n", "1", 0},
      {"the first match wins within a section", header + "DOOM=2\r\nDOOM=5\r\n", "2", 1},
      {"the first match wins across sections", header + "DOOM=2\r\n\r\n" + header + "DOOM=5\r\n",
       "2", 1},
      {"a later section is read when the first has no match",
       header + "QUAKE=2\r\n\r\n" + header + "DOOM=5\r\n", "5", 4},
      {"a limit of 0 leaves no slot", header + "DOOM=0\r\n", "0", -1},
      {"a limit that is no number", header + "DOOM=many\r\n", "many", -1},
  };
  for (const auto& c : cases) {
    start(c.file);
    // Matched against the whole name before the separator, ignoring case: doom fits, whereas
    // DOOM2, DOO and "DOOM " with a blank do not.
    v->program_name = "DOOM";
    v->default_last_user_slot = 0;
    read_user_limit(*sys);
    EXPECT_EQ(v->user_limit_text, c.limit_text) << c.name;
    EXPECT_EQ(v->last_user_slot, c.last_slot) << c.name;
  }
}

// Without a limit section the slot comes from the default and the text is made from it: 1999 + 1
// is written "2,000", with a thousands separator.
TEST_F(SettingsTest, UserLimitDefaultFollowsTheDefaultSlot) {
  start("[SCREEN]\r\nOPENING_TIME=1\r\n");
  v->program_name = "DOOM";
  v->default_last_user_slot = 1999;
  read_user_limit(*sys);
  EXPECT_EQ(v->last_user_slot, 1999);
  EXPECT_EQ(v->user_limit_text, "2,000");
}

TEST_F(SettingsTest, TheShippedExampleReadsAsItSays) {
  // Reads the example from the source tree, so a change to its values has to be matched here.
  start(testing::read_file(std::filesystem::path(QUELM_SOURCE_DIR) / "docs" / "quelm.rc"));
  v->program_name = "DOOM";
  // The three readers share one file and one system, each picking out its own section.
  read_screen_times(*sys);
  read_archiver_settings(*sys);
  read_user_limit(*sys);
  EXPECT_EQ(v->opening_screen_seconds, 10);
  EXPECT_EQ(v->closing_screen_seconds, 10);
  EXPECT_EQ(v->use_archive_listing, "YES");
  EXPECT_EQ(v->per_file_allowance, 4096);
  // "/USR/BIN/" here, "NO" and "3" below differ from the defaults (the home directory, empty text
  // and "1"), which shows that the file was found and its sections were read.
  for (const std::string& dir : v->archiver_dir) {
    EXPECT_EQ(dir, "/USR/BIN/");
  }
  EXPECT_EQ(v->archiver4_switch_setting, "NO");
  EXPECT_EQ(v->user_limit_text, "3");
  EXPECT_EQ(v->last_user_slot, 2);
}

}  // namespace
}  // namespace quelm
