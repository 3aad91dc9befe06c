// Whole runs of the real binaries on input nobody should give them: settings files of
// garbage, over-long and odd arguments, archive names full of shell characters.  Each run
// must end the way the program ends (a cut, a default, a message), with exit code 0, within
// the runner's time limit, and without running anything the input smuggled in: no file named
// PWNED may appear anywhere in the test's directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/shown_text.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/services.h"
#include "texts/settings.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;

/// The host path of a program along PATH; empty when there is none.
fs::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

bool names_pwned(const fs::path& path) {
  std::string name = path.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "PWNED";
}

/// Every file or directory under `root` named PWNED in any case.
std::vector<std::string> pwned_files(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (names_pwned(entry.path())) found.push_back(entry.path().string());
  }
  return found;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kQuickScreens = std::string(texts::screen_times_header.text) + "\r\n" +
                                  std::string(texts::opening_screen_key.text) + "=0\r\n" +
                                  std::string(texts::closing_screen_key.text) + "=0\r\n";

/// The directories of every run: home, work directory, a store for the archive, and the file
/// the program notes that it ran in.
struct SceneDirs {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path work = dir / "work";
  fs::path store = dir / "store";
  fs::path ran = dir / "ran.txt";
};

/// One run's directories: a home directory holding the settings file and the archivers (the
/// default archiver directory is the home directory, so even a settings file of garbage
/// leaves a run that can unpack and pack), a work directory, a store for the archive, and
/// the directory the run starts in.  The archive holds one script that writes each of its
/// arguments on a line of `ran`.
struct Scene : SceneDirs {
  fs::path cwd = dir / "cwd";

  explicit Scene(const std::string& settings = kQuickScreens) {
    for (const fs::path& p : {home, work, store, cwd, dir / "pack"}) fs::create_directories(p);
    for (Fixed program :
         {texts::archiver_program_1, texts::archiver_program_2, texts::archiver_program_3,
          texts::archiver_program_4, texts::packing_program_4, Fixed{"gzip"}}) {
      const fs::path real = find_program(std::string(program.text));
      if (!real.empty()) fs::create_symlink(real, home / std::string(program.text));
    }
    write_file(home / std::string(texts::settings_file_name.text), settings);
  }

  /// A kind-4 archive store/`name`.zip holding `program`.sh.
  fs::path make_archive(const std::string& name, const std::string& program = "prog") {
    const fs::path pack = dir / "pack";
    write_file(pack / (program + ".sh"),
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$QUELM_E2E_RAN\"\n");
    const fs::path archive = store / (name + ".zip");
    RunOptions zip;
    zip.binary = find_program("zip").string();
    zip.args = {"-q", archive.string(), program + ".sh"};
    zip.cwd = pack;
    EXPECT_EQ(testing::run_binary(zip).exit_code, 0) << "could not make " << archive;
    fs::remove(pack / (program + ".sh"));
    return archive;
  }

  /// Runs the edition with the work drive and directory in front of `args`.
  RunResult run(const char* binary, const std::vector<std::string>& args) const {
    RunOptions options;
    options.binary = binary;
    options.args = {"C:", work.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.cwd = cwd;
    options.env["QUELM_HOME"] = home.string();
    options.env["QUELM_E2E_RAN"] = ran.string();
    options.env["QUELM_E2E_VALUE"] = "from the environment";
    return testing::run_binary(options);
  }

  /// The arguments the script was run with; empty when it did not run.
  std::vector<std::string> program_arguments() const {
    return fs::exists(ran) ? lines_of(read_file(ran)) : std::vector<std::string>{};
  }
};

/// What every run must do whatever it was given.
void expect_a_clean_end(const RunResult& result, const Scene& scene, const std::string& what) {
  EXPECT_EQ(result.exit_code, 0) << what << "\n" << result.errors;
  EXPECT_EQ(pwned_files(scene.dir.path()), std::vector<std::string>{}) << what;
}

std::string random_bytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(byte(generator));
  return out;
}

// A settings file that says nothing usable leaves every default: screens of 10 seconds, the
// archivers in the home directory; the run unpacks, runs and packs as usual.  What stands
// after a Ctrl-Z, or past column 126 of a line, is not read.
TEST(E2eBadInputSettings, GarbageLeavesTheDefaultsAndTheRunGoesThrough) {
  const std::string long_line(10000, 'x');
  const std::string nonexistent = "/nonexistent/archivers/";
  const std::string archivers(texts::archivers_header.text);
  struct Case {
    const char* what;
    std::string settings;
  } cases[] = {
      {"random bytes", random_bytes(4096, 20261220)},
      {"no line end at all", std::string(3000, 'q') + archivers + "DIR4=" + nonexistent},
      // Read whole, the line that starts with 200 x's and the lines behind the Ctrl-Z would
      // name archivers that do not exist, and nothing would run.
      {"10,000-character lines and a Ctrl-Z in the middle",
       kQuickScreens + long_line + "\r\n" + archivers + "\r\n" + std::string(200, 'x') +
           "DIR4=" + nonexistent + "\r\n" + long_line + "\r\n\r\n" + long_line + "\x1a\r\n" +
           archivers + "\r\nDIR4=" + nonexistent + "\r\n"},
  };
  // The default screens stay 20 seconds in all; the runs go side by side.
  std::vector<std::unique_ptr<Scene>> scenes;
  std::vector<std::future<RunResult>> runs;
  for (const Case& c : cases) {
    scenes.push_back(std::make_unique<Scene>(c.settings));
    Scene& scene = *scenes.back();
    scene.make_archive("GAME");
    runs.push_back(std::async(std::launch::async, [&scene] {
      return scene.run(QUELM_SU_BINARY, {(scene.store / "GAME").string(), "ZIP", "PROG", "ok"});
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunResult result = runs[i].get();
    const Scene& scene = *scenes[i];
    expect_a_clean_end(result, scene, cases[i].what);
    EXPECT_EQ(scene.program_arguments(), std::vector<std::string>{"ok"}) << cases[i].what;
    EXPECT_TRUE(fs::exists(scene.store / "GAME.zip")) << cases[i].what;
  }
}

// The program's arguments reach it as plain words: shell characters stay characters, bytes
// above 127 stay bytes, and the command line is expanded once when it is run, so `%NAME%`
// gives the environment variable and `~65` the letter A.  An argument of 300 characters keeps
// 121: at most 121 characters are appended to a text in one step.
TEST(E2eBadInputArguments, ReachTheProgramAsPlainWords) {
  const std::vector<std::string> shell_words = {
      "a;touch", "PWNED", "$(touch PWNED)", "`touch PWNED`", "|touch", "&&touch", "'\"*?"};
  const std::vector<std::string> shell_words_split = {
      "a;touch", "PWNED", "$(touch", "PWNED)", "`touch", "PWNED`", "|touch", "&&touch", "'\"*?"};
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  } cases[] = {
      {"shell characters", "PROG", shell_words, shell_words_split},
      // The interpreter has a command of that name; the program file still wins.
      {"shell characters for a program named like a shell command", "TYPE", shell_words,
       shell_words_split},
      {"bytes above 127", "PROG", {"\xe9t\xe9", "\x80\xff"}, {"\xe9t\xe9", "\x80\xff"}},
      {"% and ~ sequences",
       "PROG",
       {"%QUELM_E2E_VALUE%", "~65", "100%", "%%", "%UNSET_ANYWHERE%x"},
       {"from", "the", "environment", "A", "100%", "x"}},
      {"300 characters", "PROG", {std::string(300, 'y')}, {std::string(121, 'y')}},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::string script = c.program;
    for (char& ch : script) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    scene.make_archive("GAME", script);
    std::vector<std::string> args{(scene.store / "GAME").string(), "ZIP", c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = scene.run(QUELM_NET_BINARY, args);
    expect_a_clean_end(result, scene, c.what);
    EXPECT_EQ(scene.program_arguments(), c.expected) << c.what;
    EXPECT_TRUE(fs::exists(scene.store / "GAME.zip")) << c.what;
  }
}

// The archive's name reaches the archivers unpacking and packing it as one word of a program
// started directly: shell characters in it never reach a shell, and a name with blanks stays
// whole.  Every such archive is unpacked, run and packed again under its own name.
TEST(E2eBadInputArchiveNames, ShellCharactersAreNeverRun) {
  for (const char* name :
       {"a;b|c&d$(e)`f`", "a;touch PWNED", "$(touch PWNED)", "`touch PWNED`", "my game"}) {
    Scene scene;
    const fs::path archive = scene.make_archive(name);
    const RunResult result =
        scene.run(QUELM_SU_BINARY, {(scene.store / name).string(), "ZIP", "PROG", "ran"});
    expect_a_clean_end(result, scene, name);
    EXPECT_TRUE(fs::exists(archive)) << name;
    EXPECT_EQ(scene.program_arguments(), std::vector<std::string>{"ran"}) << name;
  }
}

// Over-long and odd values of the first five arguments end in the program's messages (no
// such work directory, no archive, no program file) and never in a crash.
TEST(E2eBadInputArguments, OddFirstArgumentsEndInAMessage) {
  const std::vector<std::vector<std::string>> command_lines = {
      {std::string(300, 'w'), "GAME", "ZIP", "PROG"},
      {"%UNSET_ANYWHERE", "GAME", "ZIP", "PROG"},
      {".", std::string(300, 'g'), "ZIP", "PROG"},
      {".", "GAME~1%PATH%", "ZIP", "PROG"},
      {".", "GAME", std::string(300, 'Z'), "PROG"},
      {".", "GAME", "\xff\xfeZIP", "\xe9" + std::string(200, '/')},
      {".", "GAME", "ZIP", "/" + std::string(299, 'p')},
  };
  for (const auto& args : command_lines) {
    Scene scene;
    std::vector<std::string> full = args;
    if (full[0] == ".") full[0] = scene.work.string();
    RunOptions options;
    options.binary = QUELM_NET_BINARY;
    options.args = {"C:"};
    options.args.insert(options.args.end(), full.begin(), full.end());
    options.cwd = scene.cwd;
    options.env["QUELM_HOME"] = scene.home.string();
    const RunResult result = testing::run_binary(options);
    expect_a_clean_end(result, scene, args[0].substr(0, 20) + " " + args[1].substr(0, 20));
  }
}

/// Stand-ins for every archiver: each writes its directory, its name and its first argument as
/// a line of $QUELM_E2E_LOG and does nothing else, so that a run that went wrong packs nothing.
/// Asked for arj's listing, it can leave a FIFO or a link to /dev/zero where its output went.
const char* const kLoggingArchiver = R"sh(#!/bin/sh
printf '%s %s %s\n' "$(pwd -P)" "${0##*/}" "$1" >> "$QUELM_E2E_LOG"
if [ "$1" = "v" ] && [ -n "$QUELM_E2E_LISTING" ]; then
  out=$(readlink /proc/$$/fd/1)
  rm -f "$out"
  if [ "$QUELM_E2E_LISTING" = fifo ]; then mkfifo "$out"; else ln -s /dev/zero "$out"; fi
fi
exit 0
)sh";

/// One run of the table: home, work directory, an archive in a store (a plain file, which the
/// stand-ins never read) and the stand-in archivers, which the settings name for every kind.
struct GuardScene : SceneDirs {
  fs::path archive = store / "GAME.zip";
  fs::path stand_ins = dir / "stand-ins";
  fs::path log = dir / "log.txt";
  fs::path outside;  ///< a directory of /tmp itself, when a case needs one
  RunOptions options;

  GuardScene() {
    for (const fs::path& p : {home, work, store, stand_ins, dir / "cwd"}) fs::create_directories(p);
    for (const char* name : {"arj", "7z", "tar", "gzip", "unzip", "zip"}) {
      write_file(stand_ins / name, kLoggingArchiver);
      fs::permissions(stand_ins / name, fs::perms::owner_all);
    }
    name_archivers(stand_ins);
    write_file(archive, "not read");
    options.binary = QUELM_SU_BINARY;
    options.args = {"C:", work.string(), (store / "GAME").string(), "ZIP", "PROG"};
    options.cwd = dir / "cwd";
    options.env["QUELM_E2E_LOG"] = log.string();
    options.env["QUELM_E2E_RAN"] = ran.string();
    options.unset_env = {"NOPE"};
    options.timeout_seconds = 90;
  }
  ~GuardScene() {
    std::error_code ignored;
    if (!outside.empty()) fs::remove_all(outside, ignored);
  }

  void name_archivers(const fs::path& archivers) const {
    std::string settings = kQuickScreens + "\r\n" + std::string(texts::archivers_header.text);
    for (Fixed key : {texts::archiver_dir_1_key, texts::archiver_dir_2_key,
                      texts::archiver_dir_3_key, texts::archiver_dir_4_key}) {
      settings += "\r\n" + std::string(key.text) + "=" + archivers.string() + "/";
    }
    write_file(home / std::string(texts::settings_file_name.text), settings + "\r\n");
  }

  /// The program in the work directory already: the run goes on without an archive.
  void add_program() const { write_file(work / "prog.sh", "echo ran > \"$QUELM_E2E_RAN\"\n"); }

  /// The home directory moved to `name` (in the scene) and named by QUELM_HOME.
  void move_home(const std::string& name) {
    const fs::path moved = dir / name;
    fs::rename(home, moved);
    home = moved;
  }

  /// quelm-net on archive GAME in the work directory, with the unpack lock of another run in
  /// the home directory: what the run sees of that lock shows which home it uses.
  void locked_network_run() {
    options.binary = QUELM_NET_BINARY;
    options.args[2] = "GAME";
    write_file(work / "GAME.zip", "not read");
    write_file(home / "GAME.unp", "");
  }

  /// The names in the home directory, the stand-ins' listing files left out.
  std::set<std::string> home_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(texts::listing_suffix.text)) names.insert(name);
    }
    return names;
  }

  /// The directory each archiver ran in, its name and first argument.
  std::vector<std::string> calls() const {
    return fs::exists(log) ? lines_of(read_file(log)) : std::vector<std::string>{};
  }
};

void make_fifo(const fs::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void link_to_dev_zero(const fs::path& path) {
  fs::create_symlink("/dev/zero", path);
}

// One table of what every bad input gets.  Work directories that are the root or /tmp in
// other spellings, that hold the home directory, that cannot be entered or that do not fit;
// archive and program names that leave their directories or do not fit;
// home directories with `~`, `%` or blanks; FIFOs and /dev/zero for every file the run reads.
// Each ends with a clear message or with the documented default, exit code 0, no hang (every
// run is bounded), and the archivers, stand-ins that only log, run nowhere but in the work
// directory: a refused run starts none of them and leaves the home directory and the archive
// as they were.
TEST(E2eBadInputTable, EveryBadInputGetsAMessageOrItsDefault) {
  enum Outcome { refused, goes_on };
  struct Row {
    std::string what;
    std::function<void(GuardScene&)> arrange;
    Fixed shows;  // a line of the screens; empty: none is asked for
    Outcome outcome;
    bool program_runs = false;
  };
  const auto work_dir = [](std::string spelling) {
    return [spelling](GuardScene& s) { s.options.args[1] = spelling; };
  };
  const auto home_named = [](std::string name) {
    return [name](GuardScene& s) {
      s.move_home(name);
      s.locked_network_run();
    };
  };
  std::vector<Row> rows;
  for (const char* root : {"/.", "//", "/./", "\\", "/bin/..", "%NOPE%/.", "~47."}) {
    rows.push_back(
        {std::string("work directory ") + root, work_dir(root), texts::root_dir_2, refused});
  }
  for (const char* tmp : {"/tmp/", "/tmp/."}) {
    rows.push_back(
        {std::string("work directory ") + tmp, work_dir(tmp), texts::reserved_work_dir_2, refused});
  }
  rows.push_back({"work directory /tmp/DIR/..",
                  [](GuardScene& s) {
                    std::string outside = "/tmp/quelm-e2e-XXXXXX";
                    ASSERT_NE(mkdtemp(outside.data()), nullptr);
                    s.outside = outside;
                    s.options.args[1] = outside + "/..";
                  },
                  texts::reserved_work_dir_2, refused});
  rows.push_back({"work directory: the home directory",
                  [](GuardScene& s) { s.options.args[1] = s.home.string(); },
                  texts::reserved_work_dir_2, refused});
  rows.push_back({"work directory: the home directory's parent",
                  [](GuardScene& s) { s.options.args[1] = s.dir.path().string(); },
                  texts::reserved_work_dir_2, refused});
  rows.push_back({"work directory: a file",
                  [](GuardScene& s) { s.options.args[1] = s.archive.string(); },
                  texts::no_work_dir_2, refused});
  rows.push_back({"work directory: a wildcard",
                  [](GuardScene& s) { s.options.args[1] = (s.dir / "wor*").string(); },
                  texts::no_work_dir_2, refused});
  rows.push_back({"work directory: the null device in it",
                  [](GuardScene& s) { s.options.args[1] = (s.work / "NUL").string(); },
                  texts::no_work_dir_2, refused});
  // Cut at 127 characters the path names an existing directory, and the part of it that the
  // existence test sees (121 characters) another one.
  rows.push_back({"work directory of 200 characters",
                  [](GuardScene& s) {
                    const std::string base = s.dir.path().string() + "/";
                    const fs::path cut = base + std::string(120 - base.size(), 'a');
                    fs::create_directories(cut / "bbbbb");
                    s.options.args[1] = cut.string() + "/bbbbb/" + std::string(200 - 121 - 7, 'w');
                  },
                  texts::no_work_dir_2, refused});
  // Names that climb out of their directories, and an archive name too long to name its side
  // files, are refused before any marker is made (the network edition would make them first).
  const auto network_names = [](int argument, std::string name) {
    return [argument, name](GuardScene& s) {
      s.options.binary = QUELM_NET_BINARY;
      s.options.args[static_cast<size_t>(argument)] = name;
    };
  };
  rows.push_back(
      {"archive ../../x/EVIL", network_names(2, "../../x/EVIL"), texts::name_outside_2, refused});
  rows.push_back({"archive ..\\..\\x\\EVIL", network_names(2, "..\\..\\x\\EVIL"),
                  texts::name_outside_2, refused});
  rows.push_back({"program ../../../usr/bin/touch", network_names(4, "../../../usr/bin/touch"),
                  texts::name_outside_2, refused});
  rows.push_back(
      {"program /bin/../../x", network_names(4, "/bin/../../x"), texts::name_outside_2, refused});
  rows.push_back({"archive name of 10 KB", network_names(2, std::string(10240, 'G')),
                  texts::name_outside_2, refused});
  // With more than eight arguments after it the program would never start, unseen.
  rows.push_back({"nine arguments for the program",
                  [](GuardScene& s) {
                    for (const char* word : {"1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
                      s.options.args.push_back(word);
                    }
                  },
                  texts::too_many_arguments_2, refused});
  rows.push_back(
      {"QUELM_HOME with ~ and digits", home_named("h~1"), texts::unpack_locked_2, refused});
  rows.push_back({"QUELM_HOME with ~", home_named("qa~q"), texts::unpack_locked_2, refused});
  rows.push_back({"QUELM_HOME with %", home_named("h%x"), texts::unpack_locked_2, refused});
  rows.push_back(
      {"QUELM_HOME with a blank", home_named("my home"), texts::home_dir_unusable_2, refused});
  rows.push_back(
      {"QUELM_HOME of 120 characters",
       [](GuardScene& s) { s.move_home(std::string(119 - s.dir.path().string().size(), 'h')); },
       texts::home_dir_unusable_2, refused});
  const std::string settings = texts::settings_file_name.text.data();
  // Without its settings the run has the default screens (10 seconds each) and looks for the
  // archivers in the home directory, where there are none.
  rows.push_back({"settings file: a FIFO",
                  [settings](GuardScene& s) {
                    fs::remove(s.home / settings);
                    make_fifo(s.home / settings);
                  },
                  texts::unzip_missing_2, refused});
  rows.push_back({"settings file: /dev/zero",
                  [settings](GuardScene& s) {
                    fs::remove(s.home / settings);
                    link_to_dev_zero(s.home / settings);
                  },
                  texts::unzip_missing_2, refused});
  for (Fixed suffix : {texts::before_commands_suffix, texts::after_commands_suffix}) {
    const std::string file = "GAME" + std::string(suffix.text);
    for (const bool fifo : {true, false}) {
      rows.push_back({"command file " + file + (fifo ? ": a FIFO" : ": /dev/zero"),
                      [file, fifo](GuardScene& s) {
                        s.options.args[2] = "GAME";
                        s.add_program();
                        if (fifo) {
                          make_fifo(s.home / file);
                        } else {
                          link_to_dev_zero(s.home / file);
                        }
                      },
                      {},
                      goes_on,
                      true});
    }
  }
  for (const char* listing : {"fifo", "zero"}) {
    rows.push_back({std::string("listing file: ") + (listing[0] == 'f' ? "a FIFO" : "/dev/zero"),
                    [listing](GuardScene& s) {
                      // Of the kinds, only arj lists its archive for the disk space check.
                      const fs::path arj = s.store / "GAME.arj";
                      fs::rename(s.archive, arj);
                      s.archive = arj;
                      s.options.args[3] = "ARJ";
                      s.options.env["QUELM_E2E_LISTING"] = listing;
                    },
                    {},
                    goes_on});
  }
  rows.push_back({"archive: a FIFO",
                  [](GuardScene& s) {
                    fs::remove(s.archive);
                    make_fifo(s.archive);
                  },
                  texts::no_program_file_2, refused});
  rows.push_back({"archive: /dev/zero",
                  [](GuardScene& s) {
                    fs::remove(s.archive);
                    link_to_dev_zero(s.archive);
                  },
                  texts::no_program_file_2, refused});
  // The listing for the disk space check and unpacking start their archivers as whole words
  // (no "Unable to run"); since these only log, nothing proves the archive unpacked: it
  // stays, and the program does not run.
  rows.push_back({"archiver directory with a blank",
                  [](GuardScene& s) {
                    const fs::path spaced = s.dir / "stand ins";
                    fs::rename(s.stand_ins, spaced);
                    s.name_archivers(spaced);
                  },
                  {},
                  goes_on});

  std::vector<std::unique_ptr<GuardScene>> scenes;
  std::vector<std::set<std::string>> homes_before;
  std::vector<std::future<RunResult>> runs;
  for (const Row& row : rows) {
    scenes.push_back(std::make_unique<GuardScene>());
    GuardScene& scene = *scenes.back();
    row.arrange(scene);
    scene.options.env["QUELM_HOME"] = scene.home.string();
    homes_before.push_back(scene.home_names());
    runs.push_back(
        std::async(std::launch::async, [&scene] { return testing::run_binary(scene.options); }));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const GuardScene& scene = *scenes[i];
    const RunResult result = runs[i].get();
    EXPECT_EQ(result.exit_code, 0) << row.what << " (-1: it hung and was stopped)";
    if (!row.shows.text.empty()) {
      EXPECT_NE(result.output.find(testing::shown(row.shows)), std::string::npos) << row.what;
    }
    const std::vector<std::string> calls = scene.calls();
    if (row.outcome == refused) {
      EXPECT_EQ(calls, std::vector<std::string>{}) << row.what;
      EXPECT_EQ(scene.home_names(), homes_before[i]) << row.what;
      EXPECT_TRUE(fs::exists(fs::symlink_status(scene.archive))) << row.what;
    }
    const std::string work = fs::canonical(scene.work).string() + " ";
    for (const std::string& call : calls)
      EXPECT_TRUE(call.starts_with(work)) << row.what << ": " << call;
    EXPECT_EQ(fs::exists(scene.ran), row.program_runs) << row.what;
  }
}

}  // namespace
}  // namespace quelm
