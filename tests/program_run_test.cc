// The program file choice and the program run between the command files, on the fake host.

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

TEST(ProgramChoiceTest, TheFirstSuffixFoundDecidesHowTheProgramRuns) {
  struct Case {
    std::vector<std::string> files;
    const char* program_dir;  // nullptr: no directory part
    Argv expected;            // empty: no program file
  } cases[] = {
      {{"work/play*", "work/play.sh"}, nullptr, {"@/work/play"}},
      {{"work/play.bin*", "work/play.sh"}, nullptr, {"@/work/play.bin"}},
      {{"work/play.sh"}, nullptr, {"/bin/sh", "@/work/play.sh"}},
      {{"work/bin/play.sh", "work/play*"}, "BIN", {"/bin/sh", "@/work/bin/play.sh"}},
      {{"work/play.sh"}, "BIN", {}},
      {{"work/play/"}, nullptr, {}},  // a directory is no program file
      {{}, nullptr, {}},
  };
  for (const Case& c : cases) {
    // The choice must come out the same in both editions; only the help variant set on failure
    // differs.
    for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
      Rig rig(*edition, c.files);
      if (c.program_dir) {
        rig.sys->v.program_has_dir = 1;
        rig.sys->v.program_dir = c.program_dir;
      }
      EXPECT_TRUE(rig.ends(choose_program_run));
      if (c.expected.empty()) {
        EXPECT_TRUE(rig.ran().empty());
        // A missing program file starts nothing and is reported through the message key, which
        // stays empty on success.
        EXPECT_EQ(rig.sys->v.message_key, texts::key_no_program_file.text);
        EXPECT_EQ(rig.sys->v.help_variant, edition->network ? texts::error_variant_selector.text
                                                            : texts::help_variant_selector.text);
        // Nothing ran, so there is no first argv to compare.
        continue;
      }
      ASSERT_EQ(rig.ran().size(), 1u);
      EXPECT_EQ(rig.ran()[0], c.expected);
      EXPECT_EQ(rig.sys->v.message_key, "");
    }
  }
}

// The program gets count - 6 arguments: 6 entries pass none, 7 pass a1, 14 pass all eight. With 4,
// 5, 15 or 20 entries the program is not started, yet both command files still run.
TEST(ProgramRunTest, TheArgumentCountDecidesWhatTheProgramGets) {
  const Argv eight{"a1", "B2", "c3", "d4", "e5", "f6", "g7", "h8"};
  struct Case {
    size_t count;  // argv entries, the program's own path included
    bool runs;
    size_t passed;
  } cases[] = {
      {4, false, 0}, {5, false, 0}, {6, true, 0},   {7, true, 1},
      {13, true, 7}, {14, true, 8}, {15, false, 0}, {20, false, 0},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {"work/play.sh", "home/game.in", "home/game.out"});
    // Only the number of entries matters here. The arguments are taken from the program_arg
    // variables, so an "x" among the results would mean argv itself was passed on.
    rig.fake.environment.args.assign(c.count, "x");
    Vars& v = rig.sys->v;
    for (size_t i = 0; i < 8; ++i) {
      *std::array{&v.program_arg_1, &v.program_arg_2, &v.program_arg_3, &v.program_arg_4,
                  &v.program_arg_5, &v.program_arg_6, &v.program_arg_7, &v.program_arg_8}[i] =
          eight[i];
    }
    EXPECT_TRUE(rig.ends(run_program));
    // The files listed for the rig hold their own path as text, so the one line run from game.in
    // is "home/game.in".
    std::vector<Argv> expected{{"/bin/sh", "-c", "home/game.in"}};
    if (c.runs) {
      Argv program{"/bin/sh", "@/work/play.sh"};
      // For count 13, a1 to g7 follow the script's path and h8 is left off.
      program.insert(program.end(), eight.begin(), eight.begin() + static_cast<long>(c.passed));
      expected.push_back(program);
    }
    expected.push_back({"/bin/sh", "-c", "home/game.out"});
    EXPECT_EQ(rig.ran(), expected) << c.count;
  }
}

TEST(ProgramRunTest, CommandFilesRunLineByLineWhereTheProgramRuns) {
  Rig rig(kSingleUserEdition, {"work/tools/play*"});
  // Three commands: the CR LF endings are stripped, the blank line still starts a shell with an
  // empty command, and the last line counts without a line end.
  testing::write_file(rig.tree / "home/game.in", "echo one\r\n\r\necho three");
  // The closing line end adds no further empty command.
  testing::write_file(rig.tree / "home/game.out", "echo after\n");
  rig.fake.environment.args.assign(6, "x");
  rig.sys->v.program_has_dir = 1;
  rig.sys->v.program_dir = "TOOLS";
  // The run starts away from the program's directory, so the working directories checked below can
  // tell the before-commands from what follows.
  ASSERT_TRUE(change_directory(*rig.sys, rig.at("home")));
  EXPECT_TRUE(rig.ends(run_program_prefixed));
  const std::vector<Argv> expected{{"/bin/sh", "-c", "echo one"},
                                   {"/bin/sh", "-c", ""},
                                   {"/bin/sh", "-c", "echo three"},
                                   {"@/work/tools/play"},
                                   {"/bin/sh", "-c", "echo after"}};
  EXPECT_EQ(rig.ran(), expected);
  // The before-commands run where the run stood; the program and the after-commands in the
  // program's directory.
  std::vector<std::string> dirs;
  for (const ProcessSpec& spec : rig.fake.processes.ran)
    dirs.push_back(rig.rooted(spec.working_dir));
  EXPECT_EQ(dirs, (std::vector<std::string>{"@/home", "@/home", "@/home", "@/work/tools",
                                            "@/work/tools"}));
}

// A signal during the first before-command: nothing else starts but the packer, and the
// packer is shielded from the signals that come while it runs.
TEST(ProgramRunTest, ASignalStartsNothingMoreButTheRepack) {
  Rig rig(kSingleUserEdition, {"work/play*"});
  testing::write_file(rig.tree / "home/game.in", "echo one\necho two\n");
  testing::write_file(rig.tree / "home/game.out", "echo after\n");
  rig.sys->v.archive_operations = "ZIP";
  // False at first, so the test also fails if the packer is never started.
  bool shielded_when_packing = false;
  rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
    // Raised while "echo one" is running: too late to stop that command, but before "echo two",
    // the program and "echo after".
    rig.fake.end_requests.number = 15;
    // The shield must be sampled from inside the packer's run, since it is only required to hold
    // for that long.
    if (rig.rooted(spec.argv[0]) == "@/bin/zip")
      shielded_when_packing = rig.fake.end_requests.shielded;
    return 0;
  };
  EXPECT_TRUE(rig.ends(run_program));
  const auto ran = rig.ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (Argv{"/bin/sh", "-c", "echo one"}));
  EXPECT_EQ(ran[1][0], "@/bin/zip");
  EXPECT_TRUE(shielded_when_packing);
}

TEST(ProgramRunTest, MissingCommandFilesAreSkipped) {
  Rig rig(kSingleUserEdition, {"work/play*"});
  rig.fake.environment.args.assign(6, "x");
  // With neither game.in nor game.out in the tree, no shell may be started for them and the
  // program's own run is the only one.
  EXPECT_TRUE(rig.ends(run_program_prefixed));
  EXPECT_EQ(rig.ran(), (std::vector<Argv>{{"@/work/play"}}));
}

}  // namespace
}  // namespace quelm
