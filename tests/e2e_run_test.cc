// Whole runs of the real binaries with the real archivers on this host: an archive of each
// kind is unpacked, its program run between the command files, and the archive rebuilt; the
// stops on the way (an archiver missing, an unpacker that fails, too little room, no program
// file); packing runs that fail part-way; and every packing method of kinds 1 and 4.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "texts/archive.h"
#include "texts/help.h"
#include "texts/messages.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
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
    for (const char* program : {"arj", "7z", "tar", "gzip", "unzip", "zip"}) {
      fs::create_symlink(fs::path("/usr/bin") / program, bin / program);
    }
    const std::string dir = bin.string() + "/";
    write_file(home / "quelm.rc",
               "[SCREEN]\r\nOPENING_TIME=0\r\nCLOSING_TIME=0\r\n\r\n"
               "[ARCHIVE]\r\nDIR1=" +
                   dir + "\r\nDIR2=" + dir + "\r\nDIR3=" + dir + "\r\nDIR4=" + dir + "\r\n" +
                   archive_settings + "\r\n");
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
                const std::string& program = "PLAY") const {
    RunOptions options;
    options.binary = binary;
    options.args = with({"C:", work.string(), "GAME", operations, program}, program_args);
    options.cwd = root.path();
    options.env["QUELM_HOME"] = home.string();
    options.env["QUELM_E2E_CTL"] = ctl.string();
    options.unset_env = {"COMSPEC"};
    options.timeout_seconds = 120;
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

  /// The work directory's files, the archive left out.
  Files work_files(const Kind& kind) const {
    Files files = files_below(work);
    files.erase(std::string("GAME") + kind.suffix);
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

TEST(E2eRunPacking, APackingRunThatFailsPartWayLosesNothing) {
  // Two files of random bytes (they do not compress) make every archive larger than the
  // file-size limit, which each single file is below.  The archiver is either killed by the
  // limit or sees its writes fail.  What a failed run leaves must also survive the next run,
  // which finds whatever the archiver left behind.
  std::string noise_a, noise_b;
  uint32_t state = 12345;
  for (std::string* noise : {&noise_a, &noise_b}) {
    for (int i = 0; i < 300'000; ++i) {
      state = state * 1664525u + 1013904223u;
      noise->push_back(static_cast<char>(state >> 24));
    }
  }
  const Files files{{"play.sh", "exit 0\n"},
                    {"a.bin", noise_a},
                    {"sub/b.bin", noise_b},
                    {"small.txt", "small\n"}};
  for (const Kind& kind : kinds()) {
    for (const bool signal_ignored : {false, true}) {
      SCOPED_TRACE(std::string(kind.code) + (signal_ignored ? " write error" : " killed"));
      Scene scene;
      scene.make_archive(kind, files);
      RunOptions options;
      options.binary = "/bin/sh";
      options.args = {"-c",
                      std::string(signal_ignored ? "trap '' XFSZ; " : "") +
                          "exec prlimit --fsize=400000 \"$0\" \"$@\"",
                      QUELM_SU_BINARY,
                      "C:",
                      scene.work.string(),
                      "GAME",
                      kind.code,
                      "PLAY"};
      options.cwd = scene.root.path();
      options.env["QUELM_HOME"] = scene.home.string();
      options.unset_env = {"COMSPEC"};
      const RunResult limited = testing::run_binary(options);
      EXPECT_EQ(limited.exit_code, 0) << limited.errors;
      bool complete = true;
      scene.archive_files(kind, &complete);
      EXPECT_FALSE(complete) << "the limit did not stop the packing";

      for (const char* when : {"after the failed run", "after the next run"}) {
        if (std::string(when) == "after the next run") {
          EXPECT_EQ(scene.run(QUELM_SU_BINARY, kind.code).exit_code, 0);
        }
        // Every file is still in the work directory, or in an archive that unpacks whole.
        const Files packed = scene.archive_files(kind, &complete);
        const Files kept = scene.work_files(kind);
        for (const auto& [name, content] : files) {
          const bool in_work = kept.count(name) && kept.at(name) == content;
          const bool in_archive = complete && packed.count(name) && packed.at(name) == content;
          EXPECT_TRUE(in_work || in_archive) << name << " " << when;
        }
      }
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
