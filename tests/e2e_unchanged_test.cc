// Runs that change nothing put the unpacked archive back as it was; any change packs anew.
// The real binaries and archivers: a program that only reads, one that changes a byte of a
// file behind its unchanged size and time, creates, deletes, renames or links; another
// packing method; two network runs where the second packs; kills at any moment; a save with
// its time set back on exFAT.  Also the spelling of the archive's name, whichever run packs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunResult;
using testing::write_file;
using Files = std::map<std::string, std::string>;

struct Kind {
  const char* code;
  const char* suffix;
  bool moves;                       ///< Packing removes the files.
  std::vector<std::string> pack;    ///< Program and words before the archive and the names.
  std::vector<std::string> unpack;  ///< Program and words before the archive; then OUT.
};

const std::vector<Kind> kKinds{
    {"ARJ", ".arj", false, {"arj", "a", "-y"}, {"arj", "x", "-y"}},
    {"7ZP", ".7z", true, {"7z", "a", "-y"}, {"7z", "x", "-y", "-oOUT"}},
    {"TGZ", ".tgz", false, {"tar", "czf"}, {"tar", "-C", "OUT", "-xzf"}},
    {"ZIP", ".zip", true, {"zip", "-q", "-r"}, {"unzip", "-q", "-o", "-dOUT"}},
};

// Notes its start, waits for its go when asked (at most a minute), reads its files and does
// what QUELM_E2E_DO says.
constexpr const char* kProgram = R"(: > "$QUELM_E2E_CTL/started.$1"
tries=0
while [ -n "$QUELM_E2E_WAIT" ] && [ ! -e "$QUELM_E2E_CTL/go.$1" ] && [ $tries -lt 3000 ]; do
  sleep 0.02; tries=$((tries + 1))
done
cat data.txt sub/keep.txt > /dev/null
eval "$QUELM_E2E_DO"
exit 0
)";

/// A compressible file, so that a stored archive is larger than a packed one.
const Files kFiles{{"play.sh", kProgram},
                   {"data.txt", "orig data\n" + std::string(20000, 'd')},
                   {"sub/keep.txt", "keep\n"}};

RunResult run_in(const fs::path& cwd, std::vector<std::string> argv) {
  testing::RunOptions options;
  options.binary = "/usr/bin/" + argv[0];
  options.args.assign(argv.begin() + 1, argv.end());
  options.cwd = cwd;
  options.timeout_seconds = 60;
  return testing::run_binary(options);
}

struct Scene {
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path ctl = root / "ctl";
  fs::path work = root / "work";

  explicit Scene(const std::string& archive_settings = "") {
    for (const fs::path& dir : {home, bin, ctl, work}) fs::create_directories(dir);
    testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip", "pigz"});
    write_file(home / "quelm.rc",
               testing::whole_run_settings(bin.string() + "/", archive_settings,
                                           "[USERS PER PROGRAM AT ONCE]\r\nPLAY=2\r\n"));
  }

  fs::path archive(const Kind& kind, const std::string& base = "GAME") const {
    return work / (base + kind.suffix);
  }

  void make_archive(const Kind& kind, const std::string& base = "GAME",
                    const Files& files = kFiles) const {
    const fs::path staging = root / "staging";
    std::vector<std::string> argv = kind.pack;
    argv.push_back(archive(kind, base).string());
    for (const auto& [name, content] : files) {
      fs::create_directories((staging / name).parent_path());
      write_file(staging / name, content);
      argv.push_back(name);
    }
    EXPECT_EQ(run_in(staging, argv).exit_code, 0);
    fs::remove_all(staging);
  }

  testing::RunOptions options(const Kind& kind, const std::string& operations,
                              const std::string& id, const std::string& does,
                              const std::string& base) const {
    testing::RunOptions o;
    o.binary = QUELM_SU_BINARY;
    o.args = {"C:", work.string(), base, operations.empty() ? kind.code : operations, "PLAY", id};
    o.cwd = root.path();
    o.env = {
        {"QUELM_HOME", home.string()}, {"QUELM_E2E_CTL", ctl.string()}, {"QUELM_E2E_DO", does}};
    o.unset_env = {"COMSPEC"};
    o.timeout_seconds = 120;
    return o;
  }

  RunResult run(const Kind& kind, const std::string& does = "", const std::string& operations = "",
                const std::string& base = "GAME") const {
    return testing::run_binary(options(kind, operations, "0", does, base));
  }

  /// The archive's files; empty when it is missing or does not unpack.
  Files archive_files(const Kind& kind, const std::string& base = "GAME") const {
    return files_of(kind, archive(kind, base));
  }

  /// The files of the archive at `path`, as archive_files.
  Files files_of(const Kind& kind, const fs::path& path) const {
    const fs::path out = root / "check";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> argv;
    for (const std::string& word : kind.unpack) {
      argv.push_back(word.substr(word.size() >= 3 ? word.size() - 3 : 0) == "OUT"
                         ? word.substr(0, word.size() - 3) + out.string()
                         : word);
    }
    argv.push_back(path.string());
    Files files;
    if (fs::exists(path) && run_in(out, argv).exit_code == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
          files[fs::relative(entry.path(), out).string()] = read_file(entry.path());
        }
      }
    }
    fs::remove_all(out);
    return files;
  }

  /// The names of the work directory's top level.
  std::vector<std::string> work_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct Snapshot {
  std::string bytes;
  fs::file_time_type modified;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& archive) {
  return {read_file(archive), fs::last_write_time(archive)};
}

TEST(E2eUnchanged, AProgramThatOnlyReadsLeavesTheArchiveAsItWas) {
  for (const Kind& kind : kKinds) {
    for (const bool rebuild : {false, true}) {
      SCOPED_TRACE(std::string(kind.code) + (rebuild ? " with REPACK_UNCHANGED=YES" : ""));
      Scene scene(rebuild ? "REPACK_UNCHANGED=YES\r\n" : "");
      scene.make_archive(kind);
      // The first run packs anew: the archive was not made by QUELM, so its method is unknown.
      const Snapshot made = snapshot(scene.archive(kind));
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      const Snapshot packed = snapshot(scene.archive(kind));
      EXPECT_NE(packed.modified, made.modified);
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      EXPECT_EQ(snapshot(scene.archive(kind)) == packed, !rebuild);
      EXPECT_EQ(scene.archive_files(kind), kFiles);
      // The kinds that move their files removed them; the others left them.
      std::vector<std::string> left{".quelm-kept", std::string("GAME") + kind.suffix};
      if (!kind.moves)
        left = {".quelm-kept", std::string("GAME") + kind.suffix, "data.txt", "play.sh", "sub"};
      EXPECT_EQ(scene.work_names(), left);
    }
  }
}

TEST(E2eUnchanged, FileTimesBefore1970OrInTheFutureDoNotMakeEveryRunPackAnew) {
  // The times stand in the record as they are (one before 1970 is negative), and a time in
  // the future is no change time: nothing of it holds up the record of the tree.
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    scene.make_archive(kind);
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    ASSERT_EQ(scene
                  .run(kind,
                       "touch -d '1960-01-01 UTC' data.txt; "
                       "touch -d '2040-01-01 UTC' sub/keep.txt")
                  .exit_code,
              0);
    const Snapshot packed = snapshot(scene.archive(kind));
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      EXPECT_EQ(snapshot(scene.archive(kind)), packed) << "run " << run;
    }
    EXPECT_EQ(scene.archive_files(kind), kFiles);
  }
}

TEST(E2eUnchanged, AnyChangePacksAnew) {
  struct Change {
    const char* what;
    const char* does;
    std::function<void(Files&)> expect;
    /// A second name of a file: arj stores it as a hard link that it cannot unpack into
    /// another directory, so it is left out; arj, 7z and zip archives then hold QUELM's record
    /// of the names instead.
    bool second_name = false;
  } const changes[] = {
      {"one byte, size and modification time as they were",
       "cp -p data.txt \"$QUELM_E2E_CTL/ref\"; printf X | dd of=data.txt bs=1 count=1 "
       "conv=notrunc 2>/dev/null; touch -r \"$QUELM_E2E_CTL/ref\" data.txt",
       [](Files& f) { f["data.txt"][0] = 'X'; }},
      {"a new file", "echo new > sub/new.txt", [](Files& f) { f["sub/new.txt"] = "new\n"; }},
      {"a file deleted", "rm sub/keep.txt", [](Files& f) { f.erase("sub/keep.txt"); }},
      {"a file renamed", "mv sub/keep.txt sub/kept.txt",
       [](Files& f) {
         f["sub/kept.txt"] = f["sub/keep.txt"];
         f.erase("sub/keep.txt");
       }},
      {"a hard link", "ln data.txt linked.txt", [](Files& f) { f["linked.txt"] = f["data.txt"]; },
       true},
  };
  for (const Kind& kind : kKinds) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(kind.code) + ": " + change.what);
      Scene scene;
      scene.make_archive(kind);
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      ASSERT_EQ(scene.run(kind, change.does).exit_code, 0);
      Files expected = kFiles;
      const std::string code = kind.code;
      if (!(change.second_name && code == "ARJ")) change.expect(expected);
      if (change.second_name && code != "TGZ") {
        expected["QUELMLNK.TXT"] = "QUELM LINKS 1\nhard data.txt\tlinked.txt\nend 1\n";
      }
      // arj and tar leave a deleted or renamed file's old name out only because it is gone.
      EXPECT_EQ(scene.archive_files(kind), expected);
    }
  }
}

TEST(E2eUnchanged, AnotherMethodPacksAnewWithIt) {
  struct Case {
    const char* kind;
    const char* first;
    const char* then;  // stores without compression
  } const cases[] = {{"ARJ", "ARJ", "ARJ0"}, {"ZIP", "ZIP", "ZIP0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    const Kind& kind = *std::find_if(kKinds.begin(), kKinds.end(),
                                     [&](const Kind& k) { return std::string(k.code) == c.kind; });
    Scene scene;
    scene.make_archive(kind);
    ASSERT_EQ(scene.run(kind, "", c.first).exit_code, 0);
    const auto packed_size = fs::file_size(scene.archive(kind));
    ASSERT_EQ(scene.run(kind, "", c.then).exit_code, 0);
    const Snapshot stored = snapshot(scene.archive(kind));
    EXPECT_GT(stored.bytes.size(), packed_size + 10000);
    EXPECT_EQ(scene.archive_files(kind), kFiles);
    // The new method is the one the archive is kept with now.
    ASSERT_EQ(scene.run(kind, "", c.then).exit_code, 0);
    EXPECT_EQ(snapshot(scene.archive(kind)), stored);
  }
}

/// Puts a stand-in for the kind's packer in the scene's archiver directory that notes each
/// call that packs ("add") or removes ("remove") in ctl/packer.log, with the names it is
/// given in a list, one to a line, and then runs the real one.
void log_the_packer(const Scene& scene, const Kind& kind) {
  const std::string program = kind.pack[0];
  const std::string real = "/usr/bin/" + program;
  const fs::path script = scene.bin / program;
  fs::remove(script);
  write_file(script,
             "#!/bin/sh\nlog=\"$QUELM_E2E_CTL/packer.log\"\n" +
                 std::string(program == "arj"
                                 ? "case \"$1\" in a|d) ;; *) exec " + real + " \"$@\" ;; esac\n"
                                 : "") +
                 "case \" $* \" in *\" d \"*|*\" -d \"*) echo remove ;; *) echo add ;; esac "
                 ">> \"$log\"\n"
                 "for a in \"$@\"; do case \"$a\" in '!'*) sed 's/^/  /' \"${a#!}\" >> "
                 "\"$log\" ;; esac; done\n"
                 "case \" $* \" in *\" -@ \"*)\n"
                 "  cat > \"$log.in\"; sed 's/^/  /' \"$log.in\" >> \"$log\"\n"
                 "  exec " +
                 real +
                 " \"$@\" < \"$log.in\" ;;\nesac\n"
                 "exec " +
                 real + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

TEST(E2eUnchanged, AFewChangesUpdateACopyOfTheKeptArchive) {
  // Fifteen files, so that a few changes are a small share of them.
  Files files = kFiles;
  for (int i = 0; i < 10; ++i) files["lib/f" + std::to_string(i)] = "lib " + std::to_string(i);
  files["odd/trail "] = "trail";
  files["odd/[br]"] = "class";
  struct Change {
    const char* what;
    const char* does;
    std::function<void(Files&)> expect;
    const char* zip_log;  // what the packer was given, for ZIP and for ARJ; more than three
                          // quarters of the bytes or the files changed are packed in full
    const char* arj_log;  // nullptr: not a case for ARJ
  } const changes[] = {
      {"one byte, size and modification time as they were",
       "cp -p sub/keep.txt \"$QUELM_E2E_CTL/ref\"; printf X | dd of=sub/keep.txt bs=1 count=1 "
       "conv=notrunc 2>/dev/null; touch -r \"$QUELM_E2E_CTL/ref\" sub/keep.txt",
       [](Files& f) { f["sub/keep.txt"][0] = 'X'; }, "add\n  sub/keep.txt\n",
       "add\n  sub/keep.txt\n"},
      // arj drops the blank at the end of a line of its list: it would add nothing, and keep
      // the entry as it was at the same size.
      {"a name with a blank at its end, size and modification time as they were",
       "cp -p 'odd/trail ' \"$QUELM_E2E_CTL/ref\"; printf T | dd of='odd/trail ' bs=1 count=1 "
       "conv=notrunc 2>/dev/null; touch -r \"$QUELM_E2E_CTL/ref\" 'odd/trail '",
       [](Files& f) { f["odd/trail "][0] = 'T'; }, "add\n  odd/trail \n",
       "add\n  *\n  lib/*\n  odd/*\n  sub/*\n"},
      // arj takes [br] on a line of its list for b or r: it would add neither, and keep the
      // entry as it was.
      {"a name with a wildcard class, size and modification time as they were",
       "cp -p 'odd/[br]' \"$QUELM_E2E_CTL/ref\"; printf C | dd of='odd/[br]' bs=1 count=1 "
       "conv=notrunc 2>/dev/null; touch -r \"$QUELM_E2E_CTL/ref\" 'odd/[br]'",
       [](Files& f) { f["odd/[br]"][0] = 'C'; }, "add\n  odd/[br]\n",
       "add\n  *\n  lib/*\n  odd/*\n  sub/*\n"},
      // zip takes in a new directory whole when it is named; arj is given each file.
      {"a file deleted and a new directory",
       "rm sub/keep.txt; mkdir -p new/deep; echo n > new/deep/n",
       [](Files& f) {
         f.erase("sub/keep.txt");
         f["new/deep/n"] = "n\n";
       },
       "remove\n  sub/keep.txt\nadd\n  new\n", "remove\n  sub/keep.txt\nadd\n  new/deep/n\n"},
      // zip would take the name for the directory on disk, find no entry "lib/f1/" to remove
      // and fail, and the whole tree would be packed instead.
      {"a file replaced by a directory", "rm lib/f1; mkdir lib/f1; echo in > lib/f1/in",
       [](Files& f) {
         f.erase("lib/f1");
         f["lib/f1/in"] = "in\n";
       },
       "remove\n  lib/f1\nadd\n  lib/f1\n", "remove\n  lib/f1\nadd\n  lib/f1/in\n"},
      // zip, which holds the link, would follow it to the directory in the same way.  arj
      // cannot hold it, and a tree that needs QUELM's record of links is never kept.
      {"a file replaced by a link to a directory", "rm lib/f2; ln -s ../sub lib/f2",
       [](Files& f) { f.erase("lib/f2"); }, "remove\n  lib/f2\nadd\n  lib/f2\n", nullptr},
      {"a directory removed", "rm -r sub", [](Files& f) { f.erase("sub/keep.txt"); },
       "remove\n  sub/\n  sub/keep.txt\n", "remove\n  sub/keep.txt\n"},
      // The directory's times changed with its entries; its own entry did not.
      {"a file added to a directory", "echo n > sub/new.txt",
       [](Files& f) { f["sub/new.txt"] = "n\n"; }, "add\n  sub/new.txt\n", "add\n  sub/new.txt\n"},
      // zip takes in what is below a directory it is given; arj holds no directories.
      {"a directory's mode alone", "chmod 711 sub", [](Files&) {}, "add\n  sub\n", nullptr},
      // Fourteen files of fifteen and most of the bytes: packed in full (arj by its lines for
      // whole directories).
      {"most files changed",
       "for f in lib/* sub/keep.txt data.txt 'odd/trail ' 'odd/[br]'; do echo x >> \"$f\"; done",
       [](Files& f) {
         for (int i = 0; i < 10; ++i) f["lib/f" + std::to_string(i)] += "x\n";
         f["sub/keep.txt"] += "x\n";
         f["data.txt"] += "x\n";
         f["odd/trail "] += "x\n";
         f["odd/[br]"] += "x\n";
       },
       "add\n", "add\n  *\n  lib/*\n  odd/*\n  sub/*\n"},
  };
  for (const Kind& kind : kKinds) {
    const std::string code = kind.code;
    if (code != "ARJ" && code != "ZIP") continue;
    for (const Change& change : changes) {
      const char* log = code == "ZIP" ? change.zip_log : change.arj_log;
      if (log == nullptr) continue;
      SCOPED_TRACE(code + ": " + change.what);
      Scene scene;
      // Packed by QUELM from the work directory: arj would take [br] on its command line for
      // a wildcard.
      for (const auto& [name, content] : files) {
        fs::create_directories((scene.work / name).parent_path());
        write_file(scene.work / name, content);
      }
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      log_the_packer(scene, kind);
      // What the program left, and what the next run finds: each entry's type, mode, name
      // and link's target, and each file's data.
      const std::string tree =
          "{ find . -path ./.quelm-kept -prune -o -printf '%y %m %p %l\\n'; "
          "find . -path ./.quelm-kept -prune -o -type f -exec cksum {} +; } | LC_ALL=C sort > "
          "\"$QUELM_E2E_CTL/tree.";
      ASSERT_EQ(scene.run(kind, std::string(change.does) + "; " + tree + "left\"").exit_code, 0);
      EXPECT_EQ(read_file(scene.ctl / "packer.log"), log);
      Files expected = files;
      change.expect(expected);
      EXPECT_EQ(scene.archive_files(kind), expected);
      std::vector<std::string> left{".quelm-kept", "GAME" + std::string(kind.suffix)};
      if (!kind.moves) left = scene.work_names();
      EXPECT_EQ(scene.work_names(), left) << "zip removes what it packed";
      // The updated archive is the one kept and put back by a run that changes nothing.
      fs::remove(scene.ctl / "packer.log");
      const Snapshot updated = snapshot(scene.archive(kind));
      ASSERT_EQ(scene.run(kind, tree + "found\"").exit_code, 0);
      EXPECT_FALSE(fs::exists(scene.ctl / "packer.log"));
      EXPECT_EQ(snapshot(scene.archive(kind)), updated);
      EXPECT_EQ(read_file(scene.ctl / "tree.found"), read_file(scene.ctl / "tree.left"));
    }
  }
}

TEST(E2eUnchanged, ADirectoryWhoseOwnEntryAloneChangedComesBackSo) {
  struct Change {
    const char* what;
    const char* does;
    bool owner = false;  ///< A case only as root, for a kind that gives owners back.
  } const changes[] = {
      {"its mode", "chmod 711 sub"},
      {"its mode, and a file elsewhere", "chmod 711 sub; echo more >> data.txt"},
      {"its owner and group", "chown 4321:4321 sub", true},
  };
  const std::string seen = "stat -c '%a %u %g' sub > \"$QUELM_E2E_CTL/seen.";
  for (const Kind& kind : kKinds) {
    const std::string code = kind.code;
    for (const Change& change : changes) {
      if (change.owner && (geteuid() != 0 || (code != "TGZ" && code != "ZIP"))) continue;
      SCOPED_TRACE(code + ": " + change.what);
      Scene scene;
      scene.make_archive(kind);
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      ASSERT_EQ(scene.run(kind, std::string(change.does) + "; " + seen + "changed\"").exit_code, 0);
      for (const std::string run : {"1", "2"}) {
        ASSERT_EQ(scene.run(kind, seen + run + "\"").exit_code, 0);
        EXPECT_EQ(read_file(scene.ctl / ("seen." + run)), read_file(scene.ctl / "seen.changed"))
            << "run " << run;
      }
    }
  }
}

TEST(E2eUnchanged, AnEntryThatTheUpdateWroteDamagedIsNeverTaken) {
  // The update's packer does its work, then one byte in the middle of the new archive changes,
  // which lies in the data of the one large file: the one that changed.  Its check (arj t, or
  // the archive reader's data pass) finds it, and the whole tree is packed instead.
  Files files = kFiles;
  std::mt19937 random(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  files["big.bin"] = noise;
  for (const Kind& kind : kKinds) {
    const std::string code = kind.code;
    if (code != "ARJ" && code != "ZIP") continue;
    SCOPED_TRACE(code);
    Scene scene;
    scene.make_archive(kind, "GAME", files);
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    const std::string program = kind.pack[0];
    const fs::path script = scene.bin / program;
    fs::remove(script);
    // The update adds without arj's test switch, and zip reads the names on its input.
    const std::string update = code == "ARJ"
                                   ? "[ \"$1\" = a ] && ! printf '%s\\n' \"$@\" | grep -q '^-jt'"
                                   : "printf '%s\\n' \"$@\" | grep -qx -- -@ && "
                                     "! printf '%s\\n' \"$@\" | grep -qx -- -d";
    write_file(script, "#!/bin/sh\n/usr/bin/" + program +
                           " \"$@\" || exit $?\n"
                           "if " +
                           update +
                           "; then\n"
                           "  for a in \"$@\"; do case \"$a\" in *.new) t=$a ;; esac; done\n"
                           "  at=$(($(stat -c %s \"$t\") / 2))\n"
                           "  b=$(od -An -tu1 -j $at -N1 \"$t\" | tr -d ' ')\n"
                           "  printf \"$(printf '\\\\%03o' $(((b + 1) % 256)))\" | "
                           "dd of=\"$t\" bs=1 seek=$at conv=notrunc 2>/dev/null\n"
                           "  : > \"$QUELM_E2E_CTL/damaged\"\n"
                           "fi\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(scene.run(kind, "echo more >> big.bin").exit_code, 0);
    EXPECT_TRUE(fs::exists(scene.ctl / "damaged"));
    Files expected = files;
    expected["big.bin"] += "more\n";
    // Compared whole, not printed: the data is noise.
    EXPECT_TRUE(scene.archive_files(kind) == expected);
  }
}

/// Puts a stand-in for the kind's archiver in the scene's archiver directory that notes each
/// call, one line of its words, in ctl/archiver.log, and then runs the real one.
void log_the_archiver(const Scene& scene, const Kind& kind) {
  const std::string program = kind.pack[0];
  const fs::path script = scene.bin / program;
  fs::remove(script);
  write_file(script, "#!/bin/sh\necho \"$*\" >> \"$QUELM_E2E_CTL/archiver.log\"\nexec /usr/bin/" +
                         program + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

/// Each file of the work directory but QUELM's own: its bytes and modification time.
std::map<std::string, Snapshot> work_files(const Scene& scene) {
  std::map<std::string, Snapshot> files;
  for (const auto& e : fs::recursive_directory_iterator(scene.work)) {
    const std::string name = fs::relative(e.path(), scene.work).string();
    if (e.is_regular_file() && name.rfind(".quelm-", 0) != 0) files[name] = snapshot(e.path());
  }
  return files;
}

TEST(E2eUnchanged, TheFilesAPackingLeftAreNotUnpackedAgainWhileTheyAreAsPacked) {
  for (const Kind& kind : kKinds) {
    if (kind.moves) continue;
    SCOPED_TRACE(kind.code);
    Scene scene;
    scene.make_archive(kind);
    // Not packed by QUELM: unpacked and packed anew, which leaves the files it packed.
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    const Snapshot packed = snapshot(scene.archive(kind));
    const auto files = work_files(scene);
    log_the_archiver(scene, kind);
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    // No archiver ran: nothing was unpacked, the kept archive went back.
    EXPECT_FALSE(fs::exists(scene.ctl / "archiver.log"));
    EXPECT_EQ(snapshot(scene.archive(kind)), packed);
    EXPECT_EQ(work_files(scene), files);
    EXPECT_EQ(scene.work_names(),
              (std::vector<std::string>{".quelm-kept", "GAME" + std::string(kind.suffix),
                                        "data.txt", "play.sh", "sub"}));
    // A file the user edits between runs gets the archive's version back.
    write_file(scene.work / "data.txt", "edited\n");
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    EXPECT_TRUE(fs::exists(scene.ctl / "archiver.log"));
    EXPECT_EQ(read_file(scene.work / "data.txt"), kFiles.at("data.txt"));
    EXPECT_EQ(snapshot(scene.archive(kind)), packed);
    EXPECT_EQ(scene.archive_files(kind), kFiles);
  }
}

/// An exFAT file system (exfat-fuse on a loop device) mounted on a directory while it lives.
class ExfatMount {
 public:
  ExfatMount(const fs::path& image, const fs::path& at) : at_(at) {
    std::error_code failed;
    write_file(image, "");
    fs::resize_file(image, 32 << 20, failed);
    mounted_ =
        !failed && run("/usr/sbin/mkfs.exfat", {image.string()}) &&
        run("/usr/bin/mount", {"-t", "exfat-fuse", "-o", "loop", image.string(), at.string()});
  }
  ~ExfatMount() {
    if (mounted_) run("/usr/bin/umount", {at_.string()});
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  static bool run(const std::string& program, const std::vector<std::string>& args) {
    testing::RunOptions o;
    o.binary = program;
    o.args = args;
    o.cwd = "/";
    o.timeout_seconds = 60;
    return testing::run_binary(o).exit_code == 0;
  }
  fs::path at_;
  bool mounted_ = false;
};

/// Why no exFAT file system can be mounted here; nothing when one can be tried.
std::optional<std::string> why_no_exfat() {
  if (geteuid() != 0) return "exFAT test skipped: mounting needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    return "exFAT test skipped: /dev/fuse cannot be opened (no FUSE here)";
  }
  for (const std::string tool : {"/usr/sbin/mount.exfat-fuse", "/usr/sbin/mkfs.exfat"}) {
    if (access(tool.c_str(), X_OK) != 0) {
      return "exFAT test skipped: " + tool +
             " is missing (scripts/deps.sh installs exfat-fuse and exfatprogs)";
    }
  }
  return std::nullopt;
}

// exFAT keeps no change time of its own: it follows the modification time, so a program that
// writes a file at its size and sets its time back leaves no trace in the times.  Such a save
// is packed, never lost with the kept archive put back.
TEST(E2eUnchanged, OnExfatAFileWrittenWithItsTimeSetBackIsPacked) {
  if (const auto why = why_no_exfat()) GTEST_SKIP() << *why;
  const Kind& zip = kKinds[3];
  Scene scene;
  ExfatMount mount(scene.root / "exfat.img", scene.work);
  if (!mount.mounted()) GTEST_SKIP() << "exFAT test skipped: no loop device can be mounted here";
  Files files = kFiles;
  files["Data/Save.DAT"] = "save0\n";
  scene.make_archive(zip, "GAME", files);
  // Packed by QUELM, so that the next run may put it back, with its times well in the past, so
  // that a probe written now stamps a later time than any of them.
  ASSERT_EQ(scene
                .run(zip,
                     "touch -d '2020-01-01 12:00' Data Data/Save.DAT play.sh data.txt sub "
                     "sub/keep.txt")
                .exit_code,
            0);
  const std::string saved = (scene.ctl / "save").string();
  ASSERT_EQ(scene
                .run(zip, "printf 'save9\\n' > " + saved + "; touch -r Data/Save.DAT " + saved +
                              "; cp -p " + saved + " Data/Save.DAT")
                .exit_code,
            0);
  files["Data/Save.DAT"] = "save9\n";
  EXPECT_EQ(scene.archive_files(zip), files);
}

// exFAT finds a name in any case: "BENCH.arj" reaches an archive stored as "BENCH.ARJ".  The
// archivers (arj matches names itself) and the record are given the name as the directory
// holds it, so each run unpacks the archive, and every packing writes it back under it.
TEST(E2eUnchanged, OnExfatAnArchiveInCapitalsIsUnpackedAndPackedUnderItsOwnName) {
  if (const auto why = why_no_exfat()) GTEST_SKIP() << *why;
  for (const Kind& kind : {kKinds[0], kKinds[3]}) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    ExfatMount mount(scene.root / "exfat.img", scene.work);
    if (!mount.mounted()) GTEST_SKIP() << "exFAT test skipped: no loop device can be mounted here";
    // Small, so that a difference shows whole.
    const Files files{{"play.sh", kProgram}, {"data.txt", "orig\n"}, {"sub/keep.txt", "keep\n"}};
    scene.make_archive(kind, "BENCH", files);
    std::string stored = "BENCH" + std::string(kind.suffix);
    for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Through another name: a rename that changes only the case may be refused.
    fs::rename(scene.archive(kind, "BENCH"), scene.work / "moving");
    fs::rename(scene.work / "moving", scene.work / stored);
    std::vector<std::string> left{".quelm-kept", stored};
    if (!kind.moves) left = {".quelm-kept", stored, "data.txt", "play.sh", "sub"};
    // The first run packs anew (QUELM did not make the archive); the second sees the first's
    // change and updates the archive with its own.
    Files expected = files;
    for (const std::string run : {"one", "two"}) {
      SCOPED_TRACE(run);
      scene.run(kind, "echo " + run + " >> data.txt", "", "BENCH");
      expected["data.txt"] += run + "\n";
      // By the name the directory holds: arj finds no other.
      EXPECT_EQ(scene.files_of(kind, scene.work / stored), expected);
      EXPECT_EQ(scene.work_names(), left);
    }
  }
}

TEST(E2eUnchanged, AnArjUpdateRunsArjsTestOnlyWhereTheReaderCannotCheckWhatItAdded) {
  // The archive reader unpacks the entry the update added and checks it; an entry comment,
  // which the stand-in has arj add to that entry after the update's adding, is what the reader
  // leaves to arj: then arj tests the entry.
  const Kind& kind = kKinds[0];
  for (const bool commented : {false, true}) {
    SCOPED_TRACE(commented ? "an entry comment" : "as arj adds it");
    Scene scene;
    scene.make_archive(kind, "GAME", kFiles);
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    write_file(scene.ctl / "comment", "a comment\n");
    const fs::path script = scene.bin / "arj";
    fs::remove(script);
    write_file(
        script,
        "#!/bin/sh\n"
        "echo \"$1\" >> \"$QUELM_E2E_CTL/archiver.log\"\n"
        "/usr/bin/arj \"$@\" || exit $?\n" +
            std::string(commented ? "" : "exit 0\n") +
            "if [ \"$1\" = a ] && ! printf '%s\\n' \"$@\" | grep -q '^-jt'; then\n"
            "  /usr/bin/arj c \"$2\" sub/keep.txt -y \"-jz$QUELM_E2E_CTL/comment\" >/dev/null\n"
            "fi\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(scene.run(kind, "echo more >> sub/keep.txt").exit_code, 0);
    // Nothing unpacked (the tree is as packed), updated (a), and tested (t) only where the
    // reader left it to arj; the proof then lists the commented archive with arj (v), whose
    // listing of an entry comment the parser does not take, and the tree is packed in full.
    EXPECT_EQ(read_file(scene.ctl / "archiver.log"), commented ? "a\nt\nv\na\n" : "a\n");
    Files expected = kFiles;
    expected["sub/keep.txt"] += "more\n";
    EXPECT_EQ(scene.archive_files(kind), expected);
  }
}

/// What a stand-in 7z that notes its updates and tests was given: for each call, its command
/// (a, d or t) and the names of its list, in order of the calls.
using Calls = std::vector<std::pair<std::string, std::set<std::string>>>;

Calls seven_zip_calls(const Scene& scene) {
  Calls calls;
  std::istringstream lines(read_file(scene.ctl / "7z.log"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0 && !calls.empty()) {
      calls.back().second.insert(line.substr(2));
    } else {
      calls.push_back({line, {}});
    }
  }
  fs::remove(scene.ctl / "7z.log");
  return calls;
}

/// The files, and large ones of noise that fill 7z's solid blocks, so that a 7-Zip archive of
/// them holds several.
Files with_blocks(Files files) {
  for (uint32_t i = 0; i < 3; ++i) {
    files["big/n" + std::to_string(i)] = testing::noise(1'500'000, i + 1);
  }
  return files;
}

/// The entries of each solid block of the 7-Zip archive, with the block's packed size.
std::set<std::pair<int64_t, std::set<std::string>>> seven_zip_blocks(const fs::path& archive) {
  std::map<int64_t, std::pair<int64_t, std::set<std::string>>> blocks;
  for (const testing::SevenZipListed& e : testing::seven_zip_listing(archive)) {
    if (e.block < 0) continue;
    auto& block = blocks[e.block];
    if (e.packed_size >= 0) block.first = e.packed_size;
    block.second.insert(e.path);
  }
  std::set<std::pair<int64_t, std::set<std::string>>> out;
  for (const auto& [index, block] : blocks) out.insert(block);
  return out;
}

// 7z packs again each solid block that loses an entry and copies the others: the update names
// what changed, and its test reads the entries of every block the updated archive holds that
// the kept one does not (as 7z lists them), and no other.  A kept archive whose blocks the
// reader cannot tell (one that holds a link is read by libarchive) is packed in full after a
// change.
TEST(E2eUnchanged, A7zUpdateTestsEveryBlockItWroteAndNoOther) {
  const Kind& kind = kKinds[1];
  const Files files = with_blocks(kFiles);
  Scene scene;
  scene.make_archive(kind, "GAME", files);
  ASSERT_EQ(scene.run(kind).exit_code, 0);
  const fs::path script = scene.bin / "7z";
  fs::remove(script);
  write_file(script,
             "#!/bin/sh\nlog=\"$QUELM_E2E_CTL/7z.log\"\n"
             "case \"$1\" in a|d|t) echo \"$1\" >> \"$log\" ;; *) exec /usr/bin/7z \"$@\" ;; esac\n"
             "for a in \"$@\"; do case \"$a\" in @*) sed 's/^/  /' \"${a#@}\" >> \"$log\" ;; esac; "
             "done\nexec /usr/bin/7z \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  struct Step {
    const char* what;
    const char* does;
    std::function<void(Files&)> expect;
    Calls updates;  // what the update removes (d) and adds (a); the test (t) is found
    bool in_full = false;
  } const steps[] = {
      {"a small file changed",
       "echo more >> sub/keep.txt",
       [](Files& f) { f["sub/keep.txt"] += "more\n"; },
       {{"a", {"sub/keep.txt"}}}},
      {"a large file removed",
       "rm big/n1",
       [](Files& f) { f.erase("big/n1"); },
       {{"d", {"big/n1"}}}},
      {"a large file changed and a small one added",
       "echo x >> big/n2; echo new > new.txt",
       [](Files& f) {
         f["big/n2"] += "x\n";
         f["new.txt"] = "new\n";
       },
       {{"a", {"big/n2", "new.txt"}}}},
      // 7z's lists trim a name's blanks: it would find no file to add, and keep the entry
      // as it was, at the same size.
      {"a name that 7z's lists cannot hold",
       "echo edge > 'edge '",
       [](Files& f) { f["edge "] = "edge\n"; },
       {{"a", {}}, {"t", {}}},
       true},
      {"that file changed, its size and time as they were",
       "cp -p 'edge ' \"$QUELM_E2E_CTL/ref\"; printf E | dd of='edge ' bs=1 count=1 "
       "conv=notrunc 2>/dev/null; touch -r \"$QUELM_E2E_CTL/ref\" 'edge '",
       [](Files& f) { f["edge "][0] = 'E'; },
       {{"a", {}}, {"t", {}}},
       true},
      {"a link added", "ln -s data.txt link", [](Files&) {}, {{"a", {"link"}}}},
      // The kept archive holds a link now: packed in full, and all of it tested.
      {"a change beside the link",
       "echo again >> sub/keep.txt",
       [](Files& f) { f["sub/keep.txt"] += "again\n"; },
       {{"a", {}}, {"t", {}}},
       true},
  };
  Files expected = files;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = seven_zip_blocks(scene.archive(kind));
    ASSERT_EQ(scene.run(kind, step.does).exit_code, 0);
    Calls calls = step.updates;
    if (!step.in_full) {
      std::set<std::string> written;
      for (const auto& block : seven_zip_blocks(scene.archive(kind))) {
        if (before.count(block) == 0) written.insert(block.second.begin(), block.second.end());
      }
      if (!written.empty()) calls.push_back({"t", written});
    }
    EXPECT_EQ(seven_zip_calls(scene), calls);
    step.expect(expected);
    Files got = scene.archive_files(kind);
    got.erase("link");
    EXPECT_TRUE(got == expected) << "the archive holds other files";
    EXPECT_EQ(scene.work_names(), (std::vector<std::string>{".quelm-kept", "GAME.7z"}));
  }
}

TEST(E2eUnchanged, ATreeOfManyFilesIsPackedUpdatedAndPutBackWhole) {
  // More entries than a run holds in memory: what the walk and the proofs set aside goes to
  // files, and the archivers list the entries in orders of their own.
  Files files = kFiles;
  for (int i = 0; i < 5000; ++i) {
    files["many/d" + std::to_string(i % 20) + "/file-with-a-longer-name-" + std::to_string(i)] =
        std::to_string(i);
  }
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    for (const auto& [name, content] : files) {
      fs::create_directories((scene.work / name).parent_path());
      write_file(scene.work / name, content);
    }
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    EXPECT_EQ(scene.archive_files(kind), files);
    // A few changes: the kinds that update do so from the kept archive's record.
    ASSERT_EQ(scene
                  .run(kind,
                       "echo changed > many/d3/file-with-a-longer-name-23; "
                       "rm many/d5/file-with-a-longer-name-45; mkdir many/new; "
                       "echo n > many/new/n")
                  .exit_code,
              0);
    Files expected = files;
    expected["many/d3/file-with-a-longer-name-23"] = "changed\n";
    expected.erase("many/d5/file-with-a-longer-name-45");
    expected["many/new/n"] = "n\n";
    EXPECT_EQ(scene.archive_files(kind), expected);
    const Snapshot updated = snapshot(scene.archive(kind));
    ASSERT_EQ(scene.run(kind).exit_code, 0);
    EXPECT_EQ(snapshot(scene.archive(kind)), updated);
    std::vector<std::string> left{".quelm-kept", "GAME" + std::string(kind.suffix)};
    if (!kind.moves)
      left = {".quelm-kept", "GAME" + std::string(kind.suffix), "data.txt", "many", "play.sh",
              "sub"};
    EXPECT_EQ(scene.work_names(), left);
  }
}

/// Waits until `path` exists, for at most a minute.
bool wait_for(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(E2eUnchanged, TheSecondOfTwoNetworkRunsPacksAndKeepsTheSpelling) {
  for (const Kind& kind : kKinds) {
    for (const char* does : {"", "echo more >> data.txt"}) {
      SCOPED_TRACE(std::string(kind.code) + (*does ? ", the second run writes" : ""));
      Scene scene;
      // Named in small letters; the command line names it in capitals.
      scene.make_archive(kind, "game");
      const fs::path archive = scene.archive(kind, "game");
      auto net = [&](const std::string& id, const std::string& what, bool wait) {
        auto o = scene.options(kind, "", id, what, "GAME");
        o.binary = QUELM_NET_BINARY;
        if (wait) o.env["QUELM_E2E_WAIT"] = "1";
        return o;
      };
      ASSERT_EQ(testing::run_binary(net("0", "", false)).exit_code, 0);
      const Snapshot packed = snapshot(archive);
      // A run on its own puts the archive back.
      ASSERT_EQ(testing::run_binary(net("0", "", false)).exit_code, 0);
      EXPECT_EQ(snapshot(archive), packed);

      // The first run unpacks; the second starts while the first is inside the program, so it
      // finds the files unpacked; the first ends and leaves them; the second packs.  It packs
      // anew even when nothing changed: a run that used files another run unpacked may be on
      // another machine, whose view of the files' times can lag behind.
      RunResult first;
      RunResult second;
      std::thread one([&] { first = testing::run_binary(net("1", "", true)); });
      ASSERT_TRUE(wait_for(scene.ctl / "started.1"));
      std::thread two([&] { second = testing::run_binary(net("2", does, true)); });
      const bool both = wait_for(scene.ctl / "started.2");
      write_file(scene.ctl / "go.1", "");
      one.join();
      write_file(scene.ctl / "go.2", "");
      two.join();
      ASSERT_TRUE(both);
      EXPECT_EQ(first.exit_code, 0);
      EXPECT_EQ(second.exit_code, 0);

      Files expected = kFiles;
      if (*does) expected["data.txt"] += "more\n";
      EXPECT_EQ(scene.archive_files(kind, "game"), expected);
      EXPECT_NE(snapshot(archive), packed);
      // One spelling only.
      EXPECT_FALSE(fs::exists(scene.archive(kind, "GAME")));
    }
  }
}

TEST(E2eUnchanged, AnArchiveCreatedAnewIsSpelledAsTyped) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.code);
    Scene scene;
    for (const auto& [name, content] : kFiles) {
      fs::create_directories((scene.work / name).parent_path());
      write_file(scene.work / name, content);
    }
    ASSERT_EQ(scene.run(kind, "", "", "Game").exit_code, 0);
    EXPECT_EQ(scene.archive_files(kind, "Game"), kFiles);
    EXPECT_FALSE(fs::exists(scene.archive(kind, "GAME")));
  }
}

long torture_setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

TEST(E2eTorture, AKillDuringAnUnchangedRunCostsNothingAndHidesNoChange) {
  const long trials = torture_setting("QUELM_TORTURE_TRIALS", 4);
  std::mt19937_64 random(static_cast<uint64_t>(torture_setting("QUELM_TORTURE_SEED", 1)));
  for (const Kind& kind : kKinds) {
    long run_us = 0;
    {
      Scene scene;
      scene.make_archive(kind);
      scene.run(kind);
      const auto start = std::chrono::steady_clock::now();
      scene.run(kind);
      run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    }
    int lost = 0;
    int killed_mid_run = 0;
    for (long trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::string(kind.code) + " trial " + std::to_string(trial));
      Scene scene;
      scene.make_archive(kind);
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      auto killed = scene.options(kind, "", "0", "", "GAME");
      killed.kill_after_us = std::uniform_int_distribution<long>(1, run_us * 11 / 10)(random);
      if (testing::run_binary(killed).killed) ++killed_mid_run;
      ASSERT_TRUE(testing::wait_until_unlocked(scene.work));
      // The next run changes a file: the archive must hold the change and everything else.
      ASSERT_EQ(scene.run(kind, "echo more >> data.txt").exit_code, 0);
      Files expected = kFiles;
      expected["data.txt"] += "more\n";
      const bool intact = scene.archive_files(kind) == expected;
      EXPECT_TRUE(intact);
      if (!intact) ++lost;
    }
    std::printf(
        "[  FIGURES ] %s unchanged runs: %ld trials, kills within %ld ms, %d killed mid-run, "
        "%d with a file or a change lost\n",
        kind.code, trials, run_us * 11 / 10 / 1000, killed_mid_run, lost);
  }
}

TEST(E2eTorture, AKillDuringAnUpdateOfTheKeptArchiveLosesNothing) {
  const long trials = torture_setting("QUELM_TORTURE_TRIALS", 4);
  std::mt19937_64 random(static_cast<uint64_t>(torture_setting("QUELM_TORTURE_SEED", 1)));
  // The killed run changes one file, so that it updates a copy of the kept archive; marks on
  // either side of the change tell whether it was made.
  const std::string does =
      ": > \"$QUELM_E2E_CTL/changing\"; echo killed >> data.txt; : > \"$QUELM_E2E_CTL/changed\"";
  for (const Kind& kind : kKinds) {
    const std::string code = kind.code;
    if (code == "TGZ") continue;
    // 7z updates an archive of several solid blocks: a small file's block packed again, the
    // others copied.
    const Files files = code == "7ZP" ? with_blocks(kFiles) : kFiles;
    long run_us = 0;
    {
      Scene scene;
      scene.make_archive(kind, "GAME", files);
      scene.run(kind);
      const auto start = std::chrono::steady_clock::now();
      scene.run(kind, does);
      run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    }
    int lost = 0;
    int killed_mid_run = 0;
    int killed_after_change = 0;  // killed in the repack step, or just before it
    for (long trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(code + " trial " + std::to_string(trial));
      Scene scene;
      scene.make_archive(kind, "GAME", files);
      ASSERT_EQ(scene.run(kind).exit_code, 0);
      auto killed = scene.options(kind, "", "0", does, "GAME");
      killed.kill_after_us = std::uniform_int_distribution<long>(1, run_us * 11 / 10)(random);
      const bool was_killed = testing::run_binary(killed).killed;
      if (was_killed) ++killed_mid_run;
      if (was_killed && fs::exists(scene.ctl / "changed")) ++killed_after_change;
      ASSERT_TRUE(testing::wait_until_unlocked(scene.work));
      // The next run changes the file again: the archive holds both changes, or the second
      // alone when the killed run was killed before its program made the first.
      ASSERT_EQ(scene.run(kind, "echo more >> data.txt").exit_code, 0);
      const Files got = scene.archive_files(kind);
      Files once = files, twice = files;
      once["data.txt"] += "more\n";
      twice["data.txt"] += "killed\nmore\n";
      const bool changing = fs::exists(scene.ctl / "changing");
      const bool changed = fs::exists(scene.ctl / "changed");
      const bool intact =
          (!changed || got == twice) && (changing || got == once) && (got == once || got == twice);
      EXPECT_TRUE(intact) << "the change was begun: " << changing << ", made: " << changed;
      if (!intact) ++lost;
    }
    std::printf(
        "[  FIGURES ] %s updates: %ld trials, kills within %ld ms, %d killed mid-run (%d after "
        "the change), %d with a file or a change lost\n",
        kind.code, trials, run_us * 11 / 10 / 1000, killed_mid_run, killed_after_change, lost);
  }
}

}  // namespace
}  // namespace quelm
