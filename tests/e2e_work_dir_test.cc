// Work directories on whole runs of the real binaries: a relative name (from the parent, and
// "..") is unpacked, run and packed as an absolute one is; the system's directories, the
// kernel's file systems and bind mounts of /tmp and of the home directory are refused before
// anything is listed.  The refused runs name no archive that exists and no program, so that
// even a guard that let one through would pack nothing there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/shown_text.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/settings.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

struct WorkScene {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path bin = dir / "bin";
  fs::path store = dir / "store";
  fs::path parent = dir / "parent";
  fs::path work = parent / "w";
  fs::path ran = dir / "ran.txt";

  WorkScene() {
    for (const fs::path& p : {home, bin, store, work, dir / "pack"}) fs::create_directories(p);
    testing::link_archivers(bin, {"zip", "unzip"});
    testing::write_file(home / std::string(texts::settings_file_name.text),
                        testing::whole_run_settings(bin.string() + "/", ""));
  }

  /// store/GAME.zip holding prog.sh, which notes that it ran.
  void make_archive() const {
    testing::write_file(dir / "pack" / "prog.sh", "echo ran > \"$QUELM_E2E_RAN\"\n");
    RunOptions zip;
    zip.binary = "/usr/bin/zip";
    zip.args = {"-q", (store / "GAME.zip").string(), "prog.sh"};
    zip.cwd = dir / "pack";
    ASSERT_EQ(testing::run_binary(zip).exit_code, 0);
  }

  RunOptions options(const std::string& work_dir, const fs::path& cwd) const {
    RunOptions o;
    o.binary = QUELM_SU_BINARY;
    o.args = {"C:", work_dir, (store / "GAME").string(), "ZIP", "PROG"};
    o.cwd = cwd;
    o.env["QUELM_HOME"] = home.string();
    o.env["QUELM_E2E_RAN"] = ran.string();
    o.timeout_seconds = 60;
    return o;
  }
};

/// The names in the directory; empty when it is not there.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Given relative to where the run starts, the work directory is found again by what it is at
// every return: the program runs, the archive is packed back with the program in it, and the
// work directory keeps only what an absolute name leaves (no kept archive, no files).
TEST(E2eWorkDir, ARelativeWorkDirectoryUnpacksRunsAndPacks) {
  struct Case {
    const char* work_dir;
    const char* cwd;  // relative to the scene's parent directory
  } cases[] = {{"w", "."}, {"..", "w/inner"}, {"W", "."}};
  WorkScene reference;
  reference.make_archive();
  ASSERT_EQ(testing::run_binary(reference.options(reference.work.string(), reference.dir.path()))
                .exit_code,
            0);
  const std::vector<std::string> kept = names_in(reference.work / texts::kept_dir_name.text);
  for (const Case& c : cases) {
    WorkScene scene;
    scene.make_archive();
    fs::create_directories(scene.parent / c.cwd);
    const RunResult result = testing::run_binary(scene.options(c.work_dir, scene.parent / c.cwd));
    EXPECT_EQ(result.exit_code, 0) << c.work_dir;
    EXPECT_EQ(result.errors, "") << c.work_dir;
    EXPECT_TRUE(fs::exists(scene.ran)) << c.work_dir;
    ASSERT_TRUE(fs::exists(scene.store / "GAME.zip")) << c.work_dir;
    EXPECT_FALSE(fs::exists(scene.work / "prog.sh")) << c.work_dir << ": packed and removed";
    EXPECT_EQ(names_in(scene.work / texts::kept_dir_name.text), kept) << c.work_dir;

    // The archive holds the program: a second run unpacks and runs it again (from inside the
    // work directory, the directory it starts in was packed and removed with the rest).
    fs::remove(scene.ran);
    fs::create_directories(scene.parent / c.cwd);
    EXPECT_EQ(testing::run_binary(scene.options(c.work_dir, scene.parent / c.cwd)).exit_code, 0);
    EXPECT_TRUE(fs::exists(scene.ran)) << c.work_dir;
  }
}

/// The run refused the work directory with the message `line` and made nothing there.
void expect_refused(const RunResult& result, Fixed line, const fs::path& work,
                    const std::string& what) {
  EXPECT_EQ(result.exit_code, 0) << what;
  EXPECT_NE(result.output.find(testing::shown(line)), std::string::npos) << what;
  for (Fixed made : {texts::transaction_dir_name, texts::kept_dir_name}) {
    EXPECT_FALSE(fs::exists(work / std::string(made.text))) << what;
  }
}

TEST(E2eWorkDir, SystemDirectoriesAndTheKernelsFileSystemsAreRefused) {
  WorkScene scene;
  for (const char* dir : {"/etc", "/proc", "/sys", "/dev", "/usr/../etc/", "/proc/self"}) {
    if (!fs::is_directory(dir)) continue;
    const RunResult result = testing::run_binary(scene.options(dir, scene.dir.path()));
    expect_refused(result, texts::system_work_dir_2, dir, dir);
  }
}

/// True when this process may make a mount namespace of its own and mount in it.
bool can_bind_mount() {
  if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) return false;
  RunOptions probe;
  probe.binary = "/usr/bin/unshare";
  probe.args = {"-m", "--propagation", "private", "/bin/true"};
  probe.timeout_seconds = 10;
  return testing::run_binary(probe).exit_code == 0;
}

// Bound elsewhere, /tmp and the home directory are the same directories: the run knows them by
// device and inode, not by their names.  Each run has a mount namespace of its own.
TEST(E2eWorkDir, BindMountsOfTmpAndOfTheHomeAreRefused) {
  if (!can_bind_mount()) GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  WorkScene scene;
  struct Case {
    const char* what;
    fs::path source;
  } cases[] = {{"/tmp bound", "/tmp"},
               {"the home bound", scene.home},
               {"the home's parent bound", scene.dir.path()}};
  for (const Case& c : cases) {
    const fs::path mount_point = scene.parent / "bound";
    fs::create_directories(mount_point);
    RunOptions o = scene.options(mount_point.string(), scene.dir.path());
    std::vector<std::string> args = {"-m",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                     "sh",
                                     c.source.string(),
                                     mount_point.string(),
                                     o.binary};
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.binary = "/usr/bin/unshare";
    o.args = args;
    const RunResult result = testing::run_binary(o);
    expect_refused(result, texts::reserved_work_dir_2, c.source, c.what);
    EXPECT_TRUE(fs::is_empty(mount_point)) << c.what << ": the mount stayed in its namespace";
  }
}

}  // namespace
}  // namespace quelm
