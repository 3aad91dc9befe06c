// Whole runs of quelm-su that a fault or an entry of the user's stops: each says why on the message
// screen and in one line on standard error, leaves the archive and the files where it says, and
// once the cause is gone the same command goes through.  Faults are forced, never waited for:
// permissions and a read-only or small tmpfs (as root), a file-size limit, stand-in archivers that
// damage what they write, drop a file or kill themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/arj_bytes.h"
#include "support/e2e.h"
#include "support/shown_text.h"
#include "texts/archive.h"
#include "texts/messages.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::arj_renamed;
using testing::noise;
using testing::read_file;
using testing::RunOptions;
using testing::RunResult;
using testing::write_file;

bool run_ok(const std::string& program, const std::vector<std::string>& args,
            const fs::path& cwd = "/") {
  RunOptions o;
  o.binary = program;
  o.args = args;
  o.cwd = cwd;
  o.timeout_seconds = 60;
  return testing::run_binary(o).exit_code == 0;
}

/// A tmpfs mounted on a directory while it lives (root only).
class Mount {
 public:
  Mount(const fs::path& at, const std::string& options) : at_(at) {
    mounted_ = geteuid() == 0 &&
               run_ok("/usr/bin/mount", {"-t", "tmpfs", "-o", options, "tmpfs", at.string()});
  }
  ~Mount() {
    if (mounted_) run_ok("/usr/bin/umount", {at_.string()});
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  bool remount(const std::string& options) const {
    return run_ok("/usr/bin/mount", {"-o", "remount," + options, at_.string()});
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

struct KindUse {
  const char* code;
  const char* suffix;
  const char* archiver;  ///< lists and unpacks
  const char* packer;
  std::vector<std::string> pack;  ///< packs "prog.sh" and "data.bin" into the archive that follows
  std::vector<std::string> list;  ///< lists the archive that follows
};

const KindUse kZip{"ZIP", ".zip", "unzip", "zip", {"-q"}, {"-l"}};
const KindUse k7z{"7ZP", ".7z", "7z", "7z", {"a", "-bd"}, {"l"}};
const KindUse kTgz{"TGZ", ".tgz", "tar", "tar", {"-czf"}, {"-tzf"}};
const KindUse kArj{"ARJ", ".arj", "arj", "arj", {"a", "-y"}, {"l"}};

struct Scene {
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path store = root / "store";
  fs::path work = root / "work";
  fs::path ctl = root / "ctl";
  fs::path archive_dir = store;  ///< where the archive lies
  const KindUse& kind;
  std::optional<Mount> mount;
  std::string original;  ///< the archive's bytes as made

  explicit Scene(const KindUse& k) : kind(k) {
    for (const fs::path& dir : {home, bin, store, work, ctl}) {
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::all);
    }
    // An ordinary user finds the names in any case: the directories can be read.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip"});
    settings("");
  }
  fs::path archive() const { return archive_dir / (std::string("GAME") + kind.suffix); }
  void settings(const std::string& lines) const {
    write_file(home / "quelm.rc", testing::whole_run_settings(bin.string() + "/", lines));
  }

  /// The archive in the store: the program and `data` (a file of data.bin's size).
  void make_archive(const std::string& data) {
    const fs::path pack = root / "pack";
    fs::create_directories(pack);
    write_file(pack / "prog.sh",
               "echo ran > \"$QUELM_E2E_CTL/ran\"\n"
               "if [ -f \"$QUELM_E2E_CTL/more.sh\" ]; then . \"$QUELM_E2E_CTL/more.sh\"; fi\n");
    write_file(pack / "data.bin", data);
    std::vector<std::string> args = kind.pack;
    args.push_back(archive().string());
    args.insert(args.end(), {"prog.sh", "data.bin"});
    ASSERT_TRUE(run_ok(std::string("/usr/bin/") + kind.packer, args, pack));
    fs::remove_all(pack);
    fs::permissions(archive(), fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    original = read_file(archive());
  }

  /// Puts a shell script in place of the archiver `program`; "$REAL" in it is the real one.
  void stand_in(const std::string& program, const std::string& body) const {
    fs::remove(bin / program);
    write_file(bin / program, "#!/bin/sh\nREAL=/usr/bin/" + program + "\n" + body + "\n");
    fs::permissions(bin / program, fs::perms::all);
  }
  void real_archivers() const {
    for (const char* program : {"arj", "7z", "tar", "unzip", "zip"}) {
      fs::remove(bin / program);
      fs::create_symlink(fs::path("/usr/bin") / program, bin / program);
    }
  }

  /// quelm-su on the scene, behind `wrapper` (words that exec the rest) when it is given.
  RunResult run(const std::vector<std::string>& wrapper = {}) const {
    RunOptions o;
    std::vector<std::string> args{"C:", work.string(), (archive_dir / "GAME").string(), kind.code,
                                  "PROG"};
    if (wrapper.empty()) {
      o.binary = QUELM_SU_BINARY;
      o.args = args;
    } else {
      o.binary = wrapper[0];
      o.args.assign(wrapper.begin() + 1, wrapper.end());
      o.args.push_back(QUELM_SU_BINARY);
      o.args.insert(o.args.end(), args.begin(), args.end());
    }
    o.cwd = root.path();
    o.env["QUELM_HOME"] = home.string();
    o.env["QUELM_E2E_CTL"] = ctl.string();
    o.env["QUELM_E2E_BIN"] = bin.string();
    o.unset_env = {"COMSPEC"};
    o.timeout_seconds = 90;
    return testing::run_binary(o);
  }

  /// What the kind's own lister says the archive holds.
  std::string listed() const {
    RunOptions o;
    o.binary = std::string("/usr/bin/") + kind.archiver;
    o.args = kind.list;
    o.args.push_back(archive().string());
    o.timeout_seconds = 60;
    return testing::run_binary(o).output;
  }

  /// The same command once the cause is gone: the program runs and the archive holds it and
  /// data.bin.
  void expect_next_run_goes_through() const {
    fs::remove(ctl / "ran");
    const RunResult next = run();
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.errors, "");
    EXPECT_TRUE(fs::exists(ctl / "ran")) << next.output;
    const std::string names = listed();
    EXPECT_NE(names.find("prog.sh"), std::string::npos) << names;
    EXPECT_NE(names.find("data.bin"), std::string::npos) << names;
  }
};

/// As an ordinary user where the test runs as root (whom no permission stops).
std::vector<std::string> as_user() {
  if (geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

const fs::perms kReadWrite =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

struct Cause {
  const char* what;
  const KindUse& kind;
  std::string data;  ///< data.bin's content
  /// Brings the fault about; false when this machine cannot (the row is skipped).
  std::function<bool(Scene&)> arrange;
  std::function<std::vector<std::string>()> wrapper;
  Fixed headline;        ///< the first line of the message ("Unpacking GAME.zip stopped.")
  std::string said;      ///< in the line on standard error; empty: no such line
  bool after_unpacking;  ///< the program ran and its files stay in the work directory
  std::function<void(Scene&)> undo;
  std::vector<std::string> on_screen = {};  ///< shown besides the headline
};

/// The archive and the work directory on one small drive (the work directory a link into it,
/// so that the archive leaves its name by a rename), the archive packed by QUELM from a tree
/// that holds old.txt, so that the next unpacking keeps it aside; `more` is what the program
/// does next.  False when no tmpfs can be mounted.
bool beside_kept_archive(Scene& s, const std::string& size, const std::string& more) {
  s.mount.emplace(s.store, "size=" + size);
  if (!s.mount->mounted()) return false;
  write_file(s.archive(), s.original);
  fs::remove(s.work);
  fs::create_directory(s.store / "work");
  fs::create_directory_symlink(s.store / "work", s.work);
  write_file(s.ctl / "more.sh", "echo old > old.txt\n");
  const RunResult packed = s.run();
  EXPECT_EQ(packed.errors, "");
  EXPECT_TRUE(fs::exists(s.archive())) << packed.output;
  write_file(s.ctl / "more.sh", more);
  return true;
}

const fs::path kKeptTgz = ".quelm-kept/GAME.TGZ";

std::function<std::vector<std::string>()> none() {
  return [] { return std::vector<std::string>{}; };
}

TEST(E2eFailures, EveryStoppedRunSaysWhyAndTheNextRunGoesThrough) {
  const std::string small = "data\n";
  const std::string big = noise(300000);
  const Fixed unpacking{"Unpacking GAME.zip stopped."};
  const Fixed packing{"Packing GAME.zip stopped."};
  const Fixed measuring{"Measuring GAME.zip stopped."};
  const auto nothing = [](Scene&) {};
  // On a drive of 2,900 KB: 1,000,000 bytes of data.bin in the archive, and about as much in
  // the kept archive.  The program's 200,000 more bytes fit beside the tree and the new archive,
  // but not beside the kept archive as well.
  const std::string kept_data = noise(1000000);
  const Cause causes[] = {
      {"the work directory cannot be written", kZip, small,
       [](Scene& s) {
         fs::permissions(s.work, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
         return true;
       },
       as_user, unpacking, "could not make its own directory", false,
       [](Scene& s) { fs::permissions(s.work, fs::perms::all); }},
      {"the work drive is read-only", kZip, small,
       [](Scene& s) {
         s.mount.emplace(s.work, "size=8m,ro");
         return s.mount->mounted();
       },
       none(), unpacking, ": Read-only file system.", false,
       [](Scene& s) { s.mount->remount("rw"); }},
      {"the disk fills while unpacking", kZip, std::string(4000000, '\0'),
       [](Scene& s) {
         s.settings("USE_ARCHIVE_LISTING_FOR_SIZE=NO\r\n");
         s.mount.emplace(s.work, "size=1m");
         return s.mount->mounted();
       },
       none(), unpacking, "unzip ended with exit code 50.", false,
       [](Scene& s) { s.mount->remount("size=64m"); }},
      {"the disk fills while packing", kZip, small,
       [](Scene& s) {
         s.mount.emplace(s.store, "size=1m");
         if (!s.mount->mounted()) return false;
         write_file(s.archive(), s.original);
         write_file(s.ctl / "more.sh", "head -c 3000000 /dev/urandom > fill.bin\n");
         return true;
       },
       none(), packing, "zip ended with exit code", true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         s.mount->remount("size=64m");
       }},
      // The program removed a file, whose only copy the kept archive holds: it stays, and the
      // message names it as the room to free.
      {"the disk fills while packing beside the kept archive",
       kTgz,
       kept_data,
       [](Scene& s) {
         return beside_kept_archive(s, "2900k",
                                    "rm old.txt\nhead -c 200000 /dev/urandom > fill.bin\n");
       },
       none(),
       Fixed{"Packing GAME.tgz stopped."},
       std::string(texts::failure_state_pack_unpacked.text) + " " +
           std::string(texts::failure_advice_kept_before.text) + kKeptTgz.string() +
           std::string(texts::failure_advice_kept_after.text),
       true,
       [](Scene& s) {
         EXPECT_EQ(fs::file_size(s.work / "fill.bin"), 200000u);
         EXPECT_FALSE(fs::exists(s.archive()));
         // As advised; the drive stays as small.
         EXPECT_TRUE(fs::remove(s.work / kKeptTgz));
         fs::remove(s.ctl / "more.sh");
       },
       {"no archive is under its name", kKeptTgz.string()}},
      // The update takes the kept archive for the temporary one and fails; so does the packing
      // in full after it: no archive is anywhere, and the work directory holds the whole tree.
      {"the disk fills while updating the kept archive",
       kArj,
       kept_data,
       [](Scene& s) {
         return beside_kept_archive(s, "4000k", "head -c 800000 /dev/urandom > fill.bin\n");
       },
       none(),
       Fixed{"Packing GAME.arj stopped."},
       std::string(texts::failure_state_pack_unpacked.text) + " " +
           std::string(texts::failure_advice_pack_archiver.text),
       true,
       [](Scene& s) {
         EXPECT_EQ(fs::file_size(s.work / "fill.bin"), 800000u);
         EXPECT_EQ(read_file(s.work / "old.txt"), "old\n");
         EXPECT_FALSE(fs::exists(s.archive()));
         EXPECT_FALSE(fs::exists(s.work / ".quelm-kept/GAME.ARJ"));
         fs::remove(s.ctl / "more.sh");
         s.mount->remount("size=64m");
       },
       {"no archive is under its name"}},
      {"the archive cannot be read", kZip, small,
       [](Scene& s) {
         fs::permissions(s.archive(), fs::perms::owner_read | fs::perms::owner_write);
         return true;
       },
       as_user, measuring, "The archive could not be read whole:", false,
       [](Scene& s) { fs::permissions(s.archive(), kReadWrite); }},
      {"the archive is damaged", kZip, small,
       [](Scene& s) {
         write_file(s.archive(), "not an archive\n");
         return true;
       },
       none(), measuring, "The archive could not be read whole:", false,
       [](Scene& s) { write_file(s.archive(), s.original); }},
      {"the unpacker leaves out a file and exits 0", kZip, small,
       [](Scene& s) {
         s.stand_in("unzip",
                    "for a; do [ \"$prev\" = -d ] && dir=$a; prev=$a; done\n"
                    "\"$REAL\" \"$@\" || exit\n"
                    "[ -n \"$dir\" ] && rm -f \"$dir/data.bin\"\nexit 0");
         return true;
       },
       none(), unpacking, "is not on disk as the archive lists it: data.bin.", false,
       [](Scene& s) { s.real_archivers(); }},
      {"the unpacker of 7z drops a file and exits 0", k7z, small,
       [](Scene& s) {
         s.stand_in("7z",
                    "\"$REAL\" \"$@\" || exit\n"
                    "for a; do case $a in -o*) rm -f \"${a#-o}/data.bin\";; esac; done\nexit 0");
         return true;
       },
       none(), Fixed{"Unpacking GAME.7z stopped."}, "data.bin", false,
       [](Scene& s) { s.real_archivers(); }},
      {"the packer exits 0 over an archive it damaged", kZip, noise(20000),
       [](Scene& s) {
         s.stand_in("zip",
                    "\"$REAL\" \"$@\" || exit\n"
                    "for a; do case $a in *.new) out=$a;; esac; done\n"
                    "printf 'XXXXXXXX' | dd of=\"$out\" bs=1 seek=5000 conv=notrunc 2>/dev/null\n"
                    "exit 0");
         return true;
       },
       none(), packing, "The new archive could not be read whole:", true,
       [](Scene& s) { s.real_archivers(); }},
      {"tar exits 0 over an archive it cut short", kTgz, noise(20000),
       [](Scene& s) {
         s.stand_in("tar",
                    "case \" $* \" in *\" -czf \"*) ;; *) exec \"$REAL\" \"$@\";; esac\n"
                    "\"$REAL\" \"$@\" || exit\n"
                    "for a; do case $a in *.new) out=$a;; esac; done\n"
                    "head -c 3000 \"$out\" > \"$out.cut\" && mv \"$out.cut\" \"$out\"\nexit 0");
         return true;
       },
       none(), Fixed{"Packing GAME.tgz stopped."}, "The new archive could not be read whole:", true,
       [](Scene& s) { s.real_archivers(); }},
      {"the unpacker is missing", kArj, small, [](Scene& s) { return fs::remove(s.bin / "arj"); },
       none(), texts::arj_missing_2, "arj could not be started.", false,
       [](Scene& s) { s.real_archivers(); }},
      {"the packer is missing", kZip, small,
       [](Scene& s) {
         write_file(s.ctl / "more.sh", "rm \"$QUELM_E2E_BIN/zip\"\n");
         return true;
       },
       none(), texts::zip_missing_2, "zip could not be started.", true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         s.real_archivers();
       }},
      // arj runs without end on such a name: it is never started on the archive.
      {"an ARJ archive holds a name that starts with a dot", kArj, small,
       [](Scene& s) {
         const std::string renamed = arj_renamed(s.original, "data.bin", ".ata.bin");
         EXPECT_NE(renamed, "") << "no entry data.bin in the archive arj made";
         write_file(s.archive(), renamed);
         return true;
       },
       none(), Fixed{"Unpacking GAME.arj stopped."}, ".ata.bin: its name starts with a dot", false,
       [](Scene& s) { write_file(s.archive(), s.original); }},
      // unzip writes such a name without the byte: the reader's look at the archive stops it.
      {"a ZIP archive holds a name with the byte FF", kZip, small,
       [](Scene& s) {
         const fs::path pack = s.root / "ff";
         fs::create_directories(pack);
         write_file(pack / "prog.sh", "echo ran > \"$QUELM_E2E_CTL/ran\"\n");
         write_file(pack / "f\xff", "ff\n");
         fs::remove(s.archive());
         return run_ok("/usr/bin/zip", {"-q", s.archive().string(), "prog.sh", "f\xff"}, pack);
       },
       none(), Fixed{"Unpacking GAME.zip stopped."}, "f\xff: its name holds the byte FF", false,
       [](Scene& s) { write_file(s.archive(), s.original); }},
      {"the unpacker cannot be started", kZip, small,
       [](Scene& s) {
         fs::remove(s.bin / "unzip");
         write_file(s.bin / "unzip", "not a program\n");
         return true;
       },
       none(), unpacking, "unzip could not be started.", false,
       [](Scene& s) { s.real_archivers(); }},
      // QUELM ignores the limit's signal, and so does the unpacker it starts: its write fails.
      {"a file-size limit on the run fails the unpacker", kZip, big, [](Scene&) { return true; },
       [] {
         return std::vector<std::string>{"/usr/bin/prlimit", "--fsize=100000"};
       },
       unpacking, "unzip ended with exit code 50.", false, nothing},
      {"a file-size limit kills the packer", kZip, small,
       [](Scene& s) {
         s.stand_in("zip", "exec prlimit --fsize=100000 \"$REAL\" \"$@\"");
         write_file(s.ctl / "more.sh", "head -c 300000 /dev/urandom > fill.bin\n");
         return true;
       },
       none(), packing, "zip was ended by signal 25 (exit code 153).", true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         s.real_archivers();
       }},
      {"the unpacker is killed", kZip, small,
       [](Scene& s) {
         s.stand_in("unzip",
                    "case \" $* \" in *\" -d \"*) kill -9 $$;; esac\nexec \"$REAL\" \"$@\"");
         return true;
       },
       none(), unpacking, "unzip was ended by signal 9 (exit code 137).", false,
       [](Scene& s) { s.real_archivers(); }},
      {"the packer of 7z is killed", k7z, small,
       [](Scene& s) {
         s.stand_in("7z", "case \" $* \" in *\" a \"*) kill -9 $$;; esac\nexec \"$REAL\" \"$@\"");
         return true;
       },
       none(), Fixed{"Packing GAME.7z stopped."}, "7z was ended by signal 9 (exit code 137).", true,
       [](Scene& s) { s.real_archivers(); }},
      // 7z tests the archive it packed; the archive reader then reads its headers alone.
      {"7z's test of the new archive fails", k7z, small,
       [](Scene& s) {
         s.stand_in("7z", "case \" $* \" in *\" t \"*) exit 2;; esac\nexec \"$REAL\" \"$@\"");
         return true;
       },
       none(), Fixed{"Packing GAME.7z stopped."},
       std::string(texts::failure_test_archive.text) + " ", true,
       [](Scene& s) { s.real_archivers(); }},
      {"a file to pack cannot be read", kZip, small,
       [](Scene& s) {
         write_file(s.work / "secret.txt", "the user's\n");
         fs::permissions(s.work / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
         return true;
       },
       as_user, packing, std::string(texts::failure_unreadable.text) + " secret.txt.", true,
       [](Scene& s) { fs::permissions(s.work / "secret.txt", kReadWrite); }},
      // Entries of the user's under the names of QUELM's own directories stay as they are.
      {"a file of the user's is named .quelm-tmp", kZip, small,
       [](Scene& s) {
         write_file(s.work / ".quelm-tmp", "the user's\n");
         return true;
       },
       none(), unpacking, "keeps for its own:", false,
       [](Scene& s) {
         EXPECT_EQ(read_file(s.work / ".quelm-tmp"), "the user's\n");
         fs::rename(s.work / ".quelm-tmp", s.root / "users-tmp");
       }},
      {"the program leaves a directory named .quelm-tmp", kZip, small,
       [](Scene& s) {
         write_file(s.ctl / "more.sh", "mkdir -p .quelm-tmp && echo mine > .quelm-tmp/mine.txt\n");
         return true;
       },
       none(), packing, "keeps for its own:", true,
       [](Scene& s) {
         EXPECT_EQ(read_file(s.work / ".quelm-tmp/mine.txt"), "mine\n");
         fs::remove(s.ctl / "more.sh");
         fs::rename(s.work / ".quelm-tmp", s.root / "users-tmp");
       }},
      {"a file of the user's is named .quelm-kept", kZip, small,
       [](Scene& s) {
         write_file(s.work / ".quelm-kept", "the user's\n");
         return true;
       },
       none(), unpacking, "keeps for its own:", false,
       [](Scene& s) {
         EXPECT_EQ(read_file(s.work / ".quelm-kept"), "the user's\n");
         fs::rename(s.work / ".quelm-kept", s.root / "users-kept");
       }},
      // What is under the archive's name when packing starts and is no archive of the kind is
      // the user's: tar would pack over it, zip would stop on it on every run.  In any spelling.
      {"the program writes its own file under the archive's name", kTgz, small,
       [](Scene& s) {
         write_file(s.ctl / "more.sh", "echo own > \"$QUELM_E2E_CTL/../store/game.tgz\"\n");
         return true;
       },
       none(), Fixed{"Packing GAME.tgz stopped."}, "/store/game.tgz: Unrecognized archive format.",
       true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         EXPECT_EQ(read_file(s.store / "game.tgz"), "own\n");
         fs::rename(s.store / "game.tgz", s.root / "own.tgz");
       }},
      {"the program writes another kind's archive under the archive's name", kZip, small,
       [](Scene& s) {
         write_file(s.ctl / "more.sh",
                    "tar -czf \"$QUELM_E2E_CTL/own.tgz\" data.bin\n"
                    "cp \"$QUELM_E2E_CTL/own.tgz\" \"$QUELM_E2E_CTL/../store/GAME.zip\"\n");
         return true;
       },
       none(), packing, "GAME.zip: it is an archive of another format.", true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         EXPECT_EQ(read_file(s.archive()), read_file(s.ctl / "own.tgz"));
         fs::rename(s.archive(), s.root / "own.tgz");
       }},
      {"the program makes a directory under the archive's name", k7z, small,
       [](Scene& s) {
         write_file(s.ctl / "more.sh", "mkdir \"$QUELM_E2E_CTL/../store/GAME.7z\"\n");
         return true;
       },
       none(), Fixed{"Packing GAME.7z stopped."}, "GAME.7z: it is not a file.", true,
       [](Scene& s) {
         fs::remove(s.ctl / "more.sh");
         fs::rename(s.archive(), s.root / "own.7z");
       }},
  };

  std::vector<std::string> skipped;
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.what);
    Scene scene(c.kind);
    scene.make_archive(c.data);
    if (!c.arrange(scene)) {
      skipped.push_back(c.what);
      continue;
    }
    const std::string archive_before = read_file(scene.archive());
    const RunResult stopped = scene.run(c.wrapper());
    EXPECT_EQ(stopped.exit_code, 0);
    EXPECT_NE(stopped.output.find(testing::shown(c.headline)), std::string::npos) << stopped.output;
    for (const std::string& words : c.on_screen) {
      EXPECT_NE(stopped.output.find(words), std::string::npos) << words << "\n" << stopped.output;
    }
    if (c.said.empty()) {
      EXPECT_EQ(stopped.errors, "");
    } else {
      // One line of its own among the archivers' words.  A message of its own (an archiver
      // missing) heads the screen in place of the step's headline.
      std::string start = std::string(c.after_unpacking ? "packing" : "unpacking") + " GAME" +
                          c.kind.suffix + " stopped";
      if (c.headline.text.ends_with(" stopped.")) {
        start = c.headline.text.substr(0, c.headline.text.size() - 1);
        start[0] = static_cast<char>(start[0] - 'A' + 'a');
      }
      std::vector<std::string> own;
      std::istringstream lines(stopped.errors);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("quelm-su:", 0) == 0) own.push_back(line);
      }
      ASSERT_EQ(own.size(), 1u) << stopped.errors;
      EXPECT_EQ(own[0].rfind("quelm-su: " + start + ": ", 0), 0u) << own[0];
      EXPECT_NE(own[0].find(c.said), std::string::npos) << own[0];
    }
    if (c.after_unpacking) {
      // The program ran; its files stay in the work directory for the next run to pack.
      EXPECT_TRUE(fs::exists(scene.ctl / "ran"));
      EXPECT_EQ(read_file(scene.work / "data.bin"), c.data);
      EXPECT_TRUE(fs::exists(scene.work / "prog.sh"));
      EXPECT_FALSE(fs::exists(scene.archive().string() + ".new")) << "a temporary archive";
    } else {
      // Nothing ran and nothing moved: the archive is as it was, under its own name.
      EXPECT_FALSE(fs::exists(scene.ctl / "ran"));
      EXPECT_EQ(read_file(scene.archive()), archive_before);
      EXPECT_FALSE(fs::exists(scene.work / "prog.sh"));
    }

    c.undo(scene);
    scene.expect_next_run_goes_through();
  }
  for (const std::string& what : skipped) {
    std::printf("[  NOTE    ] skipped \"%s\": no tmpfs can be mounted here\n", what.c_str());
  }
}

TEST(E2eFailures, TheProgramsFileUnderTheArchivesNameInTheWorkDirectoryIsNeverPackedOver) {
  // The archive lies in the work directory, and the program writes its own file under the
  // archive's name in another spelling: every kind stops before its packer, names the file,
  // and keeps it and every file; once the file is moved away the same command goes through.
  for (const KindUse* kind : {&kArj, &k7z, &kTgz, &kZip}) {
    SCOPED_TRACE(kind->code);
    Scene scene(*kind);
    scene.archive_dir = scene.work;
    scene.make_archive("data\n");
    const std::string own = std::string("game") + kind->suffix;
    write_file(scene.ctl / "more.sh", "echo own > " + own + "\n");
    const RunResult stopped = scene.run();
    EXPECT_TRUE(fs::exists(scene.ctl / "ran"));
    const std::string headline = std::string("Packing GAME") + kind->suffix + " stopped.";
    EXPECT_NE(stopped.output.find(headline), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find(own + ": Unrecognized archive format."), std::string::npos)
        << stopped.output;
    EXPECT_NE(stopped.errors.find(std::string(texts::failure_state_pack_unpacked.text) + " " +
                                  std::string(texts::failure_advice_not_an_archive.text)),
              std::string::npos)
        << stopped.errors;
    EXPECT_EQ(read_file(scene.work / own), "own\n");
    EXPECT_EQ(read_file(scene.work / "data.bin"), "data\n");
    EXPECT_TRUE(fs::exists(scene.work / "prog.sh"));
    EXPECT_FALSE(fs::exists(scene.archive()));

    fs::rename(scene.work / own, scene.root / own);
    fs::remove(scene.ctl / "more.sh");
    scene.expect_next_run_goes_through();
  }
}

// Every file the kept archive holds is still in the work directory and the tree is no longer
// the one it was unpacked as: it goes before the packing in full, which then has its room.
TEST(E2eFailures, AKeptArchiveThatNoPackingCanUseGivesItsRoomToThePackingInFull) {
  Scene scene(kTgz);
  scene.make_archive(noise(1000000));
  if (!beside_kept_archive(scene, "2900k", "head -c 200000 /dev/urandom > fill.bin\n")) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  const RunResult run = scene.run();
  EXPECT_EQ(run.errors, "");
  EXPECT_FALSE(fs::exists(scene.work / kKeptTgz));
  const std::string listed = scene.listed();
  for (const char* name : {"prog.sh", "data.bin", "old.txt", "fill.bin"}) {
    EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
  }
}

TEST(E2eFailures, AProgramThatRemovesAllItHadKeepsTheArchiveAsItFoundItWhereNoEmptyOneCanBe) {
  // zip and arj write no archive of nothing.  The packing stops before them and says so, and the
  // archive this run unpacked stays kept aside, whole; put back as the advice says, the next run
  // has the program again.  An archive that was not QUELM's own is not kept: nothing is left.
  for (const KindUse* kind : {&kArj, &kZip}) {
    SCOPED_TRACE(kind->code);
    Scene scene(*kind);
    scene.make_archive("data\n");
    write_file(scene.ctl / "more.sh", "rm -rf ./*\n");
    const RunResult lost = scene.run();
    EXPECT_TRUE(fs::exists(scene.ctl / "ran"));
    EXPECT_NE(lost.errors.find(std::string(texts::failure_nothing_to_pack.text) + ". " +
                               std::string(texts::failure_state_nothing_left.text) + " " +
                               std::string(texts::failure_advice_nothing_left.text)),
              std::string::npos)
        << lost.errors;
    EXPECT_FALSE(fs::exists(scene.archive()));

    scene.make_archive("data\n");
    fs::remove(scene.ctl / "more.sh");
    EXPECT_EQ(scene.run().errors, "");  // packed by QUELM, with its record
    write_file(scene.ctl / "more.sh", "rm -rf ./*\n");
    const RunResult stopped = scene.run();
    const std::string kept = std::string(".quelm-kept/GAME.") + kind->code;
    const std::string typed = std::string("GAME") + kind->suffix;
    EXPECT_NE(stopped.output.find("Packing " + typed + " stopped."), std::string::npos)
        << stopped.output;
    EXPECT_NE(
        stopped.errors.find(std::string(texts::failure_state_nothing_kept.text) + kept + ". " +
                            std::string(texts::failure_advice_nothing_kept_before.text) + typed +
                            std::string(texts::failure_advice_nothing_kept_after.text)),
        std::string::npos)
        << stopped.errors;
    EXPECT_EQ(stopped.errors.find("exit code"), std::string::npos) << stopped.errors;
    ASSERT_TRUE(fs::exists(scene.work / kept));

    fs::rename(scene.work / kept, scene.archive());
    fs::remove(scene.ctl / "more.sh");
    scene.expect_next_run_goes_through();
  }
}

TEST(E2eFailures, AWorkDirectoryTheProgramReplacedStopsThePackingAndSaysWhereTheFilesAre) {
  // The packer would pack the new directory; the message says that the work directory is not
  // the one the archive was unpacked into (not that it does not exist), and once it is put
  // back the same command goes through.
  Scene scene(kZip);
  scene.make_archive("data\n");
  write_file(scene.ctl / "more.sh", "cd .. && mv work work.away && mkdir work\n");
  const RunResult stopped = scene.run();
  EXPECT_NE(
      stopped.errors.find("packing GAME stopped: " + std::string(texts::work_dir_gone_detail.text)),
      std::string::npos)
      << stopped.errors;
  EXPECT_EQ(stopped.output.find(texts::no_work_dir_2.text), std::string::npos) << stopped.output;
  const fs::path away = scene.root / "work.away";
  EXPECT_EQ(read_file(away / "data.bin"), "data\n");
  EXPECT_TRUE(fs::is_empty(scene.work));

  fs::remove(scene.work);
  fs::rename(away, scene.work);
  fs::remove(scene.ctl / "more.sh");
  scene.expect_next_run_goes_through();
}

TEST(E2eFailures, AnArjArchiveThatArjMadeOfAHardLinkPairUnpacksBothNamesAsOneFile) {
  // arj stores the second name as a link to the first name, which it takes from the directory
  // it runs in: unpacked elsewhere, the second name failed on every run.
  Scene scene(kArj);
  const fs::path pack = scene.root / "pack";
  fs::create_directories(pack / "d");
  write_file(pack / "prog.sh",
             "echo ran > \"$QUELM_E2E_CTL/ran\"\n"
             "[ d/a -ef b ] && cat b > \"$QUELM_E2E_CTL/same\"\n");
  write_file(pack / "d" / "a", "shared\n");
  fs::create_hard_link(pack / "d" / "a", pack / "b");
  ASSERT_TRUE(run_ok("/usr/bin/arj", {"a", "-y", scene.archive().string(), "-r", "*"}, pack));
  // "urw-r--r--": the second name, stored without data of its own.
  ASSERT_NE(scene.listed().find("urw-"), std::string::npos) << scene.listed();

  const RunResult first = scene.run();
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(read_file(scene.ctl / "same"), "shared\n") << first.output;
  // Packing leaves the second name in the work directory; the next run goes through as well.
  fs::remove(scene.ctl / "ran");
  const RunResult next = scene.run();
  EXPECT_EQ(next.errors, "");
  EXPECT_TRUE(fs::exists(scene.ctl / "ran")) << next.output;
  EXPECT_EQ(read_file(scene.work / "b"), "shared\n");
  EXPECT_EQ(read_file(scene.work / "d" / "a"), "shared\n");
}

}  // namespace
}  // namespace quelm
