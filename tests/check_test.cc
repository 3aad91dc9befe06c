// The check without a run on a fake host: the network edition's slots and locks are judged as
// the run would judge them, and looking creates and removes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host_tree.h"
#include "startup/startup.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(CheckWithoutRunTest, SlotsAndLocksAreJudgedWithoutTakingAny) {
  struct Case {
    std::vector<std::string> in_home;  // marker and lock files there before the check
    const char* line;                  // the slots or locks line expected
  } cases[] = {
      {{}, "ok   slots in-use 000, user u00 of 1 free\nok   locks none held\n"},
      {{"GAME.000"}, "ok   slots in-use 001, user u00 of 1 free\n"},
      {{"GAME.000", "GAME.001"}, "FAIL slots Two runs already hold this archive."},
      {{"PROG.u00"}, "FAIL slots PROG is already in use by as many users as its limit allows."},
      {{"GAME.unp"}, "FAIL locks Some other run is unpacking this archive now."},
      {{"GAME.rep"}, "FAIL locks "},
  };
  for (const Case& c : cases) {
    testing::HostTree tree({"home/", "work/", "work/prog.sh"});
    for (const std::string& name : c.in_home) tree.add("home/" + name);
    const std::set<std::string> before = names_in(tree / "home");
    testing::FakeHost fake;
    fake.environment.variables["PATH"] = "/usr/bin:/bin";
    fake.environment.variables["QUELM_HOME"] = (tree / "home").string();
    fake.environment.args = {
        "/usr/bin/quelm-net", "--check", "C:", (tree / "work").string(), "Game", "NONE", "prog"};
    const int code = run_quelm(fake.host(), kNetworkEdition);
    const std::string& out = fake.terminal.written;
    const bool passes = std::string(c.line).starts_with("ok");
    EXPECT_EQ(code, passes ? 0 : 1) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(names_in(tree / "home"), before) << out;
    EXPECT_TRUE(fake.terminal.frames.empty()) << "a screen was shown";
    EXPECT_TRUE(fake.run_log.lines.empty()) << "a check is no run";
  }
}

}  // namespace
}  // namespace quelm
