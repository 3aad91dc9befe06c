// The end of a run: the closing screen and the markers that go.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/repack.h"
#include "archive/transaction.h"
#include "archive_rig.h"
#include "host_tree.h"
#include "runcontrol/runcontrol.h"
#include "services/files.h"
#include "startup/startup.h"
#include "support/fake_host.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {
namespace {

// Runs the end of a run on a fresh rig for every case, then compares what the fakes recorded
// (waits, frames shown, files left in the host tree) with a table. The first two tests go straight
// to end_run; the last enters through dispatch_repack, so that a marker can be made again between
// the dispatcher and the end. The closing screen depends on the seconds set, the deletions on the
// edition and on the marker names held in the system's variables.
TEST(EndRunTest, TheClosingScreenCountsDownItsSeconds) {
  struct Case {
    int16_t seconds;
    std::vector<int> waits;
    std::vector<std::string> countdown;
    // Kept apart from the countdown because one second draws the screen but shows no frame and
    // waits for nothing, while zero seconds leaves the screen as it was.
    bool drawn;
  } cases[] = {
      {0, {}, {}, false},
      {1, {}, {}, true},
      {3, {18, 18, 18}, {"Seconds left 3", "Seconds left 2", "Seconds left 1"}, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.sys->v.closing_screen_seconds = c.seconds;
    rig.sys->screen.write_text("left over");
    EXPECT_TRUE(rig.ends(end_run));
    EXPECT_EQ(rig.fake.clock.waits, c.waits) << c.seconds;
    const auto& frames = rig.fake.terminal.frames;
    // Stops here on a mismatch, since the loop below uses the frame's index in the countdown list.
    ASSERT_EQ(frames.size(), c.countdown.size()) << c.seconds;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string row = testing::row_text(frames[i], 13);
      // The blank after the number makes the match exact: "Seconds left 3 " is not found in a row
      // that says 30.
      EXPECT_NE(row.find(c.countdown[i] + " "), std::string::npos) << row;
      EXPECT_NE(testing::row_text(frames[i], 3).find(rig.sys->v.program_title), std::string::npos);
      EXPECT_NE(testing::row_text(frames[i], 4).find(texts::maker_line.text), std::string::npos);
    }
    // With no closing screen the screen keeps what the last stage left on it.
    EXPECT_EQ(testing::row_text(rig.sys->screen.frame(), 1).rfind("left over", 0) == 0, !c.drawn);
    EXPECT_EQ(rig.sys->files.current_drive(), 'C');
    EXPECT_EQ(rig.sys->files.current_host_dir(), "/");
  }
}

// Both the name and its ending decide: OTHER.000 stays although it ends like GAME.000. Empty
// marker names delete nothing, and the single-user edition leaves all five files even with both
// names set.
TEST(EndRunTest, OnlyThisRunsMarkersGo) {
  const std::vector<std::string> markers{"home/GAME.000", "home/GAME.001", "home/PLAY.u00",
                                         "home/PLAY.u01", "home/OTHER.000"};
  struct Case {
    const Edition* edition;
    const char* in_use;
    const char* user;
    std::vector<std::string> gone;
  } cases[] = {
      {&kNetworkEdition, "000", "u00", {"home/GAME.000", "home/PLAY.u00"}},
      {&kNetworkEdition, "001", "u01", {"home/GAME.001", "home/PLAY.u01"}},
      {&kNetworkEdition, "", "", {}},
      {&kSingleUserEdition, "000", "u00", {}},
  };
  for (const Case& c : cases) {
    Rig rig(*c.edition, markers);
    rig.sys->v.in_use_marker_name = c.in_use;
    rig.sys->v.user_marker_name = c.user;
    EXPECT_TRUE(rig.ends(end_run));
    for (const std::string& marker : markers) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), marker) != c.gone.end();
      EXPECT_EQ(rig.exists(marker), !gone) << marker;
    }
  }
}

// Another run takes the slot this run gave up in the dispatcher while this run packs (the
// packer stands in for the moment): this run's end leaves that run's marker alone.
TEST(EndRunTest, ASlotGivenUpInTheDispatcherIsNotDeletedAgainAtTheEnd) {
  Rig rig(kNetworkEdition, {"home/GAME.000", "home/PLAY.u00", "work/play"});
  rig.sys->v.in_use_marker_name = "000";
  rig.sys->v.user_marker_name = "u00";
  rig.sys->v.archive_operations = "ZIP";
  // Runs in place of the packer, in the middle of dispatch_repack, and reports success with 0.
  rig.fake.processes.action = [&](const ProcessSpec&) -> std::optional<int> {
    testing::write_file(rig.tree / "home/GAME.000", "");
    return 0;
  };
  EXPECT_TRUE(rig.ends(dispatch_repack));
  EXPECT_EQ(rig.ran().size(), 1u);
  EXPECT_TRUE(rig.exists("home/GAME.000"));
  EXPECT_FALSE(rig.exists("home/PLAY.u00"));
  EXPECT_FALSE(rig.exists("home/GAME.rep"));
}

}  // namespace
}  // namespace quelm
