// The start-up steps on a fake host: the command line and its stops, the argument checks,
// the home directory, the required program, and the help screen.

#include "startup/startup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_tree.h"
#include "messages/failure.h"
#include "services/files.h"
#include "support/e2e.h"
#include "support/fake_host.h"
#include "support/shown_text.h"
#include "texts/help.h"
#include "texts/messages.h"
#include "texts/settings.h"
#include "texts/startup.h"

namespace quelm {
namespace {

using testing::ends_program;
using testing::row_text;

using testing::shown;

/// Columns 6 to 74 of a row, trailing blanks cut: where the help lines stand.
std::string help_row(const Frame& frame, int row) {
  std::string out;
  for (int column = 6; column <= 74; ++column) out += cp437_to_utf8(frame.at(row, column).ch);
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

struct StartupTest : ::testing::Test {
  testing::FakeHost fake;
  std::unique_ptr<System> sys;

  /// A run of the edition started with `args` (argument 0 first).
  Vars& start(std::vector<std::string> args, const Edition& edition = kNetworkEdition) {
    fake.environment.args = std::move(args);
    fake.terminal.frames.clear();
    sys = fake.make_system(edition);
    sys->v.program_title = std::string(edition.program_title);
    sys->v.home_dir = "/HOME/Q/";
    return sys->v;
  }
};

TEST_F(StartupTest, FifthArgumentSplit) {
  struct Case {
    const char* argument;
    int16_t has_dir;
    const char* dir;
    const char* name;
  } cases[] = {
      {"doom", 0, "", "DOOM"},
      {"/games/doom", 1, "GAMES", "DOOM"},
      {"/doom", 1, "", "DOOM"},
      {"xgames/doom", 1, "GAMES", "DOOM"},  // the first character is dropped, whatever it is
      {"ab/c", 1, "B", "C"},
      {"/d1/d2/run", 1, "D1", "D2/RUN"},
      {"\\games\\doom", 0, "", "\\GAMES\\DOOM"},
      {"/games/", 1, "GAMES", ""},
  };
  for (const auto& c : cases) {
    Vars& v = start({"/usr/bin/quelm-net", "c:", "/work", "game", "zip", c.argument});
    read_command_line(*sys);
    EXPECT_EQ(v.program_has_dir, c.has_dir) << c.argument;
    EXPECT_EQ(v.program_dir, c.dir) << c.argument;
    EXPECT_EQ(v.program_name, c.name) << c.argument;
  }
}

TEST_F(StartupTest, ArgumentsOneToFiveAreUpperCasedTheRestKeepTheirCase) {
  Vars& v = start({"/usr/bin/quelm-net", "c:", "/Work/Dir", "games/Doom", "zip9", "Doom", "-a",
                   "Bb", "c", "D", "e10", "F11", "g12", "H13", "i14"});
  read_command_line(*sys);
  EXPECT_EQ(v.work_drive, "C:");
  EXPECT_EQ(v.work_dir, "/WORK/DIR");
  EXPECT_EQ(v.archive_base, "GAMES/DOOM");
  EXPECT_EQ(v.archive_operations, "ZIP9");
  EXPECT_EQ(v.program_name, "DOOM");
  const std::vector<std::string> arguments{v.program_arg_1, v.program_arg_2, v.program_arg_3,
                                           v.program_arg_4, v.program_arg_5, v.program_arg_6,
                                           v.program_arg_7, v.program_arg_8};
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"-a", "Bb", "c", "D", "e10", "F11", "g12", "H13"}));
  EXPECT_EQ(sys->str.shift_count(), 0);
  EXPECT_EQ(sys->str.expand("%1", false), "c:");
  EXPECT_EQ(v.side_file_base, "/HOME/Q/GAMES/DOOM");
}

TEST_F(StartupTest, OwnName) {
  struct Case {
    const char* argument_0;
    const char* own_name;
  } cases[] = {
      {"/usr/local/bin/quelm-net", "quelm-net"},
      {"/usr/bin/quelm-su", "quelm-su"},
      {"/opt/Quelm-Su/bin/quelm-net", "quelm-su"},  // the first pattern is tested first
      {"./QUELM-NET.old", "quelm-net"},
      {"/usr/bin/runner", "/USR/BIN/RUNNER"},
  };
  for (const auto& c : cases) {
    Vars& v = start({c.argument_0, "c:", "/work", "game", "zip", "doom"});
    read_command_line(*sys);
    EXPECT_EQ(v.own_name, c.own_name) << c.argument_0;
  }
}

TEST_F(StartupTest, UsageStopsKeepWhatWasGivenAndShowTheEditionsHelp) {
  struct Case {
    std::vector<std::string> arguments;
    Fixed key;
    const char* work_drive;
    const char* work_dir;
    const char* archive_base;
    const char* archive_operations;
  } cases[] = {
      {{}, texts::key_no_arguments, "", "", "", ""},
      {{"", "/work"}, texts::key_no_arguments, "", "", "", ""},
      {{"c:"}, texts::key_missing_argument_2, "C:", "", "", ""},
      {{"c:", "/work"}, texts::key_missing_argument_3, "C:", "/WORK", "", ""},
      {{"c:", "/work", "game"}, texts::key_missing_argument_4, "C:", "/WORK", "GAME", ""},
      {{"c:", "/work", "game", "zip"}, texts::key_missing_argument_5, "C:", "/WORK", "GAME", "ZIP"},
  };
  for (const Edition* edition : {&kNetworkEdition, &kSingleUserEdition}) {
    for (const auto& c : cases) {
      std::vector<std::string> args{"/usr/bin/quelm-su"};
      args.insert(args.end(), c.arguments.begin(), c.arguments.end());
      Vars& v = start(args, *edition);
      const std::string what = std::string(edition->edition_label) + ", " + std::string(c.key);
      EXPECT_TRUE(ends_program([&] { read_command_line(*sys); })) << what;
      EXPECT_EQ(v.message_key, c.key.text) << what;
      EXPECT_EQ(v.own_name, "quelm-su") << what;
      EXPECT_EQ(v.work_drive, c.work_drive) << what;
      EXPECT_EQ(v.work_dir, c.work_dir) << what;
      EXPECT_EQ(v.archive_base, c.archive_base) << what;
      EXPECT_EQ(v.archive_operations, c.archive_operations) << what;
      EXPECT_EQ(v.help_variant, edition->error_help_variant ? texts::error_variant_selector.text
                                                            : texts::help_variant_selector.text)
          << what;
      // The message screen, then the help screen.
      ASSERT_EQ(fake.terminal.frames.size(), 2u) << what;
      const Frame& help = fake.terminal.frames[1];
      EXPECT_EQ(help_row(help, 8),
                shown(edition->error_help_variant ? texts::error_help_1 : texts::help_1))
          << what;
    }
  }
}

// The titles carry the version CMakeLists.txt gives the project: raising it there is enough.
TEST_F(StartupTest, TitlesCarryTheProjectVersion) {
  const std::string version = QUELM_PROJECT_VERSION;
  EXPECT_EQ(kNetworkEdition.program_title, "QUELM " + version + " (Network/Multitasker)");
  EXPECT_EQ(kSingleUserEdition.program_title, "QUELM " + version + " (Single-User)");
}

TEST_F(StartupTest, VersionSwitchPrintsTheTitleAndNothingElse) {
  for (const Edition* edition : {&kNetworkEdition, &kSingleUserEdition}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/usr/bin/quelm-su", "--version"},
          std::vector<std::string>{"/usr/bin/quelm-su", "--version", "/work", "game"}}) {
      const std::string what = std::string(edition->edition_label) + ", " + args.back();
      fake.terminal.written.clear();
      Vars& v = start(args, *edition);
      EXPECT_TRUE(ends_program([&] { main_sequence(*sys); })) << what;
      EXPECT_EQ(fake.terminal.written, std::string(edition->program_title) + "\n") << what;
      EXPECT_TRUE(fake.terminal.frames.empty()) << what;
      EXPECT_EQ(v.message_key, "") << what;
    }
  }
  for (const char* not_a_switch : {"--Version", "-version", "--version=", "-V"}) {
    fake.terminal.written.clear();
    Vars& v = start({"/usr/bin/quelm-net", not_a_switch});
    EXPECT_TRUE(ends_program([&] { read_command_line(*sys); })) << not_a_switch;
    EXPECT_EQ(v.message_key, texts::key_missing_argument_2.text) << not_a_switch;
    EXPECT_EQ(fake.terminal.written, "") << not_a_switch;
  }
}

TEST_F(StartupTest, HelpSwitchShowsTheHelpWithoutAMessage) {
  for (const char* help_switch : {"-h", "-?", "/?", "--help"}) {
    for (const Edition* edition : {&kNetworkEdition, &kSingleUserEdition}) {
      Vars& v = start({"/usr/bin/quelm-net", help_switch, "/work", "game"}, *edition);
      EXPECT_TRUE(ends_program([&] { read_command_line(*sys); })) << help_switch;
      EXPECT_EQ(v.message_key, "") << help_switch;
      EXPECT_EQ(v.help_variant, texts::help_variant_selector.text) << help_switch;
      ASSERT_EQ(fake.terminal.frames.size(), 1u) << help_switch;
      EXPECT_EQ(help_row(fake.terminal.frames[0], 8), shown(texts::help_1)) << help_switch;
    }
  }
  for (const char* not_a_switch : {"-help", "h", "-", "-H", "/"}) {
    Vars& v = start({"/usr/bin/quelm-net", not_a_switch});
    EXPECT_TRUE(ends_program([&] { read_command_line(*sys); })) << not_a_switch;
    EXPECT_EQ(v.message_key, texts::key_missing_argument_2.text) << not_a_switch;
  }
}

TEST_F(StartupTest, ArgumentChecks) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "work");
  std::string work = (dir / "work").string();
  for (char& c : work) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // work_path takes at most 121 characters of work_dir, and these name a directory that exists.
  const std::string long_name(120 - work.size(), 'X');
  std::filesystem::create_directories(dir / "work" / long_name);
  const std::string long_dir = work + "/" + long_name + "/" + std::string(6, 'Y');
  struct Case {
    std::string work_dir;
    const char* operations;
    const char* key;  // nullptr: the checks pass
  } cases[] = {
      {work + "/MISSING", "ZIP", texts::key_no_work_dir.text.data()},
      // 128 characters: the variable holds 127, so a path this long was cut on its way in, and
      // the part of it in work_path is another directory.
      {long_dir, "ZIP", texts::key_no_work_dir.text.data()},
      {"/", "ZIP", texts::key_root_dir.text.data()},
      {"/TMP", "ZIP", texts::key_reserved_work_dir.text.data()},
      {work, "XYZ", texts::key_bad_operations.text.data()},
      {work, "", texts::key_bad_operations.text.data()},
      {work, "ARJ", nullptr},
      {work, "7ZP", nullptr},
      {work, "TGZ", nullptr},
      {work, "NONE", nullptr},
      {work, "XZIP9", nullptr},  // contained anywhere
      {work, "ZI", texts::key_bad_operations.text.data()},
  };
  for (const auto& c : cases) {
    Vars& v = start({"/usr/bin/quelm-net"});
    v.work_drive = "C:";
    v.work_dir = c.work_dir;
    v.archive_operations = c.operations;
    v.archive_base = "GAME";
    v.side_file_base = v.home_dir + v.archive_base;
    const bool ended = ends_program([&] { check_arguments(*sys); });
    EXPECT_EQ(ended, c.key != nullptr) << c.work_dir << " " << c.operations;
    EXPECT_EQ(v.message_key, c.key ? c.key : "") << c.work_dir << " " << c.operations;
    if (c.work_dir != long_dir) EXPECT_EQ(v.work_path, "C:" + c.work_dir);
  }
}

// The archive's name may not climb out of the work directory or, for its side files, out of
// the home directory, nor be longer than its side files' names can hold; the program may not
// climb out of the unpacked files.  Each is refused at the argument check, before any marker.
TEST_F(StartupTest, NamesThatLeaveTheirDirectoriesAreRefused) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "work");
  const std::string work = testing::upper((dir / "work").string());
  const std::string too_long(10000, 'G');
  struct Case {
    std::string archive;
    std::string program;
    bool refused;
  } cases[] = {
      {"GAME", "PROG", false},
      {"/SRV/STORE/GAME", "PROG", false},  // a place of its own; its side files stay in the home
      {"SUB/../GAME", "/SUB/PROG", false},
      {"./GAME", "/SUB/../PROG", false},
      {"../../X/EVIL", "PROG", true},
      {"..\\GAME", "PROG", true},
      {"/SRV/../../GAME", "PROG", true},
      {"C:../GAME", "PROG", true},
      {"SUB/../../GAME", "PROG", true},
      {"GAME", "../../../USR/BIN/TOUCH", true},
      {"GAME", "..\\..\\TOUCH", true},
      {"GAME", "\\USR\\BIN\\TOUCH", true},
      {"GAME", "/../PROG", true},
      {"GAME", "/SUB/../../PROG", true},
      {too_long, "PROG", true},
      {std::string(116, 'G'), "PROG", false},  // the home's 8 and a suffix's 4 just fit
      {std::string(117, 'G'), "PROG", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/usr/bin/quelm-su", "C:", work, c.archive, "ZIP", c.program};
    Vars& v = start(args, kSingleUserEdition);
    read_command_line(*sys);
    const bool ended = ends_program([&] { check_arguments(*sys); });
    const std::string what = c.archive.substr(0, 20) + " " + c.program;
    EXPECT_EQ(ended, c.refused) << what;
    EXPECT_EQ(v.message_key, c.refused ? texts::key_name_outside.text : "") << what;
  }
}

// The work directory is judged by the directory the run is in after the change, however it
// is spelled: the root, /tmp and every directory holding the home directory are refused, the
// system's directories themselves (not those below them) and any directory on a file system
// the kernel makes up, and so is a directory the run cannot enter.  Markers may exist by now,
// so the run ends through the error handler.
TEST_F(StartupTest, TheWorkDirectoryIsJudgedByWhatItIs) {
  namespace fs = std::filesystem;
  testing::HostTree tree({"srv/home/", "srv/work/", "srv/other/", "srv/file.txt"});
  fs::create_directory_symlink(tree / "srv", tree / "link");
  const std::string root = tree.root();
  const std::string top = root.substr(0, root.find('/', 1));  // "/tmp" in "/tmp/quelm-..."
  const char* root_dir = texts::key_root_dir.text.data();
  const char* reserved = texts::key_reserved_work_dir.text.data();
  const char* missing = texts::key_no_work_dir.text.data();
  const char* system = texts::key_system_work_dir.text.data();
  struct Case {
    std::string work_dir;
    const char* key;  // nullptr: entered
  } cases[] = {
      {root + "/srv/work", nullptr},
      {root + "/link/home/../work", nullptr},  // inside the home's parent, not holding it
      {"\\", root_dir},
      {"//", root_dir},
      {"/./", root_dir},
      {top + "/..", root_dir},
      {"/TMP/.", reserved},
      {root + "/srv/home/", reserved},
      {root + "/srv", reserved},
      {root + "/link/.", reserved},
      {root, reserved},
      {root + "/srv/file.txt", missing},
      {root + "/srv/wor*", missing},
      {root + "/srv/work/NUL", missing},
      {"/etc", system},
      {"/USR/../ETC/.", system},
      {"/var", system},
      {"/usr/share", nullptr},
      {"/proc", system},
      {"/proc/self", system},
      {"/sys", system},
      {"/dev", system},
      {"/lib", system},
      {root + "/srv/other", system},  // on a pseudo file system, as the fake disk says
  };
  fake.disk.pseudo_dirs = {root + "/srv/other"};
  for (const auto& c : cases) {
    if (c.work_dir == "/lib" && !fs::is_directory("/lib")) continue;
    Vars& v = start({"/usr/bin/quelm-su"}, kSingleUserEdition);
    v.home_dir = root + "/srv/home/";
    v.work_drive = "C:";
    v.work_dir = c.work_dir;
    EXPECT_EQ(ends_program([&] { enter_work_dir(*sys); }), c.key != nullptr) << c.work_dir;
    EXPECT_EQ(v.message_key, c.key ? c.key : "") << c.work_dir;
  }

  // Every later entry reaches the directory of the first, by what it is: from inside it, for
  // a relative name, and when the link it was reached through names another directory now.
  // A directory put in its place is another one.
  fs::remove(tree / "link");
  for (const std::string& work_dir : {root + "/link/work", std::string("WORK")}) {
    Vars& v = start({"/usr/bin/quelm-su"}, kSingleUserEdition);
    ASSERT_TRUE(change_directory(*sys, root + "/srv"));
    v.home_dir = root + "/srv/home/";
    v.work_drive = "C:";
    v.work_dir = work_dir;
    fs::create_directory_symlink(tree / "srv", tree / "link");
    EXPECT_FALSE(ends_program([&] { enter_work_dir(*sys); })) << work_dir;
    EXPECT_FALSE(ends_program([&] { enter_work_dir(*sys); })) << work_dir;
    fs::remove(tree / "link");
    fs::create_directory_symlink(tree / "srv/other", tree / "link");
    fs::create_directory(tree / "srv/other/work");
    EXPECT_FALSE(ends_program([&] { enter_work_dir(*sys); })) << work_dir;
    EXPECT_EQ(resolved_current_dir(*sys), fs::canonical(tree / "srv/work").string()) << work_dir;
    EXPECT_TRUE(return_to_work_dir(*sys)) << work_dir;

    fs::rename(tree / "srv/work", tree / "srv/moved");
    fs::create_directory(tree / "srv/work");
    EXPECT_FALSE(return_to_work_dir(*sys)) << work_dir;
    EXPECT_EQ(v.message_key, texts::key_run_stopped.text) << work_dir;
    v.message_key.clear();
    EXPECT_TRUE(ends_program([&] { enter_work_dir(*sys); })) << work_dir;
    EXPECT_EQ(v.message_key, texts::key_run_stopped.text) << work_dir;
    fs::remove(tree / "srv/work");
    fs::rename(tree / "srv/moved", tree / "srv/work");
    fs::remove_all(tree / "srv/other/work");
    fs::remove(tree / "link");
  }
}

// The home directory is the variable's value as it stands, with one closing mark: what every
// path in it expands to is that value again, whatever `~` and `%` it holds.  A value that a
// command line would split, or that leaves no room for the names put behind it, stops the run.
TEST_F(StartupTest, HomeDirectory) {
  const std::string longest = "/" + std::string(114, 'h') + "/";  // 116 with its mark
  struct Case {
    std::optional<std::string> variable;  // nullopt: not set
    std::string home_dir;                 // empty: refused
  } cases[] = {
      {std::nullopt, "/var/lib/quelm/"},
      {"", "/var/lib/quelm/"},
      {"/srv/Quelm", "/srv/Quelm/"},
      {"/srv/quelm/", "/srv/quelm/"},
      {"/srv/qa~q", "/srv/qa~~q/"},
      {"/srv/h~1", "/srv/h~~1/"},
      {"/srv/h%x", "/srv/h~%x/"},
      {"/srv/%PATH%~65", "/srv/~%PATH~%~~65/"},
      {longest, longest},
      {longest.substr(0, 115), longest},
      {longest + "h", ""},
      {longest.substr(0, 114) + "~", ""},  // a `~` counts twice
      {"/srv/my home", ""},
      {"/srv/a\tb", ""},
      {"/srv/a>b", ""},
      {"/srv/a<b", ""},
      {"/srv/a|b", ""},
  };
  for (const auto& c : cases) {
    const std::string what = c.variable.value_or("(not set)");
    fake.environment.variables.erase("QUELM_HOME");
    if (c.variable) fake.environment.variables["QUELM_HOME"] = *c.variable;
    Vars& v = start({"/usr/bin/quelm-net"});
    const bool ended = ends_program([&] { set_home_dir(*sys); });
    EXPECT_EQ(ended, c.home_dir.empty()) << what;
    if (ended) {
      EXPECT_EQ(v.message_key, texts::key_home_dir_unusable.text) << what;
      EXPECT_EQ(fake.terminal.frames.size(), 1u) << what;  // the message only
      continue;
    }
    EXPECT_EQ(v.home_dir, c.home_dir) << what;
    if (c.variable && !c.variable->empty()) {
      const std::string& value = *c.variable;
      EXPECT_EQ(sys->str.expand(v.home_dir, true), value.ends_with("/") ? value : value + "/")
          << what;
    }
  }
}

TEST_F(StartupTest, RequiredProgramAlongPath) {
  testing::TempDir empty;
  fake.environment.variables["PATH"] = "/usr/bin:/bin";
  Vars& found = start({"/usr/bin/quelm-net"});
  EXPECT_FALSE(ends_program([&] { check_required_program(*sys); }));
  EXPECT_EQ(found.required_program_found, 1);

  fake.environment.variables["PATH"] = empty.path().string();
  Vars& missing = start({"/usr/bin/quelm-net"});
  EXPECT_TRUE(ends_program([&] { check_required_program(*sys); }));
  EXPECT_EQ(missing.required_program_found, 0);
  EXPECT_EQ(missing.message_key, texts::key_required_program.text);
  EXPECT_EQ(missing.help_variant, "");
  EXPECT_EQ(fake.terminal.frames.size(), 1u);  // the message only
}

TEST_F(StartupTest, HelpScreenVariants) {
  struct Case {
    const char* selector;
    std::vector<Fixed> lines;  // rows 8, 10 to 16, 18, 19; none for an unknown selector
  } cases[] = {
      {"ERRORHELP",
       {texts::error_help_1, texts::error_help_2, texts::help_shared_3, texts::help_shared_4,
        texts::help_shared_5, texts::help_shared_6, texts::help_shared_7, texts::help_shared_8,
        texts::error_help_9, texts::error_help_10}},
      {"HELPPAGE",
       {texts::help_1, texts::help_2, texts::help_shared_3, texts::help_shared_4,
        texts::help_shared_5, texts::help_shared_6, texts::help_shared_7, texts::help_shared_8,
        texts::help_9, texts::help_10}},
      {"helppage", {}},
      {"", {}},
  };
  const int rows[] = {8, 10, 11, 12, 13, 14, 15, 16, 18, 19};
  for (const auto& c : cases) {
    Vars& v = start({"/usr/bin/quelm-net"});
    v.help_variant = c.selector;
    fake.keyboard.keys = {27};
    show_help(*sys);
    ASSERT_EQ(fake.terminal.frames.size(), 1u) << c.selector;
    const Frame& frame = fake.terminal.frames[0];
    for (int n = 0; n < 10; ++n) {
      const std::string want = c.lines.empty() ? "" : shown(c.lines[static_cast<size_t>(n)]);
      EXPECT_EQ(help_row(frame, rows[n]), want) << c.selector << ", row " << rows[n];
    }
    EXPECT_EQ(help_row(frame, 9), "") << c.selector;
    EXPECT_EQ(help_row(frame, 17), "") << c.selector;
    EXPECT_NE(row_text(frame, 3).find(kNetworkEdition.program_title), std::string::npos);
    EXPECT_NE(row_text(frame, 21).find(std::string(texts::prompt.text)), std::string::npos);
    EXPECT_EQ(frame.at(8, 4).attr, 0x5F) << "the frame of the magenta panel";
    // Afterwards the screen is clear.
    EXPECT_EQ(row_text(sys->screen.frame(), 8), std::string(80, ' '));
    EXPECT_TRUE(sys->screen.frame().cursor_visible);
    EXPECT_FALSE(sys->screen.frame().bright_backgrounds);
  }
}

// Whole runs on the fake host: with DISTINCT_EXIT_CODES=YES a run that stops ends with the code
// of its cause's family, without it every run ends with 0, and a run that goes through ends
// with 0 either way.
TEST(StartupExitCodesTest, EachCauseFamilyHasItsCodeWhenTheSettingsAskForIt) {
  namespace fs = std::filesystem;
  testing::HostTree tree({"home/", "work/", "ran/", "ran/prog.sh"});
  const std::string work = (tree / "work").string();
  const std::string settings = std::string(texts::screen_times_header.text) +
                               "\nOPENING_TIME=0\nCLOSING_TIME=0\n\n" +
                               std::string(texts::archivers_header.text) + "\n";
  const std::string distinct = std::string(texts::distinct_exit_codes_key.text) + "=YES\n";
  struct Case {
    std::vector<std::string> args;  // after argument 0
    ExitFamily family;
  } cases[] = {
      {{}, ExitFamily::usage},
      {{"C:", work}, ExitFamily::usage},
      {{"C:", work, "GAME", "XYZ", "PROG"}, ExitFamily::usage},
      {{"C:", work + "/missing", "GAME", "ZIP", "PROG"}, ExitFamily::work_dir},
      {{"C:", "/", "GAME", "ZIP", "PROG"}, ExitFamily::work_dir},
      {{"C:", "/etc", "GAME", "ZIP", "PROG"}, ExitFamily::work_dir},
      {{"C:", work, "GAME", "NONE", "PROG"}, ExitFamily::no_program_file},
      {{"C:", (tree / "ran").string(), "GAME", "NONE", "PROG"}, ExitFamily::none},
  };
  for (const bool asked : {true, false}) {
    testing::write_file(tree / "home" / std::string(texts::settings_file_name.text),
                        settings + (asked ? distinct : ""));
    for (const auto& c : cases) {
      testing::FakeHost fake;
      fake.environment.variables["PATH"] = "/usr/bin:/bin";
      fake.environment.variables["QUELM_HOME"] = (tree / "home").string();
      fake.environment.args = {"/usr/bin/quelm-su"};
      fake.environment.args.insert(fake.environment.args.end(), c.args.begin(), c.args.end());
      const int code = run_quelm(fake.host(), kSingleUserEdition);
      const std::string what = (c.args.size() > 1 ? c.args[1] : "") + (asked ? " (asked)" : "");
      EXPECT_EQ(code, asked ? static_cast<int>(c.family) : 0) << what;
    }
  }
}

}  // namespace
}  // namespace quelm
