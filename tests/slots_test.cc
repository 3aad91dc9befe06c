/*
 * Checks how runs that share one home directory claim numbered marker files, stop at an archive's
 * locks, and report or clear markers left behind. The tests use a fake host but real files, so
 * runs affect one another only through the names found on disk. A step either returns or ends the
 * run, and the tests turn that into a bool before they look at the message key, the marker name
 * and the directory's contents. Archive markers are named after the archive and user markers after
 * the program, which is why the two limits can be hit independently. The status tests instead read
 * what was written to the fake terminal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runcontrol/runcontrol.h"
#include "support/e2e.h"
#include "support/fake_host.h"
#include "texts/messages.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::ends_program;

/// One run of the network edition on a fake host, sharing a real home directory with others.
struct NetRun {
  // The default last user slot of 0 means a limit of one user, because slots count from zero.
  NetRun(const fs::path& home, const std::string& archive, const std::string& program,
         int16_t last_user_slot = 0) {
    sys = fake.make_system(kNetworkEdition);
    Vars& v = sys->v;
    v.program_title = std::string(kNetworkEdition.program_title);
    v.edition_label = std::string(kNetworkEdition.edition_label);
    // The trailing slash is needed because the side file base below is made by plain
    // concatenation: home "/h" and archive "GAME" give "/h/GAME".
    v.home_dir = home.string() + "/";
    v.archive_base = archive;
    v.side_file_base = v.home_dir + archive;
    v.program_name = program;
    // Two archive slots, 0 and 1, so a third run on the same archive is refused unless a test
    // raises this.
    v.last_archive_slot = 1;
    v.last_user_slot = last_user_slot;
    // The limit as a count, one more than the highest slot: 0 gives "1", and -1 gives "0", where
    // no slot exists at all.
    v.user_limit_text = std::to_string(last_user_slot + 1);
    v.closing_screen_seconds = 0;
  }
  /// True when the step returned, false when it ended the run.
  bool archive_slot() {
    return !ends_program([&] { take_archive_slot(*sys); });
  }
  // Does not take an archive slot first; a test that wants both markers calls archive_slot()
  // before this.
  bool user_slot() {
    return !ends_program([&] { take_user_slot(*sys); });
  }
  bool locks() {
    return !ends_program([&] { check_archive_locks(*sys); });
  }

  // Declared before sys, which is built from it: members are destroyed in reverse order, so the
  // host outlives the system.
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
};

// With directory left at false, a case can write just {"GAME.000"} for an empty file; true puts a
// directory under that name instead.
struct Entry {
  std::string name;
  bool directory = false;
};

// GoogleTest builds a new fixture for each test, so tests do not see each other's markers; cases
// looped over within one test do share the directory and must empty it themselves.
struct SlotsTest : ::testing::Test {
  testing::TempDir home;

  void make(const std::vector<Entry>& made) {
    for (const auto& e : made) {
      if (e.directory) {
        fs::create_directory(home / e.name);
      } else {
        testing::write_file(home / e.name, "");
      }
    }
  }
  // Looks at the top level only and returns a set, so the order in which the file system lists
  // names does not matter.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(home.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  // The counterpart of entries() for building an expectation: the names a case began with, to
  // which a test adds the marker it expects.
  std::set<std::string> names_of(const std::vector<Entry>& made) const {
    std::set<std::string> names;
    for (const auto& e : made) names.insert(e.name);
    return names;
  }
};

TEST_F(SlotsTest, RunsOfOneArchiveTakeTheLowestFreeSlotAndAThirdIsRefused) {
  NetRun first(home.path(), "GAME", "ONE");
  NetRun second(home.path(), "GAME", "TWO");
  NetRun third(home.path(), "GAME", "THREE");

  ASSERT_TRUE(first.archive_slot());
  EXPECT_EQ(first.sys->v.in_use_marker_name, "000");
  ASSERT_TRUE(second.archive_slot());
  EXPECT_EQ(second.sys->v.in_use_marker_name, "001");

  EXPECT_FALSE(third.archive_slot());
  EXPECT_EQ(third.sys->v.message_key, texts::key_no_archive_slot.text);
  EXPECT_EQ(third.sys->v.in_use_marker_name, "");
  // The refused run ended through the error handler without touching the others' markers.
  EXPECT_EQ(entries(), (std::set<std::string>{"GAME.000", "GAME.001"}));

  // Frees slot 0 while slot 1 is still held. The next run must get "000", which shows that the
  // lowest gap is taken and not the number after the highest marker.
  fs::remove(home / "GAME.000");
  NetRun fourth(home.path(), "GAME", "FOUR");
  ASSERT_TRUE(fourth.archive_slot());
  EXPECT_EQ(fourth.sys->v.in_use_marker_name, "000");
}

TEST_F(SlotsTest, WhatLiesInTheHomeDirectoryDecidesTheArchiveSlot) {
  struct Case {
    const char* what;
    std::vector<Entry> before;
    std::string taken;  // empty: refused with message 8
  } cases[] = {
      {"nothing", {}, "000"},
      {"a stale marker of a crashed run", {{"GAME.000"}}, "001"},
      {"a marker spelt in other letters", {{"game.000"}}, "001"},
      {"only the higher slot taken", {{"GAME.001"}}, "000"},
      // The name exists, though not as a file: the exclusive create fails as it does when
      // another run creates the marker between the test and the create.
      {"a create that loses to another name", {{"GAME.000", true}}, "001"},
      {"both slots lost", {{"GAME.000", true}, {"GAME.001", true}}, ""},
      {"both slots taken", {{"GAME.000"}, {"GAME.001"}}, ""},
      {"locks and other archives' markers",
       {{"GAME.unp"}, {"GAME.rep"}, {"GAMES.000"}, {"OTHER.000"}, {"OTHER.001"}},
       "000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one home directory, so it is emptied first; remove_all is used because some
    // cases leave directories.
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
    make(c.before);
    NetRun run(home.path(), "GAME", "PLAY");

    const bool returned = run.archive_slot();

    // Starts from what was there before: a refused run must leave exactly that, and a successful
    // one must add a single marker and remove nothing, not even a stale one.
    auto expected = names_of(c.before);
    if (c.taken.empty()) {
      EXPECT_FALSE(returned);
      EXPECT_EQ(run.sys->v.message_key, texts::key_no_archive_slot.text);
      EXPECT_EQ(run.sys->v.in_use_marker_name, "");
    } else {
      EXPECT_TRUE(returned);
      EXPECT_EQ(run.sys->v.in_use_marker_name, c.taken);
      expected.insert("GAME." + c.taken);
    }
    EXPECT_EQ(entries(), expected);
  }
}

TEST_F(SlotsTest, AUserLimitOfOneStopsASecondRunOfTheProgramOnAnotherArchive) {
  NetRun first(home.path(), "GAME", "PLAY");
  ASSERT_TRUE(first.archive_slot());
  ASSERT_TRUE(first.user_slot());
  EXPECT_EQ(first.sys->v.user_marker_name, "u00");

  // Another archive but the same program: OTHER.000 is free, so the archive slot succeeds, while
  // PLAY.u00 is already held and the only user slot is gone.
  NetRun second(home.path(), "OTHER", "PLAY");
  ASSERT_TRUE(second.archive_slot());
  EXPECT_FALSE(second.user_slot());
  EXPECT_EQ(second.sys->v.message_key, texts::key_user_limit.text);
  // The in-use marker the refused run had just taken is gone again; the first run's stay.
  EXPECT_EQ(entries(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));
}

TEST_F(SlotsTest, UserSlotsUpToTheLimit) {
  struct Case {
    const char* what;
    int16_t last_user_slot;
    std::vector<Entry> before;
    std::string taken;  // empty: refused with message 12
  } cases[] = {
      {"limit 3, two users", 2, {{"PLAY.u00"}, {"PLAY.u01"}}, "u02"},
      {"limit 3, a gap at the bottom", 2, {{"PLAY.u01"}}, "u00"},
      {"limit 1, another program's user", 0, {{"PLAYER.u00"}, {"PLA.u00"}}, "u00"},
      {"limit 1, taken", 0, {{"PLAY.u00"}}, ""},
      {"limit 1, lost to another name", 0, {{"PLAY.u00", true}}, ""},
      {"limit 0", -1, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
    make(c.before);
    NetRun run(home.path(), "GAME", "PLAY", c.last_user_slot);

    // Called without an archive slot, so the user marker is the only file a successful case may
    // add.
    const bool returned = run.user_slot();

    auto expected = names_of(c.before);
    if (c.taken.empty()) {
      EXPECT_FALSE(returned);
      EXPECT_EQ(run.sys->v.message_key, texts::key_user_limit.text);
      EXPECT_EQ(run.sys->v.user_marker_name, "");
    } else {
      EXPECT_TRUE(returned);
      EXPECT_EQ(run.sys->v.user_marker_name, c.taken);
      expected.insert("PLAY." + c.taken);
    }
    EXPECT_EQ(entries(), expected);
  }
}

TEST_F(SlotsTest, SlotNumbersArePaddedToThreeCharacters) {
  struct Case {
    int16_t slot;
    std::string in_use_name;
    std::string user_name;
  } cases[] = {{7, "007", "u07"}, {42, "042", "u42"}, {100, "100", "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
    // Earlier runs hold every lower slot.
    for (int16_t held = 0; held <= c.slot; ++held) {
      NetRun run(home.path(), "GAME", "PLAY", c.slot);
      // Replaces the constructor's value of 1, with which the third run would be refused.
      run.sys->v.last_archive_slot = c.slot;
      ASSERT_TRUE(run.archive_slot());
      ASSERT_TRUE(run.user_slot());
      // The lower runs only occupy slots; the names are checked for the last one.
      if (held < c.slot) continue;
      EXPECT_EQ(run.sys->v.in_use_marker_name, c.in_use_name);
      EXPECT_EQ(run.sys->v.user_marker_name, c.user_name);
      EXPECT_TRUE(fs::exists(home / ("GAME." + c.in_use_name)));
      EXPECT_TRUE(fs::exists(home / ("PLAY." + c.user_name)));
    }
    // Two markers for each run, one for the archive and one for the user: slot 7 leaves 16 files,
    // slot 100 leaves 202.
    EXPECT_EQ(entries().size(), 2u * static_cast<size_t>(c.slot + 1));
  }
}

TEST_F(SlotsTest, ALockOnTheArchiveStopsTheRun) {
  struct Case {
    const char* what;
    std::vector<Entry> before;
    std::string key;  // empty: the run goes on
  } cases[] = {
      {"no lock", {{"GAME.000"}}, ""},
      {"being unpacked", {{"GAME.unp"}}, std::string(texts::key_unpack_locked.text)},
      {"being packed", {{"GAME.rep"}}, std::string(texts::key_repack_locked.text)},
      {"both", {{"GAME.rep"}, {"GAME.unp"}}, std::string(texts::key_unpack_locked.text)},
      {"another archive's locks", {{"OTHER.unp"}, {"OTHER.rep"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
    make(c.before);
    NetRun run(home.path(), "GAME", "PLAY");

    const bool returned = run.locks();

    // An empty key stands for a run that goes on. With both locks present the unpack key is
    // expected, whatever order the files were made in.
    EXPECT_EQ(returned, c.key.empty());
    if (!c.key.empty()) EXPECT_EQ(run.sys->v.message_key, c.key);
    // The check only looks: it neither adds a marker nor removes a lock, even when it ends the
    // run.
    EXPECT_EQ(entries(), names_of(c.before));
  }
}

// Which files the status view lists, and as what: one line each, in name order, and nothing
// for the other files of the home directory.
TEST_F(SlotsTest, TheStatusViewListsMarkersAndLocksByTheirNames) {
  // Must exist before the loop writes GAMES/DOOM.unp into it; that lock belongs to an archive in a
  // subdirectory and is expected in the listing too.
  make({{"GAMES", true}});
  for (const char* name :
       {"GAME.000", "GAME.001", "GAMES/DOOM.unp", "PLAY.u07", "PLAY.u42", "PLAY.100", "game.rep",
        "quelm.rc", "GAME.in", "GAME.out", "12345678.lst", "NOTES.txt", "PLAY.x00", ".000"}) {
    testing::write_file(home / name, "");
  }
  const auto before = entries();
  NetRun run(home.path(), "GAME", "PLAY");
  // Showing the status ends the program by itself, so true is the normal outcome here and not a
  // refusal.
  EXPECT_TRUE(testing::ends_program([&] { show_marker_status(*run.sys, false); }));
  std::vector<std::string> listed;
  std::istringstream lines(run.fake.terminal.written);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name, slot, age, host, pid, user, started, state;
    words >> kind >> name >> slot >> age >> host >> pid >> user >> started >> state;
    // The files are empty, so the four owner columns are dashes and the state is unknown. The age
    // is read only to reach the later columns and is not compared.
    EXPECT_EQ(host + pid + user + started + state, "----unknown") << line;
    listed.push_back(kind + " " + name + " " + slot);
  }
  // The order is that of the file names by character code, not by slot number: "PLAY.100" precedes
  // "PLAY.u07" because "1" sorts before "u", and lower-case "game.rep" comes last. Slots lose
  // their padding, and locks show "-" as they have none.
  EXPECT_EQ(listed, (std::vector<std::string>{"in-use GAME 0", "in-use GAME 1",
                                              "unpack GAMES/DOOM -", "user PLAY 100", "user PLAY 7",
                                              "user PLAY 42", "repack game -"}));
  EXPECT_TRUE(testing::ends_program([&] { show_marker_status(*run.sys, true); }));
  EXPECT_EQ(entries(), before) << "nothing is stale: no file names its owner";
}

// Whether an owner still runs is told by the kernel's terms (boot and start in clock ticks)
// where the line has them, and only by the wall clock where an older line has not; and
// --clear-stale removes exactly the markers whose owner is gone.
TEST_F(SlotsTest, TheStatusViewJudgesOwnersByTheBootAndTheStartTicks) {
  struct Case {
    const char* marker;
    const char* line;
    const char* state;
  } cases[] = {
      // The start on the wall clock is an hour off; the kernel's terms decide.
      {"GAME.000", "here 100 ann 2026-01-01T11:00:00Z boot-1 5000", "running"},
      {"GAME.001", "here 101 ann 2026-01-01T12:00:00Z boot-1 5000", "stale"},     // other start
      {"PLAY.u00", "here 100 ann 2026-01-01T12:00:00Z boot-0 5000", "stale"},     // other boot
      {"PLAY.u01", "here 102 ann 2026-01-01T12:00:00Z boot-1 5000", "stale"},     // pid gone
      {"PLAY.u02", "there 100 bob 2026-01-01T12:00:00Z boot-1 5000", "unknown"},  // other host
      // Older lines: the wall clock, with two seconds for rounding.
      {"PLAY.u03", "here 100 ann 2026-01-01T12:00:00Z", "running"},
      {"PLAY.u04", "here 101 ann 2026-01-01T11:00:00Z", "stale"},  // id taken by a later one
      {"PLAY.u05", "here 102 ann 2026-01-01T12:00:00Z", "stale"},
      {"PLAY.u06", "here 100 ann 2026-01-01T12:00:00Z boot-1", "unknown"},  // five fields
      {"PLAY.u07", "here 100 ann 2026-01-01T12:00:00Z boot-1 50x0", "unknown"},
  };
  for (const auto& c : cases) testing::write_file(home / c.marker, std::string(c.line) + "\n");
  const int64_t noon = 1767268800;  // 2026-01-01T12:00:00Z
  // Process 100 started at tick 5000 at noon, process 101 at tick 9000 an hour later, and 102 does
  // not exist. So GAME.001, which claims 101 with tick 5000, is stale although a process with that
  // id runs.
  const auto run_on_this_host = [&](NetRun& run) {
    run.fake.processes.running[100] = {"5000", noon};
    run.fake.processes.running[101] = {"9000", noon + 3600};
  };
  // Maps each marker's file name to its state, counting from the end of the line: the path is the
  // last word and the state the one before it. Each line must therefore hold at least two words.
  const auto states = [](const std::string& written) {
    std::map<std::string, std::string> by_path;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> fields;
      for (std::string word; words >> word;) fields.push_back(word);
      by_path[fs::path(fields.back()).filename().string()] = fields.end()[-2];
    }
    return by_path;
  };

  NetRun status(home.path(), "GAME", "PLAY");
  run_on_this_host(status);
  EXPECT_TRUE(ends_program([&] { show_marker_status(*status.sys, false); }));
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) expected[c.marker] = c.state;
  EXPECT_EQ(states(status.fake.terminal.written), expected);

  // A second run with its own fake terminal, so its output is not mixed with the first listing;
  // the first call removed nothing, so all the markers are still there to judge.
  NetRun clear(home.path(), "GAME", "PLAY");
  run_on_this_host(clear);
  EXPECT_TRUE(ends_program([&] { show_marker_status(*clear.sys, true); }));
  // Clearing is expected to print only the markers it removes. Those in state "unknown" must stay
  // on disk along with the running ones, since their owner cannot be shown to be gone.
  std::map<std::string, std::string> removed;
  std::set<std::string> left;
  for (const auto& c : cases) {
    if (std::string(c.state) == "stale") removed[c.marker] = c.state;
    if (std::string(c.state) != "stale") left.insert(c.marker);
  }
  EXPECT_EQ(states(clear.fake.terminal.written), removed);
  std::set<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(home.path())) {
    on_disk.insert(e.path().filename().string());
  }
  EXPECT_EQ(on_disk, left);
}

}  // namespace
}  // namespace quelm
