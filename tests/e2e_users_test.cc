// Real users run QUELM: two of one group share the archives of every kind through quelm-net
// (each run adds a line, and every archive and file stays readable and writable by both), and
// one runs trees it may not read or write everywhere.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "texts/archive.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

/// The program in each archive: adds its first argument as a line; with "wait", notes that it
/// runs and waits (at most a minute) for the go of the directory in the third argument.
constexpr const char* kProgram = R"(echo "$1" >> lines.txt
if [ "$2" = wait ]; then
  : > "$3/started"
  tries=0
  while [ ! -e "$3/go" ] && [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done
  rm -f "$3/started" "$3/go"
fi
)";

struct Kind {
  const char* code;
  const char* suffix;
  const char* pack;    ///< packs play.sh into GAME + suffix
  const char* unpack;  ///< unpacks GAME + suffix into the current directory
};

constexpr Kind kKinds[] = {
    {"ARJ", ".arj", "arj a -y GAME.arj play.sh", "arj x -y GAME.arj"},
    {"7ZP", ".7z", "7z a -y GAME.7z play.sh", "7z x -y GAME.7z"},
    {"TGZ", ".tgz", "tar czf GAME.tgz play.sh", "tar xzf GAME.tgz"},
    {"ZIP", ".zip", "zip -q GAME.zip play.sh", "unzip -o -q GAME.zip"},
};

RunResult shell(const std::string& command, const fs::path& cwd) {
  return testing::run_binary({"/bin/sh", {"-c", command}, cwd});
}

/// `archive` of `kind` unpacked by its archiver alone into the new directory `check`.
void unpack_copy(const fs::path& archive, const Kind& kind, const fs::path& check) {
  fs::remove_all(check);
  fs::create_directories(check);
  fs::copy_file(archive, check / archive.filename());
  EXPECT_EQ(shell(std::string(kind.unpack) + " >/dev/null", check).exit_code, 0) << archive;
}

/// A group and two users in it, made for the test and removed after it.
struct Accounts {
  std::string group = "qg" + std::to_string(getpid());
  std::string a = "qa" + std::to_string(getpid());
  std::string b = "qb" + std::to_string(getpid());
  std::string problem;  ///< why they could not be made
  gid_t gid = 0;

  Accounts() {
    const auto made = shell("groupadd " + group + " && useradd -M -N -g " + group + " -s /bin/sh " +
                                a + " && useradd -M -N -g " + group + " -s /bin/sh " + b,
                            "/");
    if (made.exit_code != 0) problem = made.errors;
    if (const struct group* entry = getgrnam(group.c_str())) gid = entry->gr_gid;
  }
  ~Accounts() { shell("userdel " + a + "; userdel " + b + "; groupdel " + group, "/"); }
};

/// One of the users, who runs quelm-su on work directories below a root of its own, with the
/// settings and the archivers in place; `skip` says why this machine cannot (empty: it can).
struct OwnUser {
  Accounts accounts;
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  const struct passwd* user = nullptr;
  std::string skip;

  OwnUser() {
    if (geteuid() != 0) {
      skip = "it makes users (root)";
      return;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      skip = "setpriv missing";
      return;
    }
    if (!accounts.problem.empty() || accounts.gid == 0) {
      skip = "no users: " + accounts.problem;
      return;
    }
    user = getpwnam(accounts.a.c_str());
    fs::permissions(root.path(), fs::perms::all, fs::perm_options::replace);
    fs::create_directories(home);
    fs::create_directories(bin);
    testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip"});
    write_file(home / "quelm.rc", testing::whole_run_settings(bin.string() + "/", ""));
  }

  /// The work directory `name`, holding the kind's archive of `program` as play.sh, the user's.
  fs::path work_of(const Kind& kind, const std::string& name, const std::string& program) const {
    const fs::path work = root / name;
    fs::create_directories(work);
    write_file(work / "play.sh", program);
    EXPECT_EQ(shell(std::string(kind.pack) + " >/dev/null && rm play.sh", work).exit_code, 0);
    EXPECT_EQ(shell("chown -R " + accounts.a + " " + work.string(), "/").exit_code, 0);
    return work;
  }

  /// quelm-su as the user on `work` with the program's arguments `args`.
  RunResult run(const fs::path& work, const Kind& kind, const std::string& args) const {
    testing::RunOptions o;
    o.binary = "/usr/bin/setpriv";
    o.args = {"--reuid=" + accounts.a,
              "--regid=" + accounts.group,
              "--clear-groups",
              "/bin/sh",
              "-c",
              std::string(QUELM_SU_BINARY) + " C: " + work.string() + " GAME " + kind.code +
                  " PLAY " + args};
    o.cwd = root.path();
    o.env["QUELM_HOME"] = home.string();
    o.env["HOME"] = user->pw_dir;
    o.unset_env = {"COMSPEC"};
    o.timeout_seconds = 120;
    return testing::run_binary(o);
  }
};

TEST(E2eTwoUsers, EveryKindPassesBetweenTwoUsersOfOneGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "two-users test skipped: it makes users, which needs root";
  for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/groupadd", "/usr/bin/setpriv"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "two-users test skipped: " << tool << " missing";
  }
  Accounts accounts;
  if (!accounts.problem.empty() || accounts.gid == 0) {
    GTEST_SKIP() << "two-users test skipped: the users cannot be made: " << accounts.problem;
  }
  testing::TempDir root;
  fs::permissions(root.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path home = root / "home";
  const fs::path bin = root / "bin";
  const fs::path ctl = root / "ctl";
  fs::create_directories(bin);
  fs::create_directories(ctl);
  fs::permissions(ctl, fs::perms::all);
  testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip"});
  const auto shared_dir = [&](const fs::path& dir) {
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir.c_str(), 0, accounts.gid), 0);
    ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
  };
  shared_dir(home);
  write_file(home / "quelm.rc", testing::whole_run_settings(bin.string() + "/", "",
                                                            "[USERS PER PROGRAM AT ONCE]\r\n"
                                                            "PLAY=4\r\n"));
  const auto as_user = [&](const std::string& user, const std::string& command,
                           const fs::path& cwd) {
    testing::RunOptions o;
    o.binary = "/usr/bin/setpriv";
    o.args = {
        "--reuid=" + user,      "--regid=" + accounts.group, "--clear-groups", "/bin/sh", "-c",
        "umask 002; " + command};
    o.cwd = cwd;
    o.env["QUELM_HOME"] = home.string();
    o.unset_env = {"COMSPEC"};
    o.timeout_seconds = 120;
    return testing::run_binary(o);
  };

  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.code);
    const fs::path work = root / (std::string("work-") + kind.code);
    shared_dir(work);
    // The archive's mode is not what a new one would get: every packing keeps it, the first
    // one too, which has no archive kept aside to take it from.
    const fs::path archive = work / (std::string("GAME") + kind.suffix);
    ASSERT_EQ(as_user(accounts.a,
                      "cat > play.sh <<'EOF'\n" + std::string(kProgram) + "EOF\n" + kind.pack +
                          " >/dev/null && rm play.sh && chmod 660 " + archive.string(),
                      work)
                  .exit_code,
              0);
    const auto expect_mode_kept = [&] {
      struct stat st {};
      ASSERT_EQ(stat(archive.c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, accounts.gid);
      EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << st.st_mode;
    };
    const std::string run =
        std::string(QUELM_NET_BINARY) + " C: " + work.string() + " GAME " + kind.code + " PLAY ";
    EXPECT_EQ(as_user(accounts.a, run + "A", root.path()).exit_code, 0);
    expect_mode_kept();

    // B's run waits inside its program while A looks at the markers.
    auto second = std::async(std::launch::async, [&] {
      return as_user(accounts.b, run + "B wait " + ctl.string(), root.path());
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ctl / "started") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(ctl / "started"));
    const auto status = as_user(accounts.a, std::string(QUELM_NET_BINARY) + " --status", "/");
    EXPECT_EQ(std::count(status.output.begin(), status.output.end(), '\n'), 2) << status.output;
    for (const char* word : {" running ", accounts.b.c_str()}) {
      EXPECT_NE(status.output.find(word), std::string::npos) << status.output;
    }
    EXPECT_EQ(status.output.find("stale"), std::string::npos) << status.output;
    const auto cleared = as_user(accounts.a, std::string(QUELM_NET_BINARY) + " --clear-stale", "/");
    EXPECT_EQ(cleared.output, "");
    write_file(ctl / "go", "");
    EXPECT_EQ(second.get().exit_code, 0);

    EXPECT_EQ(as_user(accounts.a, run + "A", root.path()).exit_code, 0);
    expect_mode_kept();

    struct stat st {};
    for (const auto& e : fs::recursive_directory_iterator(work)) {
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, accounts.gid) << e.path();
      EXPECT_EQ(st.st_mode & 0060, 0060u) << e.path() << " " << std::oct << st.st_mode;
    }
    const fs::path check = root / "check";
    unpack_copy(archive, kind, check);
    EXPECT_EQ(read_file(check / "lines.txt"), "A\nB\nA\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"quelm.rc"});
  }
}

// A file or directory that the user of the run may not read would stop the packer on every
// run with only its exit code to tell, or (a directory, for zip and 7z) go in empty.  The run
// names it and packs nothing; once the user may read it, the next run packs everything, the
// program's changes of both runs too.
TEST(E2eTwoUsers, AnEntryTheUserMayNotReadStopsThePackingByName) {
  const OwnUser own;
  if (!own.skip.empty()) GTEST_SKIP() << "unreadable-entry test skipped: " << own.skip;
  // The program adds its first argument to data.txt; with "lock" it also makes the entry named
  // by the second, and takes every right to it away.
  const std::string program =
      "echo \"$1\" >> data.txt\n"
      "if [ \"$2\" = lock ]; then mkdir -p sub && echo in > sub/in.txt && echo x > locked.txt && "
      "chmod 000 \"$3\"; fi\n";
  for (const Kind& kind : kKinds) {
    for (const std::string entry : {"locked.txt", "sub"}) {
      SCOPED_TRACE(kind.code + (" " + entry));
      const fs::path work =
          own.work_of(kind, std::string("work-") + kind.code + "-" + entry, program);
      const auto run = [&](const std::string& args) { return own.run(work, kind, args); };
      const RunResult stopped = run("first lock " + entry);
      EXPECT_NE(stopped.errors.find("An entry of the work directory cannot be read by the user "
                                    "who runs QUELM: " +
                                    entry + ". Nothing was packed"),
                std::string::npos)
          << stopped.errors;
      EXPECT_EQ(read_file(work / "data.txt"), "first\n");
      fs::permissions(work / entry, fs::perms::owner_all);
      EXPECT_EQ(run("second").exit_code, 0);
      const fs::path check = own.root / "check";
      unpack_copy(work / (std::string("GAME") + kind.suffix), kind, check);
      EXPECT_EQ(read_file(check / "data.txt"), "first\nsecond\n");
      EXPECT_EQ(read_file(check / "locked.txt"), "x\n");
      EXPECT_EQ(read_file(check / "sub/in.txt"), "in\n");
    }
  }
}

// Read-only directories, as a module cache has them, nested and at the top, run by their
// owner with every kind: the first run makes them and packs, the second changes nothing, the
// third changes a file in one the way a program must (write permission given and taken away).
// Every run goes through, the kinds that move their files leave none behind, QUELM leaves no
// directory of its own, and the archive holds the tree whole with its modes.
TEST(E2eTwoUsers, ReadOnlyDirectoriesPassThroughEveryRunOfTheirOwner) {
  const OwnUser own;
  if (!own.skip.empty()) GTEST_SKIP() << "read-only-directories test skipped: " << own.skip;
  const std::string program =
      "echo \"$1\" >> runs.txt\n"
      "if [ \"$1\" = make ]; then mkdir -p ro/in a/b && echo one > ro/in/f.txt && "
      "echo two > ro/g.txt && echo three > a/b/h.txt && echo tab > \"ro/in/t$(printf '\\t')b\" && "
      "chmod 555 ro/in ro a/b; fi\n"
      "if [ \"$1\" = change ]; then chmod u+w ro/in && echo changed > ro/in/f.txt && "
      "chmod 555 ro/in; fi\n";
  constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.code);
    const std::string code = kind.code;
    const bool moves = code == "ZIP" || code == "7ZP";
    const fs::path work = own.work_of(kind, std::string("work-") + kind.code, program);
    const std::string archive = std::string("GAME") + kind.suffix;
    for (const std::string step : {"make", "same", "change"}) {
      SCOPED_TRACE(step);
      const RunResult run = own.run(work, kind, step);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.errors, "");
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        if (name != archive && name != ".quelm-kept") left.push_back(name);
      }
      std::sort(left.begin(), left.end());
      const std::vector<std::string> stays =
          moves ? std::vector<std::string>{}
                : std::vector<std::string>{"a", "play.sh", "ro", "runs.txt"};
      EXPECT_EQ(left, stays);
    }
    const fs::path check = own.root / (std::string("check-") + kind.code);
    unpack_copy(work / archive, kind, check);
    EXPECT_EQ(read_file(check / "runs.txt"), "make\nsame\nchange\n");
    EXPECT_EQ(read_file(check / "ro/in/f.txt"), "changed\n");
    EXPECT_EQ(read_file(check / "ro/g.txt"), "two\n");
    // The runs got the name back in the read-only directory; this check's own unzip leaves
    // the tab out.
    EXPECT_EQ(read_file(check / (code == "ZIP" ? "ro/in/tb" : "ro/in/t\tb")), "tab\n");
    EXPECT_EQ(read_file(check / "a/b/h.txt"), "three\n");
    // 7z and arj keep a directory's mode but do not give it back when they unpack.
    if (code == "ZIP" || code == "TGZ") {
      for (const char* dir : {"ro", "ro/in", "a/b"}) {
        EXPECT_EQ(fs::status(check / dir).permissions(), kReadOnly) << dir;
      }
    }
  }
}

// A directory's sticky and set-group-ID bits come back to a user other than root from the
// archive alone (tar leaves them out unless told to keep every mode), with every kind that
// keeps them.
TEST(E2eTwoUsers, DirectoryModeBitsComeBackToTheirOwnerFromTheArchiveAlone) {
  const OwnUser own;
  if (!own.skip.empty()) GTEST_SKIP() << "directory-bits test skipped: " << own.skip;
  const std::string program =
      "if [ \"$1\" = make ]; then mkdir st sg && echo x > st/f && echo y > sg/f && "
      "chmod 1777 st && chmod 2775 sg; fi\n"
      "stat -c '%a %n' st sg > \"$2\"\n";
  for (const Kind& kind : kKinds) {
    if (std::string(kind.code) == "ARJ") continue;  // ARJ keeps no directories
    SCOPED_TRACE(kind.code);
    const fs::path first = own.work_of(kind, std::string("first-") + kind.code, program);
    const fs::path seen = own.root / (std::string("seen-") + kind.code);
    ASSERT_EQ(own.run(first, kind, "make " + seen.string()).errors, "");
    const fs::path second = own.work_of(kind, std::string("second-") + kind.code, "");
    const std::string archive = std::string("GAME") + kind.suffix;
    fs::remove(second / archive);
    fs::rename(first / archive, second / archive);
    fs::remove(seen);
    ASSERT_EQ(own.run(second, kind, "look " + seen.string()).errors, "");
    EXPECT_EQ(read_file(seen), "1777 st\n2775 sg\n");
  }
}

// A program that takes the write permission of its own work directory away leaves QUELM no
// room for its directory: the message says to make the work directory writable, not to give
// the drive room by deleting the archive kept aside, and once it is writable the run goes on.
TEST(E2eTwoUsers, AWorkDirectoryMadeReadOnlyIsNamedAsNotWritable) {
  const OwnUser own;
  if (!own.skip.empty()) GTEST_SKIP() << "read-only work directory test skipped: " << own.skip;
  const Kind& kind = kKinds[3];  // ZIP
  const fs::path work =
      own.work_of(kind, "work", "[ \"$1\" = lock ] && chmod 555 .\necho \"$1\" >> runs.txt\n");
  ASSERT_EQ(own.run(work, kind, "first").errors, "");
  const RunResult stopped = own.run(work, kind, "lock");
  EXPECT_NE(stopped.errors.find(texts::failure_advice_storage.text), std::string::npos)
      << stopped.errors;
  EXPECT_EQ(stopped.errors.find(texts::failure_advice_kept_before.text), std::string::npos)
      << stopped.errors;
  fs::permissions(work, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(own.run(work, kind, "again").errors, "");
  const fs::path check = own.root / "check";
  unpack_copy(work / "GAME.zip", kind, check);
  EXPECT_EQ(read_file(check / "runs.txt"), "first\nlock\nagain\n");
}

}  // namespace
}  // namespace quelm
