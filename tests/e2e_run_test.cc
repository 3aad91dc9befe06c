// Whole runs of the real binaries with the real archivers on this host: an archive of each
// kind is unpacked, its program run between the command files, and the archive rebuilt; the
// stops on the way (an archiver missing, an unpacker that fails, too little room, no program
// file); packing runs that fail part-way; and every packing method of kinds 1 and 4.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/posix_host.h"
#include "support/e2e.h"
#include "texts/archive.h"
#include "texts/help.h"
#include "texts/messages.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::noise;
using testing::read_file;
using testing::RunOptions;
using testing::RunResult;
using testing::write_file;

/// Relative path -> content of every file below `root` (directories are left out).
using Files = std::map<std::string, std::string>;

Files files_below(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
  }
  return files;
}

bool run_ok(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  RunOptions options;
  options.binary = "/usr/bin/" + program;
  options.args = args;
  options.cwd = cwd;
  options.timeout_seconds = 60;
  return testing::run_binary(options).exit_code == 0;
}

/// One archive kind as the tests make and read its archives with the real archivers.
struct Kind {
  const char* code;
  const char* suffix;
  /// The packer removes what it has packed (else the work directory keeps every file).
  bool moves;
  /// Packs `names` of directory `from` into `archive`.
  std::function<bool(const fs::path& archive, const fs::path& from,
                     const std::vector<std::string>& names)>
      pack;
  /// Unpacks `archive` into the existing directory `to`.
  std::function<bool(const fs::path& archive, const fs::path& to)> unpack;
};

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all{
      {"ARJ", ".arj", false,
       [](const fs::path& a, const fs::path& from, const std::vector<std::string>& names) {
         return run_ok("arj", with({"a", "-y", a.string()}, names), from);
       },
       [](const fs::path& a, const fs::path& to) {
         return run_ok("arj", {"x", "-y", a.string()}, to);
       }},
      {"7ZP", ".7z", true,
       [](const fs::path& a, const fs::path& from, const std::vector<std::string>& names) {
         return run_ok("7z", with({"a", "-y", a.string()}, names), from);
       },
       [](const fs::path& a, const fs::path& to) {
         return run_ok("7z", {"x", "-y", "-o" + to.string(), a.string()}, to);
       }},
      {"TGZ", ".tgz", false,
       [](const fs::path& a, const fs::path& from, const std::vector<std::string>& names) {
         return run_ok("tar", with({"czf", a.string()}, names), from);
       },
       [](const fs::path& a, const fs::path& to) {
         return run_ok("tar", {"xzf", a.string(), "-C", to.string()}, to);
       }},
      {"ZIP", ".zip", true,
       [](const fs::path& a, const fs::path& from, const std::vector<std::string>& names) {
         return run_ok("zip", with({"-q", "-r", a.string()}, names), from);
       },
       [](const fs::path& a, const fs::path& to) {
         return run_ok("unzip", {"-o", "-q", a.string(), "-d", to.string()}, to);
       }},
  };
  return all;
}

const Kind& kind_of(const std::string& code) {
  for (const Kind& kind : kinds()) {
    if (code.find(kind.code) != std::string::npos) return kind;
  }
  throw std::runtime_error("no kind in " + code);
}

// The program kept in the archives: it notes its arguments and current directory outside
// (in $QUELM_E2E_CTL) and inside the work directory, changes a file, and leaves a file whose
// name starts with a dot and a directory of that kind below another.
constexpr const char* kProgram = R"(printf '%s\n' "$@" > "$QUELM_E2E_CTL/args"
pwd > "$QUELM_E2E_CTL/cwd"
printf '%s\n' "$@" > ran.txt
echo changed >> data.txt
echo state > .state
mkdir -p sub/.cache && echo cached > sub/.cache/entry
)";

/// A root with a home directory (settings, command files), a directory of the archivers'
/// links, a control directory for what the program notes, and a work directory.
struct Scene {
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path ctl = root / "ctl";
  fs::path work = root / "work";
  fs::path staging = root / "staging";

  explicit Scene(const std::string& archive_settings = "") {
    for (const fs::path& dir : {home, bin, ctl, work, staging}) fs::create_directories(dir);
    testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip"});
    write_file(home / "quelm.rc",
               testing::whole_run_settings(bin.string() + "/", archive_settings));
  }

  /// work/GAME + the kind's suffix, holding `files` (path -> content).
  fs::path make_archive(const Kind& kind, const Files& files) {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      fs::create_directories((staging / name).parent_path());
      write_file(staging / name, content);
      names.push_back(name);
    }
    const fs::path archive = work / (std::string("GAME") + kind.suffix);
    EXPECT_TRUE(kind.pack(archive, staging, names)) << archive;
    fs::remove_all(staging);
    fs::create_directories(staging);
    return archive;
  }

  RunResult run(const char* binary, const std::string& operations,
                const std::vector<std::string>& program_args = {},
                const std::string& program = "PLAY",
                const std::map<std::string, std::string>& env = {}) const {
    RunOptions options;
    options.binary = binary;
    options.args = with({"C:", work.string(), "GAME", operations, program}, program_args);
    options.cwd = root.path();
    options.env["QUELM_HOME"] = home.string();
    options.env["QUELM_E2E_CTL"] = ctl.string();
    options.unset_env = {"COMSPEC"};
    options.timeout_seconds = 120;
    for (const auto& [name, value] : env) options.env[name] = value;
    return testing::run_binary(options);
  }

  /// The files of the rebuilt archive; empty when it is missing or cannot be unpacked.
  Files archive_files(const Kind& kind, bool* complete = nullptr) const {
    const fs::path archive = work / (std::string("GAME") + kind.suffix);
    const fs::path out = root / "check";
    fs::remove_all(out);
    fs::create_directories(out);
    const bool ok = fs::exists(archive) && kind.unpack(archive, out);
    if (complete) *complete = ok;
    Files files = ok ? files_below(out) : Files{};
    fs::remove_all(out);
    return files;
  }

  /// The work directory's files, the archive and what QUELM keeps beside it left out.
  Files work_files(const Kind& kind) const {
    Files files = files_below(work);
    files.erase(std::string("GAME") + kind.suffix);
    std::erase_if(files, [](const auto& file) { return file.first.rfind(".quelm-kept/", 0) == 0; });
    return files;
  }
};

const Files kGameFiles{{"play.sh", kProgram}, {"data.txt", "orig\n"}, {"sub/keep.txt", "keep\n"}};

/// What printf '%s\n' "$@" writes.
std::string noted(const std::vector<std::string>& args) {
  if (args.empty()) return "\n";
  std::string text;
  for (const std::string& arg : args) text += arg + "\n";
  return text;
}

/// What the work directory holds after the program has run.
Files after_program(const std::vector<std::string>& args) {
  Files files = kGameFiles;
  files["data.txt"] += "changed\n";
  files["ran.txt"] = noted(args);
  files[".state"] = "state\n";
  files["sub/.cache/entry"] = "cached\n";
  return files;
}

std::string text_of(Fixed text) {
  return std::string(text.text);
}

TEST(E2eRun, EveryKindUnpacksRunsTheProgramAndRebuildsItsArchive) {
  const std::vector<std::string> args{"one", "Two", "3"};
  for (const Kind& kind : kinds()) {
    for (const char* binary : {QUELM_SU_BINARY, QUELM_NET_BINARY}) {
      Scene scene;
      scene.make_archive(kind, kGameFiles);
      write_file(scene.home / "GAME.in", "pwd > %QUELM_E2E_CTL%/before\r\n");
      write_file(scene.home / "GAME.out", "pwd > %QUELM_E2E_CTL%/after\r\n");
      const RunResult result = scene.run(binary, kind.code, args);
      SCOPED_TRACE(std::string(kind.code) + " " + binary);
      EXPECT_EQ(result.exit_code, 0) << result.errors;

      // The program got its arguments as given and ran in the work directory, between the
      // two command files, which ran there too.
      const std::string work = fs::canonical(scene.work).string() + "\n";
      EXPECT_EQ(read_file(scene.ctl / "args"), "one\nTwo\n3\n");
      EXPECT_EQ(read_file(scene.ctl / "cwd"), work);
      EXPECT_EQ(read_file(scene.ctl / "before"), work);
      EXPECT_EQ(read_file(scene.ctl / "after"), work);

      // The rebuilt archive holds the original files with the change.  Kind 1 leaves out the
      // files whose names start with a dot, which stay in the work directory.
      const Files expected = after_program(args);
      Files packed = expected;
      if (std::string(kind.code) == "ARJ") packed.erase(".state");
      bool complete = false;
      EXPECT_EQ(scene.archive_files(kind, &complete), packed);
      EXPECT_TRUE(complete);
      EXPECT_EQ(scene.work_files(kind), kind.moves ? Files{} : expected);

      // Nothing of the run is left in the home directory: no marker, lock or listing.
      std::vector<std::string> home;
      for (const auto& entry : fs::directory_iterator(scene.home)) {
        home.push_back(entry.path().filename().string());
      }
      std::sort(home.begin(), home.end());
      EXPECT_EQ(home, (std::vector<std::string>{"GAME.in", "GAME.out", "quelm.rc"}));
    }
  }
}

TEST(E2eRun, ArgumentCountsAndANativeProgram) {
  const std::vector<std::string> eight{"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Case {
    std::vector<std::string> args;
    bool runs;
  } cases[] = {
      {{}, true},
      {eight, true},                   // thirteen arguments: all eight are passed
      {with(eight, {"nine"}), false},  // fourteen: the program does not run
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.make_archive(kind_of("ZIP"), kGameFiles);
    const RunResult result = scene.run(QUELM_SU_BINARY, "ZIP", c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(fs::exists(scene.ctl / "args"), c.runs) << c.args.size();
    if (c.runs) EXPECT_EQ(read_file(scene.ctl / "args"), noted(c.args));
    // The archive is rebuilt either way.
    EXPECT_EQ(scene.archive_files(kind_of("ZIP")).count("play.sh"), 1u);
  }

  // A native program, started from the work directory with the prefix.
  Scene scene;
  const fs::path source = scene.root / "play.c";
  write_file(source,
             "#include <stdio.h>\n#include <unistd.h>\nint main(int argc, char** argv) {\n"
             "  FILE* f = fopen(\"ran.txt\", \"w\");\n  char dir[4096];\n"
             "  fprintf(f, \"%s\\n\", getcwd(dir, sizeof dir));\n"
             "  for (int i = 1; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n"
             "  return fclose(f);\n}\n");
  if (!run_ok("cc", {"-o", (scene.staging / "play").string(), source.string()},
              scene.root.path())) {
    GTEST_SKIP() << "no C compiler";
  }
  const Kind& zip = kind_of("ZIP");
  ASSERT_TRUE(zip.pack(scene.work / "GAME.zip", scene.staging, {"play"}));
  const RunResult result = scene.run(QUELM_NET_BINARY, "ZIP", {"x", "Y"});
  EXPECT_EQ(result.exit_code, 0);
  const Files packed = scene.archive_files(zip);
  ASSERT_EQ(packed.count("ran.txt"), 1u);
  EXPECT_EQ(packed.at("ran.txt"), fs::canonical(scene.work).string() + "\nx\nY\n");
}

TEST(E2eRun, AProgramInADirectoryOfTheArchiveRunsThereWithTheAfterCommands) {
  Scene scene;
  Files files{{"bin/play.sh", kProgram}, {"bin/data.txt", "orig\n"}};
  scene.make_archive(kind_of("7ZP"), files);
  write_file(scene.home / "GAME.in", "pwd > %QUELM_E2E_CTL%/before\r\n");
  write_file(scene.home / "GAME.out", "pwd > %QUELM_E2E_CTL%/after\r\n");
  const RunResult result = scene.run(QUELM_SU_BINARY, "7ZP", {}, "/BIN/PLAY");
  EXPECT_EQ(result.exit_code, 0);
  const std::string work = fs::canonical(scene.work).string();
  EXPECT_EQ(read_file(scene.ctl / "before"), work + "\n");
  EXPECT_EQ(read_file(scene.ctl / "cwd"), work + "/bin\n");
  EXPECT_EQ(read_file(scene.ctl / "after"), work + "/bin\n");
  EXPECT_EQ(scene.archive_files(kind_of("7ZP")).at("bin/data.txt"), "orig\nchanged\n");
}

/// The names in the archive as the archive reader reads them, without tar's "./".
std::vector<std::string> names_read(const fs::path& archive) {
  std::vector<std::string> names;
  const auto read = make_libarchive_reader()->read(
      archive.string(), ArchivePass::data, [&](const ArchivedEntry& e) {
        const std::string name = e.name.rfind("./", 0) == 0 ? e.name.substr(2) : e.name;
        if (!name.empty()) names.push_back(name);
      });
  EXPECT_TRUE(read.ok) << read.error;
  std::sort(names.begin(), names.end());
  return names;
}

TEST(E2eRun, NamesThatArchiversWriteOtherwiseComeThroughAWholeRunExactly) {
  // unzip leaves a newline out of the name it writes, and the ZIP reader takes a backslash
  // for a directory separator: the program still finds every file under its own name.
  const std::string play =
      "for f in *; do printf '%s\\0' \"$f\"; done > \"$QUELM_E2E_CTL/names\"\n";
  const Files files{{"play.sh", play},
                    {"new\nline.txt", "n\n"},
                    {"back\\slash.txt", "b\n"},
                    {"\xc3\xbcn\xc3\xaf.txt", "u\n"}};
  // Without a name that unzip writes otherwise, the proof itself finds the backslash's name.
  const Files backslash_only{{"play.sh", play}, {"back\\slash.txt", "b\n"}, {"plain.txt", "p\n"}};
  for (const auto& [code, tree] : {std::pair{"7ZP", &files}, std::pair{"TGZ", &files},
                                   std::pair{"ZIP", &files}, std::pair{"ZIP", &backslash_only}}) {
    SCOPED_TRACE(std::string(code) + " " + std::to_string(tree->size()));
    Scene scene;
    const Kind& kind = kind_of(code);
    const fs::path archive = scene.make_archive(kind, *tree);
    const RunResult result = scene.run(QUELM_SU_BINARY, code);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    std::string seen;
    for (const auto& [name, content] : *tree) seen += name + '\0';
    EXPECT_EQ(read_file(scene.ctl / "names"), seen);
    ASSERT_TRUE(fs::exists(archive));
    std::vector<std::string> packed;
    for (const auto& [name, content] : *tree) {
      std::string read = name;
      if (kind.code == std::string("ZIP")) std::replace(read.begin(), read.end(), '\\', '/');
      packed.push_back(read);
    }
    std::sort(packed.begin(), packed.end());
    EXPECT_EQ(names_read(archive), packed);
  }
}

TEST(E2eRunStops, NamesTheUnpackerWritesAsOneLeaveTheArchiveAndNoFile) {
  // unzip writes both names as "ab.txt": neither can be put back, so nothing is taken.
  Scene scene;
  const Kind& kind = kind_of("ZIP");
  const fs::path archive =
      scene.make_archive(kind, {{"play.sh", kProgram}, {"a\tb.txt", "1\n"}, {"a\nb.txt", "2\n"}});
  const std::string before = read_file(archive);
  const RunResult result = scene.run(QUELM_SU_BINARY, "ZIP");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(archive), before);
  EXPECT_EQ(files_below(scene.work).size(), 1u);
  EXPECT_FALSE(fs::exists(scene.ctl / "args"));
}

TEST(E2eRunStops, AMissingArchiverStopsTheRunWithItsMessage) {
  struct Case {
    const char* operations;
    const char* missing;
    Fixed line;
    bool unpacked;  // the message comes only when the archive is to be packed again
  } cases[] = {
      {"ARJ", "arj", texts::arj_missing_2, false}, {"7ZP", "7z", texts::p7z_missing_2, false},
      {"TGZ", "tar", texts::tar_missing_2, false}, {"ZIP", "unzip", texts::unzip_missing_2, false},
      {"ZIP", "zip", texts::zip_missing_2, true},
  };
  for (const Case& c : cases) {
    for (const char* binary : {QUELM_SU_BINARY, QUELM_NET_BINARY}) {
      SCOPED_TRACE(std::string(c.missing) + " " + binary);
      Scene scene;
      const Kind& kind = kind_of(c.operations);
      const fs::path archive = scene.make_archive(kind, kGameFiles);
      const std::string before = read_file(archive);
      fs::remove(scene.bin / c.missing);
      const RunResult result = scene.run(binary, c.operations);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_NE(result.output.find(text_of(c.line)), std::string::npos) << result.output;
      if (c.unpacked) {
        // Unpacked and run, but not packed again: the files stay in the work directory.
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_EQ(scene.work_files(kind), after_program({}));
      } else {
        EXPECT_EQ(read_file(archive), before);
        EXPECT_EQ(files_below(scene.work).size(), 1u);
        EXPECT_FALSE(fs::exists(scene.ctl / "args"));
      }
      // No lock, marker or listing is left behind.
      EXPECT_EQ(files_below(scene.home).size(), 1u);
    }
  }
}

TEST(E2eRunStops, AnUnpackerThatFailsLeavesTheArchive) {
  for (const char* binary : {QUELM_SU_BINARY, QUELM_NET_BINARY}) {
    Scene scene;
    write_file(scene.work / "GAME.zip", "this is no zip archive\n");
    const RunResult result = scene.run(binary, "ZIP");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(scene.work / "GAME.zip"), "this is no zip archive\n");
    EXPECT_FALSE(fs::exists(scene.ctl / "args"));
    EXPECT_EQ(files_below(scene.home).size(), 1u) << binary;
  }
}

TEST(E2eRunStops, TooLittleRoomShowsBothAmountsInCommaGroups) {
  // A sparse archive of 4 TiB: the estimate asks for two and a half times that.
  Scene scene("USE_ARCHIVE_LISTING_FOR_SIZE=NO\r\n");
  const fs::path archive = scene.work / "GAME.7z";
  write_file(archive, "");
  fs::resize_file(archive, uintmax_t{1} << 42);
  const RunResult result = scene.run(QUELM_NET_BINARY, "7ZP");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find(text_of(texts::disk_space_4) + "10,995,116,277,760"),
            std::string::npos)
      << result.output;
  const std::regex free_line(text_of(texts::disk_space_6_before) + "[0-9]{1,3}(,[0-9]{3})*" +
                             text_of(texts::disk_space_6_after));
  EXPECT_TRUE(std::regex_search(result.output, free_line)) << result.output;
  // Nothing was unpacked (the archive itself is too large to be read back here).
  EXPECT_EQ(fs::file_size(archive), uintmax_t{1} << 42);
  EXPECT_EQ(std::distance(fs::directory_iterator(scene.work), fs::directory_iterator()), 1);
  EXPECT_EQ(files_below(scene.home).size(), 1u);
}

TEST(E2eRunStops, TarsListingCountsItsFilesToo) {
  // A sparse file of 4 TiB beside a file of 3 bytes, in a small .tgz: tar's listing gives
  // both sizes and two files, each with two thirds of BYTES_A_FILE.
  Scene scene("BYTES_A_FILE=30000\r\n");
  write_file(scene.staging / "a.txt", "hi\n");
  write_file(scene.staging / "huge", "");
  fs::resize_file(scene.staging / "huge", uintmax_t{1} << 42);
  ASSERT_TRUE(run_ok("tar", {"-cSzf", (scene.work / "GAME.tgz").string(), "."}, scene.staging));
  const RunResult result = scene.run(QUELM_SU_BINARY, "TGZ");
  EXPECT_EQ(result.exit_code, 0);
  // 4,398,046,511,104 + 3 + 2 × 30,000 × 2 / 3
  EXPECT_NE(result.output.find(text_of(texts::disk_space_4) + "4,398,046,551,107"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::exists(scene.work / "GAME.tgz"));
  EXPECT_EQ(files_below(scene.home).size(), 1u);
}

TEST(E2eRunStops, TheSpaceListingOfALongHomeDirectoryIsReadWhole) {
  // A home directory of 100 characters: with the archive's name and the listing's, the
  // listing's command line is longer than a DOS command line.
  Scene scene("BYTES_A_FILE=30000\r\n");
  fs::path home = scene.root / "h";
  while (home.string().size() < 100) home /= "long-home-directory";
  home = fs::path(home.string().substr(0, 100));
  fs::create_directories(home);
  fs::copy_file(scene.home / "quelm.rc", home / "quelm.rc");
  write_file(scene.staging / "a.txt", "hi\n");
  write_file(scene.staging / "huge", "");
  fs::resize_file(scene.staging / "huge", uintmax_t{1} << 42);
  ASSERT_TRUE(run_ok("tar", {"-cSzf", (scene.work / "GAME.tgz").string(), "."}, scene.staging));
  const RunResult result =
      scene.run(QUELM_SU_BINARY, "TGZ", {}, "PLAY", {{"QUELM_HOME", home.string()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find(text_of(texts::disk_space_4) + "4,398,046,551,107"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::exists(scene.work / "GAME.tgz"));
  // Nothing is left beside the settings file, and nothing anywhere else in the tree.
  EXPECT_EQ(files_below(home).size(), 1u);
  EXPECT_EQ(files_below(scene.root / "h").size(), 1u);
}

TEST(E2eRunStops, NoProgramFileShowsItsMessageAndTheHelp) {
  struct Case {
    const char* binary;
    Fixed help_line;
  } cases[] = {{QUELM_SU_BINARY, texts::help_2}, {QUELM_NET_BINARY, texts::error_help_2}};
  for (const Case& c : cases) {
    Scene scene;
    scene.make_archive(kind_of("ZIP"), kGameFiles);
    const RunResult result = scene.run(c.binary, "ZIP", {}, "ELSEWHERE");
    EXPECT_EQ(result.exit_code, 0);
    const size_t message = result.output.find(text_of(texts::no_program_file_2));
    const size_t help = result.output.find(text_of(c.help_line));
    EXPECT_NE(message, std::string::npos) << result.output;
    EXPECT_NE(help, std::string::npos) << result.output;
    EXPECT_LT(message, help);
    // The run ends without packing: the unpacked files stay where they are.
    EXPECT_EQ(scene.work_files(kind_of("ZIP")), kGameFiles);
  }
}

// --- Faults: nothing is lost, and the next run recovers by itself ---------------------

/// The program of the fault runs: it notes that it started, changes a file, writes one, notes
/// that it is done, and (when asked) fills the disk.
constexpr const char* kFaultProgram = R"(echo x >> "$QUELM_E2E_CTL/started"
echo changed >> data.txt
echo written > written.txt
echo x >> "$QUELM_E2E_CTL/done"
if [ -n "$QUELM_E2E_FILL" ]; then cat /dev/zero > filler 2>/dev/null; fi
exit 0
)";

TEST(E2eFaults, AnArchiveDamagedAfterThePackersOwnTestIsNeverTakenAndEveryFileStays) {
  // The packer does its work, then one byte of the new archive changes (in a file's data, or
  // in the gzip trailer's checksum of the tar inside), as a failing disk or cable would.
  struct Case {
    const char* code;
    const char* packer;
    const char* packing_word;  ///< in the packer's command line only when it packs
    const char* offset;        ///< shell arithmetic on the archive's size $n
  } cases[] = {
      {"7ZP", "7z", "a", "n / 2"},
      {"TGZ", "tar", "-czf", "n - 6"},
      {"ZIP", "zip", "-ry", "n / 2"},
  };
  const Files files{{"play.sh", "true\n"}, {"big.bin", noise(20000, 7)}, {"small.txt", "s\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Scene scene;
    const Kind& kind = kind_of(c.code);
    const fs::path archive = scene.make_archive(kind, files);
    fs::remove(scene.bin / c.packer);
    write_file(scene.bin / c.packer,
               std::string("#!/bin/sh\n/usr/bin/") + c.packer +
                   " \"$@\" || exit $?\n"
                   "case \" $* \" in *\" " +
                   c.packing_word +
                   " \"*) ;; *) exit 0 ;; esac\n"
                   "for a in \"$@\"; do case \"$a\" in -*) ;; *.new) t=$a ;; esac; "
                   "done\n"
                   "n=$(stat -c %s \"$t\")\n"
                   "at=$((" +
                   c.offset +
                   "))\n"
                   "b=$(od -An -tu1 -j $at -N1 \"$t\" | tr -d ' ')\n"
                   "printf \"$(printf '\\\\%03o' $(((b + 1) % 256)))\" | "
                   "dd of=\"$t\" bs=1 seek=$at conv=notrunc 2>/dev/null\n");
    fs::permissions(scene.bin / c.packer, fs::perms::owner_all);
    const RunResult result = scene.run(QUELM_SU_BINARY, c.code);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_FALSE(fs::exists(archive));
    // Compared whole, not printed: the data is noise.
    EXPECT_TRUE(scene.work_files(kind) == files);
    EXPECT_FALSE(fs::exists(scene.work / ".quelm-tmp"));
  }
}

/// Two files that do not compress, larger together than the file-size limits below and each
/// smaller than the packing one, and some small ones.
Files fault_files() {
  Files files{{"play.sh", kFaultProgram},
              {"data.txt", "orig\n"},
              {"a.bin", noise(300'000, 1)},
              {"sub/b.bin", noise(300'000, 2)}};
  for (int i = 0; i < 20; ++i)
    files["small/f" + std::to_string(i)] = std::string(100, 'a' + i % 26);
  return files;
}

/// 900 files of 100 bytes: less than the disk space check allows for, more than a small
/// file system holds once every file takes a block.
Files many_small_files() {
  Files files{{"play.sh", kFaultProgram}, {"data.txt", "orig\n"}};
  for (int i = 0; i < 900; ++i) files["many/f" + std::to_string(i)] = std::string(100, 'x');
  return files;
}

int lines_of(const fs::path& path) {
  const std::string text = fs::exists(path) ? read_file(path) : "";
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

/// Every original file and every write of the program is in the archive or in the work
/// directory, and the archive under its real name, when there is one, unpacks whole.  With
/// `settled` (after a normal run) everything is in a complete archive.  False when anything
/// is lost.
bool expect_nothing_lost(const Scene& scene, const Kind& kind, const Files& originals, bool settled,
                         const std::string& when) {
  SCOPED_TRACE(when);
  bool intact = true;
  const auto check = [&intact](bool ok, const std::string& what) {
    EXPECT_TRUE(ok) << what;
    intact = intact && ok;
  };
  const fs::path archive = scene.work / (std::string("GAME") + kind.suffix);
  bool complete = false;
  const Files packed = scene.archive_files(kind, &complete);
  if (fs::exists(archive)) check(complete, "the archive under its real name is cut");
  if (settled) check(complete, "no archive after a normal run");
  const Files kept = scene.work_files(kind);
  const auto holds = [&](const std::string& name,
                         const std::function<bool(const std::string&)>& ok) {
    const bool in_work = kept.count(name) && ok(kept.at(name));
    const bool in_archive = complete && packed.count(name) && ok(packed.at(name));
    return settled ? in_archive : in_work || in_archive;
  };
  for (const auto& [name, content] : originals) {
    if (name == "data.txt") continue;
    check(holds(name, [&](const std::string& c) { return c == content; }), name);
  }
  // One "changed" line for each run of the program that got that far.
  const int started = lines_of(scene.ctl / "started");
  const int done = lines_of(scene.ctl / "done");
  check(holds("data.txt",
              [&](const std::string& c) {
                for (int k = done; k <= started; ++k) {
                  std::string expected = "orig\n";
                  for (int i = 0; i < k; ++i) expected += "changed\n";
                  if (c == expected) return true;
                }
                return false;
              }),
        "data.txt after " + std::to_string(started) + " started, " + std::to_string(done) +
            " finished");
  if (done > 0) {
    check(holds("written.txt", [](const std::string& c) { return c == "written\n"; }),
          "written.txt");
  }
  // Nothing of the transactions is ever packed.
  for (const auto& [name, content] : packed) {
    check(name.find(".quelm-tmp") == std::string::npos &&
              name.find(".quelm-kept") == std::string::npos &&
              name.find(".new") == std::string::npos,
          "packed: " + name);
  }
  if (settled) check(!fs::exists(scene.work / ".quelm-tmp"), "a transaction directory is left");
  return intact;
}

/// A small tmpfs mounted on a directory while it lives; `mounted` is false where mounting is
/// not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& size) : at_(at) {
    mounted_ = geteuid() == 0 &&
               run_ok("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}, "/");
  }
  ~SmallFileSystem() {
    if (mounted_) run_ok("umount", {at_.string()}, "/");
  }
  bool mounted() const { return mounted_; }
  bool grow(const std::string& size) {
    return run_ok("mount", {"-o", "remount,size=" + size, at_.string()}, "/");
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

/// Replaces the kind's packer in the scene's archiver directory by a script that runs it
/// under a file-size limit (and, with `ignored`, with the limit's signal ignored, so that the
/// packer sees its writes fail instead of being killed).
void limit_the_packer(const Scene& scene, const Kind& kind, bool ignored) {
  struct Packer {
    const char* program;
    const char* when;  // a shell pattern for the arguments of a packing call
  } const packers[] = {
      {"arj", "\" a \"*"}, {"7z", "\" a \"*"}, {"tar", "*\" -czf \"*"}, {"zip", "*"}};
  const Packer& packer = packers[&kind - &kinds()[0]];
  const fs::path script = scene.bin / packer.program;
  fs::remove(script);
  write_file(script, std::string("#!/bin/sh\ncase \" $* \" in\n  ") + packer.when + ")\n    " +
                         (ignored ? "trap '' XFSZ; " : "") +
                         "exec prlimit --fsize=400000 /usr/bin/" + packer.program +
                         " \"$@\" ;;\nesac\nexec /usr/bin/" + packer.program + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

TEST(E2eFaults, NoFaultCostsAFileAndTheNextRunRecovers) {
  struct Fault {
    const char* what;
    bool full_disk;
    std::function<RunResult(Scene&, const Kind&)> run;
    /// A run packed the archive before, so that ZIP and ARJ update a copy of the kept one.
    bool after_a_run = false;
  };
  const auto limited_run = [](const char* prefix) {
    return [prefix](Scene& scene, const Kind& kind) {
      RunOptions options;
      options.binary = "/bin/sh";
      options.args = {"-c",
                      std::string(prefix) + "exec prlimit --fsize=200000 \"$0\" \"$@\"",
                      QUELM_SU_BINARY,
                      "C:",
                      scene.work.string(),
                      "GAME",
                      kind.code,
                      "PLAY"};
      options.cwd = scene.root.path();
      options.env["QUELM_HOME"] = scene.home.string();
      options.env["QUELM_E2E_CTL"] = scene.ctl.string();
      options.unset_env = {"COMSPEC"};
      return testing::run_binary(options);
    };
  };
  const Fault faults[] = {
      {"unpacking under a file-size limit, killed by it", false, limited_run("")},
      {"unpacking under a file-size limit, its writes failing", false,
       limited_run("trap '' XFSZ; ")},
      {"packing under a file-size limit, killed by it", false,
       [](Scene& scene, const Kind& kind) {
         limit_the_packer(scene, kind, false);
         return scene.run(QUELM_SU_BINARY, kind.code);
       }},
      {"packing under a file-size limit, its writes failing", false,
       [](Scene& scene, const Kind& kind) {
         limit_the_packer(scene, kind, true);
         return scene.run(QUELM_SU_BINARY, kind.code);
       }},
      {"packing after a run under a file-size limit, killed by it", false,
       [](Scene& scene, const Kind& kind) {
         limit_the_packer(scene, kind, false);
         return scene.run(QUELM_SU_BINARY, kind.code);
       },
       true},
      {"packing after a run under a file-size limit, its writes failing", false,
       [](Scene& scene, const Kind& kind) {
         limit_the_packer(scene, kind, true);
         return scene.run(QUELM_SU_BINARY, kind.code);
       },
       true},
      {"unpacking onto a full disk", true,
       [](Scene& scene, const Kind& kind) { return scene.run(QUELM_SU_BINARY, kind.code); }},
      {"packing onto a full disk", true,
       [](Scene& scene, const Kind& kind) {
         return scene.run(QUELM_SU_BINARY, kind.code, {}, "PLAY", {{"QUELM_E2E_FILL", "1"}});
       }},
  };
  bool skipped_full_disk = false;
  for (const Kind& kind : kinds()) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(kind.code) + ": " + fault.what);
      Scene scene("BYTES_A_FILE=0\r\n");
      std::optional<SmallFileSystem> disk;
      const bool unpacking = std::string(fault.what).rfind("unpacking", 0) == 0;
      if (fault.full_disk) {
        disk.emplace(scene.work, unpacking ? "3m" : "4m");
        if (!disk->mounted()) {
          skipped_full_disk = true;
          continue;
        }
      }
      const Files files = fault.full_disk && unpacking ? many_small_files() : fault_files();
      scene.make_archive(kind, files);
      if (fault.after_a_run) ASSERT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);

      const RunResult faulty = fault.run(scene, kind);
      EXPECT_EQ(faulty.exit_code, 0) << faulty.errors;
      // The fault hit: the program did not run, or its files did not end up in an archive.
      bool complete = false;
      scene.archive_files(kind, &complete);
      EXPECT_TRUE(unpacking ? lines_of(scene.ctl / "started") == 0 : !complete)
          << "the fault did not hit";
      expect_nothing_lost(scene, kind, files, false, "after the fault");

      // The administrator makes room, or the limit is gone; the next run needs nothing else.
      fs::remove(scene.work / "filler");
      if (disk) EXPECT_TRUE(disk->grow("64m"));
      for (const char* program : {"arj", "7z", "tar", "zip"}) {
        fs::remove(scene.bin / program);
        fs::create_symlink(fs::path("/usr/bin") / program, scene.bin / program);
      }
      EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
      expect_nothing_lost(scene, kind, files, true, "after the next run");
    }
  }
  if (skipped_full_disk) {
    std::printf("[  NOTE    ] full-disk cases skipped: no tmpfs can be mounted here\n");
  }
}

// --- Regressions ---------------------------------------------------------------------

TEST(E2eRegression, NoKindWritesThroughALinkInTheWorkDirectory) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    const fs::path outside = scene.root / "outside";
    fs::create_directories(outside);
    write_file(outside / "x.txt", "the user's newer copy\n");
    // A later archive holds docs/x.txt; an earlier one left docs as a link to outside.
    scene.make_archive(kind, {{"play.sh", "exit 0\n"}, {"docs/x.txt", "old\n"}});
    fs::create_directory_symlink("../outside", scene.work / "docs");
    EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
    EXPECT_EQ(read_file(outside / "x.txt"), "the user's newer copy\n");
    EXPECT_EQ(scene.archive_files(kind).at("docs/x.txt"), "old\n");
  }
}

// A run whose clock is an hour behind or two ahead of the times its files carry still removes
// what it packed, whether it packs anew or puts the kept archive back (a run that changes
// nothing): the files' times are compared only with times read the same way.
TEST(E2eRegression, TheMovingKindsRemoveWhatTheyPackedUnderAClockThatDiffers) {
  if (access("/usr/bin/faketime", X_OK) != 0) {
    GTEST_SKIP() << "skewed-clock test skipped: /usr/bin/faketime is missing (scripts/deps.sh "
                    "installs faketime)";
  }
  Files files = kGameFiles;
  files["look.sh"] = "exit 0\n";
  for (const char* code : {"7ZP", "ZIP"}) {
    for (const char* offset : {"-1h", "+2h"}) {
      const Kind& kind = kind_of(code);
      SCOPED_TRACE(std::string(code) + " under a clock " + offset);
      Scene scene;
      scene.make_archive(kind, files);
      const auto run = [&](const char* program) {
        RunOptions options;
        options.binary = "/usr/bin/faketime";
        options.args = {"-f",   offset, QUELM_NET_BINARY, "C:", scene.work.string(),
                        "GAME", code,   program};
        options.cwd = scene.root.path();
        options.env["QUELM_HOME"] = scene.home.string();
        options.env["QUELM_E2E_CTL"] = scene.ctl.string();
        options.unset_env = {"COMSPEC"};
        options.timeout_seconds = 120;
        return testing::run_binary(options);
      };
      Files expected = files;
      for (const char* program : {"PLAY", "LOOK", "LOOK"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(run(program).exit_code, 0);
        if (std::string(program) == "PLAY") {
          for (const auto& [name, content] : after_program({})) expected[name] = content;
        }
        EXPECT_EQ(scene.archive_files(kind), expected);
        EXPECT_EQ(scene.work_files(kind), Files{});
      }
    }
  }
}

TEST(E2eRegression, Kind1LeavesLinksInPlaceAndNeverPacksWhatTheyPointTo) {
  Scene scene;
  const fs::path outside = scene.root / "outside" / "DOCS";
  fs::create_directories(outside);
  write_file(outside / "manual.txt", "first\n");
  const Kind& arj = kind_of("ARJ");
  scene.make_archive(arj, {{"play.sh", "exit 0\n"}, {"data.txt", "d\n"}});
  fs::create_directory_symlink("../outside/DOCS", scene.work / "docs");
  EXPECT_EQ(scene.run(QUELM_SU_BINARY, "ARJ").exit_code, 0);
  // The link is in QUELM's record in the archive, with its time; what it points to is not.
  Files packed = scene.archive_files(arj);
  const std::string record = packed["QUELMLNK.TXT"];
  EXPECT_EQ(record.rfind("QUELM LINKS 1\nlink ", 0), 0u) << record;
  EXPECT_NE(record.find(" docs\t../outside/DOCS\nend 1\n"), std::string::npos) << record;
  packed.erase("QUELMLNK.TXT");
  EXPECT_EQ(packed, (Files{{"play.sh", "exit 0\n"}, {"data.txt", "d\n"}}));
  EXPECT_TRUE(fs::is_symlink(scene.work / "docs"));
  // The user edits the file outside; the next run writes nothing back over it.
  write_file(outside / "manual.txt", "edited\n");
  EXPECT_EQ(scene.run(QUELM_SU_BINARY, "ARJ").exit_code, 0);
  EXPECT_EQ(read_file(outside / "manual.txt"), "edited\n");
}

// arj keeps sizes in 32 bits: a larger file would go in cut short, and every packing of the
// tree would fail its proof.  Such a file stays where it is, named, and the rest is packed.
TEST(E2eRegression, ArjLeavesAFileTooLargeForItAndPacksTheRest) {
  Scene scene;
  const Kind& arj = kind_of("ARJ");
  const std::string play = "echo changed > data.txt\n";
  scene.make_archive(arj, {{"play.sh", play}, {"data.txt", "d\n"}});
  const fs::path image = scene.work / "disk.img";
  write_file(image, "");
  fs::resize_file(image, (uintmax_t{1} << 32) + 1);  // sparse: no data is written
  // The first run packs in full; the second finds the tree as packed, and updates the
  // archive with the file the program wrote again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult result = scene.run(QUELM_SU_BINARY, "ARJ");
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // The name does not fit the rest of the first row: it starts the second, whole.
    EXPECT_NE(result.output.find(
                  "1 entry stays in the work directory: ARJ cannot hold files of 4 GiB or more:\n"
                  "disk.img\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(scene.archive_files(arj), (Files{{"play.sh", play}, {"data.txt", "changed\n"}}));
    EXPECT_EQ(fs::file_size(image), (uintmax_t{1} << 32) + 1);
  }
}

// The system takes no path of 4,096 bytes or more, and unzip and 7z write each entry below the
// staging directory's whole path, tar by its own: a path that one could not write again stays
// in the work directory, named, and the archive unpacks from itself alone.  7z stopped on such
// a path and zip passed it by, so each packing failed; tar packed it and could not unpack it.
TEST(E2eRegression, APathTooLongToUnpackAgainStaysAndTheArchiveUnpacks) {
  // 45 directories of 100 bytes a name, a file in the 30th and one at the bottom, each made in
  // the one above (a whole path that long is refused).
  const auto make_deep_tree = [](const fs::path& top) {
    int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 45 && dir >= 0; ++i) {
      const std::string name = "d" + std::to_string(100 + i) + std::string(95, 'x');
      const int below = mkdirat(dir, name.c_str(), 0755) == 0
                            ? openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY)
                            : -1;
      close(dir);
      dir = below;
      const char* file = i == 30 ? "mid.txt" : i == 44 ? "deep.txt" : nullptr;
      if (file && dir >= 0) {
        const int fd = openat(dir, file, O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && write(fd, "x\n", 2) == 2;
        if (fd >= 0) close(fd);
        if (!written) dir = -1;
      }
    }
    if (dir < 0) return false;
    close(dir);
    return true;
  };
  const auto count = [](const fs::path& dir, const char* name) {
    return testing::run_in(dir, std::string("[ \"$(find . -name ") + name + " | wc -l)\" = 1 ]");
  };
  for (const char* code : {"7ZP", "TGZ", "ZIP"}) {
    SCOPED_TRACE(code);
    Scene scene;
    const Kind& kind = kind_of(code);
    const fs::path archive = scene.work / (std::string("GAME") + kind.suffix);
    scene.make_archive(kind, {{"play.sh", "exit 0\n"}});
    ASSERT_TRUE(make_deep_tree(scene.work));
    // The first run packs and names what stays; the second changes nothing.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const RunResult result = scene.run(QUELM_SU_BINARY, code);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.errors, "");
      const std::string notice = std::string(code) + " cannot hold paths too long to unpack";
      if (run == 0) EXPECT_NE(result.output.find(notice), std::string::npos) << result.output;
      EXPECT_TRUE(count(scene.work, "deep.txt"));
    }
    // The archive alone, in a work directory of its own, runs and unpacks mid.txt.
    const fs::path alone = scene.root / "alone";
    fs::create_directories(alone);
    fs::copy_file(archive, alone / archive.filename());
    fs::remove_all(scene.work);
    fs::rename(alone, scene.work);
    const RunResult result = scene.run(QUELM_SU_BINARY, code);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.errors, "");
    const fs::path check = scene.root / "check";
    fs::create_directories(check);
    ASSERT_TRUE(kind.unpack(archive, check));
    EXPECT_TRUE(count(check, "mid.txt"));
    fs::remove_all(check);
  }
}

// What a kind leaves out (here FIFOs, which zip and 7z cannot read) is named to the packer as
// it stands: zip takes *, ? and [...] in a name for wildcards and 7z * and ?, so that they
// left the files the wildcards matched too, and the proof stopped every packing; zip took a
// name that begins with - for an option, and stopped.
TEST(E2eRegression, WhatIsLeftOutIsExcludedByItsNameAlone) {
  for (const char* code : {"7ZP", "ZIP"}) {
    SCOPED_TRACE(code);
    Scene scene;
    const Kind& kind = kind_of(code);
    scene.make_archive(kind, {{"play.sh", "exit 0\n"}, {"stxr", "s\n"}, {"ab", "a\n"}});
    for (const char* fifo : {"st*r", "a[b]", "-d"}) {
      ASSERT_EQ(mkfifo((scene.work / fifo).c_str(), 0644), 0);
    }
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const RunResult result = scene.run(QUELM_SU_BINARY, code);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(scene.archive_files(kind),
                (Files{{"play.sh", "exit 0\n"}, {"stxr", "s\n"}, {"ab", "a\n"}}));
    }
  }
}

TEST(E2eRegression, AKilledPackersTemporaryFilesAreNeverPacked) {
  // A stand-in starts the real packer, waits until it has written a temporary file (in the
  // scratch directory or the temporary archive) and kills it there.
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    const Files files = fault_files();
    scene.make_archive(kind, files);
    const char* packer = std::string(kind.code) == "ZIP"   ? "zip"
                         : std::string(kind.code) == "TGZ" ? "tar"
                         : std::string(kind.code) == "ARJ" ? "arj"
                                                           : "7z";
    const fs::path script = scene.bin / packer;
    fs::remove(script);
    const std::string work = scene.work.string();
    write_file(
        script,
        std::string("#!/bin/sh\n") + "case \" $* \" in *.new*) ;; *) exec /usr/bin/" + packer +
            " \"$@\" ;; esac\n" + "case \" $* \" in *\" t \"*|*\" -tvzf \"*) exec /usr/bin/" +
            packer + " \"$@\" ;; esac\n" + "/usr/bin/" + packer + " \"$@\" & pid=$!\n" +
            "i=0\nwhile [ $i -lt 2000 ]; do\n" + "  if [ -n \"$(ls -A " + work +
            "/.quelm-tmp/work)\" ] || [ -s " + work + "/GAME" + kind.suffix + ".new ] || [ -s " +
            work + "/.quelm-tmp/GAME" + kind.suffix + ".new ]; then kill -9 $pid; exit 137; fi\n" +
            "  i=$((i+1)); sleep 0.005\ndone\nwait $pid\n");
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
    const bool left_something =
        fs::exists(scene.work / ".quelm-tmp") ||
        fs::exists(scene.work / (std::string("GAME") + kind.suffix + ".new"));
    EXPECT_FALSE(left_something) << "the failed run removes what the killed packer left";
    bool complete = false;
    scene.archive_files(kind, &complete);
    EXPECT_FALSE(complete) << "the packer was not killed";
    expect_nothing_lost(scene, kind, files, false, "after the killed packer");
    fs::remove(script);
    fs::create_symlink(fs::path("/usr/bin") / packer, script);
    EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
    expect_nothing_lost(scene, kind, files, true, "after the next run");
  }
}

// --- Torture: the whole process group killed at a random moment ------------------------

/// Trials per kind and the seed: QUELM_TORTURE_TRIALS and QUELM_TORTURE_SEED (make torture),
/// else a few, as a check.
long torture_setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

TEST(E2eTorture, AKillAtAnyMomentCostsNothing) {
  const long trials = torture_setting("QUELM_TORTURE_TRIALS", 4);
  const long seed = torture_setting("QUELM_TORTURE_SEED", 1);
  std::mt19937_64 random(static_cast<uint64_t>(seed));
  const Files files = fault_files();
  // The killed run unpacks an archive that another tool made, or one that a run before it
  // packed: the program changes two of its files, so ZIP and ARJ update a copy of the kept
  // archive.
  for (const bool after_a_run : {false, true}) {
    for (const Kind& kind : kinds()) {
      const auto prepare = [&](Scene& scene) {
        scene.make_archive(kind, files);
        if (after_a_run) EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
      };
      // How long a whole run takes (the shortest of three), so that the kills fall anywhere
      // within one.
      long run_us = 0;
      for (int i = 0; i < 3; ++i) {
        Scene scene;
        prepare(scene);
        const auto start = std::chrono::steady_clock::now();
        scene.run(QUELM_SU_BINARY, kind.code);
        const long took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        run_us = i == 0 ? took : std::min(run_us, took);
      }
      int lost = 0;
      int killed = 0;
      std::map<std::string, int> left;  // what the kills left, by kind of leftover
      for (long trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(std::string(kind.code) + (after_a_run ? " after a run" : "") + " trial " +
                     std::to_string(trial));
        Scene scene;
        prepare(scene);
        RunOptions options;
        options.binary = QUELM_SU_BINARY;
        options.args = {"C:", scene.work.string(), "GAME", kind.code, "PLAY"};
        options.cwd = scene.root.path();
        options.env["QUELM_HOME"] = scene.home.string();
        options.env["QUELM_E2E_CTL"] = scene.ctl.string();
        options.unset_env = {"COMSPEC"};
        options.kill_after_us = std::uniform_int_distribution<long>(1, run_us * 11 / 10)(random);
        const RunResult result = testing::run_binary(options);
        if (result.killed) ++killed;
        const fs::path archive = scene.work / (std::string("GAME") + kind.suffix);
        std::string state = fs::exists(archive) ? "archive" : "no archive";
        if (fs::exists(scene.work / ".quelm-tmp/unpack")) state += ", staging";
        if (fs::exists(archive.string() + ".new")) state += ", temporary archive";
        ++left[state];

        ASSERT_TRUE(testing::wait_until_unlocked(scene.work));
        EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
        if (!expect_nothing_lost(scene, kind, files, true, "after the kill and a normal run"))
          ++lost;
      }
      std::printf(
          "[  FIGURES ] %s%s: %ld trials (seed %ld, kills within %ld ms), %d killed mid-run, "
          "%d with a file lost;",
          kind.code, after_a_run ? " after a run" : "", trials, seed, run_us * 11 / 10 / 1000,
          killed, lost);
      for (const auto& [state, count] : left) std::printf(" %s: %d;", state.c_str(), count);
      std::printf("\n");
    }
  }
}

TEST(E2eRunPacking, EveryMethodTagPacksAnArchiveTheArchiverReads) {
  std::vector<std::string> tags;
  for (const texts::PackingMethod& row : texts::kind_1_methods) tags.emplace_back(row.tag.text);
  for (const texts::MethodGroup& group : texts::kind_4_method_groups) {
    for (const texts::PackingMethod& row : group.rows) tags.emplace_back(row.tag.text);
  }
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    const Kind& kind = kind_of(tag);
    Scene scene;
    scene.make_archive(kind, kGameFiles);
    const RunResult result = scene.run(QUELM_SU_BINARY, tag);
    EXPECT_EQ(result.exit_code, 0);
    Files expected = after_program({});
    if (!kind.moves) {
      EXPECT_EQ(scene.work_files(kind), expected);
      expected.erase(".state");
    } else {
      EXPECT_EQ(scene.work_files(kind), Files{});
    }
    bool complete = false;
    EXPECT_EQ(scene.archive_files(kind, &complete), expected);
    EXPECT_TRUE(complete);
  }
}

}  // namespace
}  // namespace quelm
