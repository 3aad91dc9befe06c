// The check without a run, with the real binaries and archivers: a good set-up gives only ok
// lines and exit code 0 and leaves every file and directory as it was; each thing a run would
// stop at gives its FAIL line and a code other than 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/arj_bytes.h"
#include "support/e2e.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

/// Every entry below `root` with what a change would show: its type, size, time and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    std::string seen = std::to_string(static_cast<int>(status.type())) + " " +
                       std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    if (fs::is_regular_file(status)) seen += " " + testing::read_file(entry.path());
    entries[fs::relative(entry.path(), root).string()] = seen;
  }
  return entries;
}

struct E2eCheck : ::testing::Test {
  TempDir tmp;
  fs::path tree = tmp / "tree";  // everything a run works in
  fs::path home = tree / "home";
  fs::path archivers = tree / "archivers";
  fs::path work = tree / "work";
  fs::path scratch = tmp / "scratch";  // the host's temporary directory for the check

  void SetUp() override {
    for (const fs::path& dir : {home, archivers, work, scratch, tmp / "src"}) {
      fs::create_directories(dir);
    }
    testing::link_archivers(archivers, {"zip", "unzip"});
    testing::write_file(home / "quelm.rc",
                        testing::whole_run_settings(archivers.string() + "/", ""));
    testing::write_file(tmp / "src" / "PLAY.sh", "echo played\n");
    testing::write_file(tmp / "src" / "DATA.TXT", std::string(100'000, 'x'));
    RunOptions zip;
    zip.binary = "/usr/bin/zip";
    zip.args = {"-q", (tmp / "GAME.zip").string(), "PLAY.sh", "DATA.TXT"};
    zip.cwd = tmp / "src";
    ASSERT_EQ(testing::run_binary(zip).exit_code, 0);
    fs::copy_file(tmp / "GAME.zip", work / "GAME.zip");
  }

  RunResult check(const std::string& binary, const std::vector<std::string>& args) {
    RunOptions options;
    options.binary = binary;
    options.args = {"--check"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env["QUELM_HOME"] = home.string();
    options.env["TMPDIR"] = scratch.string();
    options.cwd = tmp.path();
    options.timeout_seconds = 60;
    return testing::run_binary(options);
  }
};

TEST_F(E2eCheck, AGoodSetUpIsAllOkAndLeavesEveryFileAsItWas) {
  for (const char* binary : {QUELM_NET_BINARY, QUELM_SU_BINARY}) {
    const auto before = snapshot(tree);
    const RunResult result = check(binary, {"C:", work.string(), "GAME", "ZIP", "PLAY"});
    EXPECT_EQ(result.exit_code, 0) << binary << "\n" << result.output << result.errors;
    EXPECT_EQ(snapshot(tree), before) << binary;
    EXPECT_TRUE(fs::is_empty(scratch)) << binary;

    std::vector<std::string> subjects;
    for (size_t at = 0; at < result.output.size();) {
      const size_t end = result.output.find('\n', at);
      const std::string line = result.output.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("ok   ")) << line;
      subjects.push_back(line.substr(5, line.find(' ', 5) - 5));
      at = end == std::string::npos ? end : end + 1;
    }
    const bool network = std::string(binary) == QUELM_NET_BINARY;
    std::vector<std::string> expected{"shell", "home", "settings", "arguments", "workdir"};
    if (network) expected.insert(expected.end(), {"slots", "locks"});
    expected.insert(expected.end(), {"unpacker", "archive", "space", "program", "packer"});
    EXPECT_EQ(subjects, expected) << result.output;
    EXPECT_NE(result.output.find("ok   archive GAME.zip (ZIP, 2 entries, "), std::string::npos)
        << result.output;
    // Read from the archive: 100,012 bytes in 2 files, two thirds of 4096 bytes for each.
    EXPECT_NE(result.output.find("ok   space 105,473 bytes needed, "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ok   program PLAY.sh in the archive\n"), std::string::npos);
    EXPECT_EQ(result.output.find("\x1b"), std::string::npos) << "a screen was drawn";
  }
}

TEST_F(E2eCheck, WhatARunWouldStopAtGivesItsFailLine) {
  fs::create_directories(tmp / "empty");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* fail;  // the start of the FAIL line
  } cases[] = {
      {"the archive's unpacker missing",
       {"C:", work.string(), "GAME", "ZIP", "PLAY"},
       "FAIL unpacker "},
      {"no archive and no program", {"C:", work.string(), "OTHER", "ZIP", "PLAY"}, "FAIL archive "},
      {"no program of that name in the archive",
       {"C:", work.string(), "GAME", "ZIP", "GONE"},
       "FAIL program "},
      {"a missing work directory",
       {"C:", (tmp / "nowhere").string(), "GAME", "ZIP", "PLAY"},
       "FAIL arguments "},
      {"an argument missing", {"C:", work.string(), "GAME", "ZIP"}, "FAIL arguments "},
  };
  for (const Case& c : cases) {
    const bool without_unzip = std::string(c.what).find("unpacker") != std::string::npos;
    if (without_unzip) fs::remove(archivers / "unzip");
    const auto before = snapshot(tree);
    const RunResult result = check(QUELM_SU_BINARY, c.args);
    EXPECT_NE(result.exit_code, 0) << c.what;
    EXPECT_NE(result.output.find("\n" + std::string(c.fail)), std::string::npos) << c.what << "\n"
                                                                                 << result.output;
    EXPECT_EQ(snapshot(tree), before) << c.what;
    if (without_unzip) testing::link_archivers(archivers, {"unzip"});
  }
}

// A run takes a settings file it cannot read for none, and says nothing: the check says it.
TEST_F(E2eCheck, ASettingsFileTheUserCannotReadGivesTheSettingsFailLine) {
  RunOptions options;
  options.binary = QUELM_SU_BINARY;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "as root this needs setpriv";
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(chown(tmp.path().c_str(), 65534, 65534), 0);
    options.binary = "/usr/bin/setpriv";
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", QUELM_SU_BINARY};
  }
  fs::permissions(home / "quelm.rc", fs::perms::none);
  options.args.insert(options.args.end(), {"--check", "C:", work.string(), "GAME", "ZIP", "PLAY"});
  options.env["QUELM_HOME"] = home.string();
  options.env["TMPDIR"] = scratch.string();
  options.cwd = tmp.path();
  options.timeout_seconds = 60;
  const RunResult result = testing::run_binary(options);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("FAIL settings " + (home / "quelm.rc").string() +
                               " cannot be read by this user"),
            std::string::npos)
      << result.output << result.errors;
}

// An editor's byte-order mark makes the run pass the first section by: the check names it.
TEST_F(E2eCheck, ASettingsFileWithAByteOrderMarkGivesTheSettingsFailLine) {
  testing::write_file(home / "quelm.rc",
                      "\xef\xbb\xbf" + testing::whole_run_settings(archivers.string() + "/", ""));
  const RunResult result = check(QUELM_SU_BINARY, {"C:", work.string(), "GAME", "ZIP", "PLAY"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("FAIL settings " + (home / "quelm.rc").string() +
                               " starts with a byte-order mark"),
            std::string::npos)
      << result.output;
}

TEST_F(E2eCheck, AnArchiveTheUnpackingWouldRefuseFailsTheArchiveLine) {
  // arj runs without end on a name that starts with a dot at the top of the archive: the run
  // refuses such an archive before arj starts, and so does the check.
  testing::link_archivers(archivers, {"arj"});
  fs::remove(work / "GAME.zip");
  RunOptions pack;
  pack.binary = "/usr/bin/arj";
  pack.args = {"a", "-y", (work / "GAME.arj").string(), "PLAY.sh", "DATA.TXT"};
  pack.cwd = tmp / "src";
  ASSERT_EQ(testing::run_binary(pack).exit_code, 0);
  const std::string renamed =
      testing::arj_renamed(testing::read_file(work / "GAME.arj"), "DATA.TXT", ".ATA.TXT");
  ASSERT_NE(renamed, "");
  testing::write_file(work / "GAME.arj", renamed);
  const RunResult result = check(QUELM_SU_BINARY, {"C:", work.string(), "GAME", "ARJ", "PLAY"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("\nFAIL archive GAME.arj (.ATA.TXT cannot be unpacked: "),
            std::string::npos)
      << result.output;
}

TEST_F(E2eCheck, AFailedSpaceListingGivesItsReasonOnTheSpaceLine) {
  // An ARJ archive with its owners' names is one the reader leaves to arj, which lists it for
  // the space check: here it fails there (its output going to the space listing's file), and
  // lists it well for the archive's line.
  testing::link_archivers(archivers, {"arj"});
  fs::remove(work / "GAME.zip");
  RunOptions pack;
  pack.binary = "/usr/bin/arj";
  pack.args = {"a", "-y", "-2o", (work / "GAME.arj").string(), "PLAY.sh", "DATA.TXT"};
  pack.cwd = tmp / "src";
  ASSERT_EQ(testing::run_binary(pack).exit_code, 0);
  fs::remove(archivers / "arj");
  testing::write_file(archivers / "arj",
                      "#!/bin/sh\ncase $(readlink /proc/$$/fd/1) in *.lst) exit 9;; esac\n"
                      "exec /usr/bin/arj \"$@\"\n");
  fs::permissions(archivers / "arj", fs::perms::all);
  const RunResult result = check(QUELM_SU_BINARY, {"C:", work.string(), "GAME", "ARJ", "PLAY"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("\nFAIL space The archive could not be listed to measure it: " +
                               (archivers / "arj").string() + " ended with exit code 9.\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\nok   program PLAY.sh in the archive\n"), std::string::npos)
      << result.output;
}

TEST_F(E2eCheck, TooLittleRoomOnTheWorkDriveGivesTheSpaceFailLine) {
  // The work directory on a tmpfs of 64 KiB, in a mount namespace of the check's own: the
  // archive fits, its 100,000 bytes unpacked do not.
  RunOptions probe;
  probe.binary = "/usr/bin/unshare";
  probe.args = {"-m", "sh", "-c", "mount -t tmpfs tmpfs /mnt"};
  probe.timeout_seconds = 30;
  if (testing::run_binary(probe).exit_code != 0) {
    GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  }
  RunOptions options;
  options.binary = "/usr/bin/unshare";
  options.args = {"-m",
                  "sh",
                  "-c",
                  "mount -t tmpfs -o size=64k tmpfs \"$1\" && cp \"$2\" \"$1\"/ && shift 2 && "
                  "exec \"$@\"",
                  "sh",
                  work.string(),
                  (tmp / "GAME.zip").string(),
                  QUELM_SU_BINARY,
                  "--check",
                  "C:",
                  work.string(),
                  "GAME",
                  "ZIP",
                  "PLAY"};
  options.env["QUELM_HOME"] = home.string();
  options.env["TMPDIR"] = scratch.string();
  options.timeout_seconds = 60;
  const RunResult result = testing::run_binary(options);
  EXPECT_EQ(result.exit_code, 1) << result.output << result.errors;
  EXPECT_NE(result.output.find("\nFAIL space "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("ok   program PLAY.sh"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace quelm
