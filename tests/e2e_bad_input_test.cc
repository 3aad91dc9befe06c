// Whole runs of the real binaries on input nobody should give them: settings files of
// garbage, over-long and odd arguments, archive names full of shell characters.  Each run
// must end the way the program ends (a cut, a default, a message), with exit code 0, within
// the runner's time limit, and without running anything the input smuggled in: no file named
// PWNED may appear anywhere in the test's directory.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "texts/archive.h"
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

/// One run's directories: a home directory holding the settings file and the archivers (the
/// default archiver directory is the home directory, so even a settings file of garbage
/// leaves a run that can unpack and pack), a work directory, a store for the archive, and
/// the directory the run starts in.  The archive holds one script that writes each of its
/// arguments on a line of `ran`.
struct Scene {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path work = dir / "work";
  fs::path store = dir / "store";
  fs::path cwd = dir / "cwd";
  fs::path ran = dir / "ran.txt";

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

// Archive names are words of a command line that is started directly: shell characters in
// them never reach a shell.  A name without blanks is unpacked, run and packed again under
// its own name; a name with blanks falls apart into two words, the archiver finds no such
// archive, and the run ends with the archive untouched.
TEST(E2eBadInputArchiveNames, ShellCharactersAreNeverRun) {
  struct Case {
    const char* name;
    bool goes_through;
  } cases[] = {
      {"a;b|c&d$(e)`f`", true}, {"a;touch PWNED", false}, {"$(touch PWNED)", false},
      {"`touch PWNED`", false}, {"my game", false},
  };
  for (const Case& c : cases) {
    Scene scene;
    const fs::path archive = scene.make_archive(c.name);
    const std::string before = read_file(archive);
    const RunResult result =
        scene.run(QUELM_SU_BINARY, {(scene.store / c.name).string(), "ZIP", "PROG", "ran"});
    expect_a_clean_end(result, scene, c.name);
    EXPECT_TRUE(fs::exists(archive)) << c.name;
    if (c.goes_through) {
      EXPECT_EQ(scene.program_arguments(), std::vector<std::string>{"ran"}) << c.name;
    } else {
      EXPECT_EQ(scene.program_arguments(), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(read_file(archive), before) << c.name;
    }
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

}  // namespace
}  // namespace quelm
