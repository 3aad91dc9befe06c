// The run log on a fake host: whole runs write one start line and one end line that says how
// the run ended, and nothing when the settings turn the log off or no run began.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host_tree.h"
#include "startup/startup.h"
#include "support/fake_host.h"
#include "texts/settings.h"

namespace quelm {
namespace {

struct RunLogTest : ::testing::Test {
  testing::HostTree tree{"home/", "work/", "ran/", "ran/prog.sh", "my games/", "my games/prog.sh"};
  testing::FakeHost fake;

  void settings(const std::string& archive_lines) {
    testing::write_file(tree / "home" / std::string(texts::settings_file_name.text),
                        "[SCREEN]\nOPENING_TIME=0\nCLOSING_TIME=0\n\n[ARCHIVE]\n" + archive_lines);
  }

  /// The lines a run of the edition with `args` (after argument 0) wrote to the log.
  std::vector<std::string> run(const std::vector<std::string>& args,
                               const Edition& edition = kNetworkEdition) {
    fake.environment.variables["PATH"] = "/usr/bin:/bin";
    fake.environment.variables["QUELM_HOME"] = (tree / "home").string();
    fake.environment.args = {edition.network ? "/usr/bin/quelm-net" : "/usr/bin/quelm-su"};
    fake.environment.args.insert(fake.environment.args.end(), args.begin(), args.end());
    run_quelm(fake.host(), edition);
    return fake.run_log.lines;
  }
};

TEST_F(RunLogTest, EachRunWritesAStartAndAnEndThatSaysHowItEnded) {
  settings("");
  const std::string ran = (tree / "ran").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signal;
    const char* end;  // a pattern the end line must match
  } cases[] = {
      {"normal",
       {"C:", ran, "Game", "NONE", "prog"},
       0,
       " slot=000 user_slot=u00 ended=normal unpack_ms=\\d+ program_ms=\\d+ pack_ms=\\d+$"},
      {"message",
       {"C:", ran + "/gone", "Game", "ZIP", "prog"},
       0,
       " slot=- user_slot=- ended=message message=7 key=NO_WDIR$"},
      {"signal on the opening screen",
       {"C:", ran, "Game", "ZIP", "prog"},
       15,
       " ended=signal signal=15$"},
  };
  for (const Case& c : cases) {
    fake.run_log.lines.clear();
    fake.end_requests.number = c.signal;
    const std::vector<std::string> lines = run(c.args);
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], "start user=alice host=here work=" + c.args[1] +
                            " archive=Game kind=" + (c.args[3] == "ZIP" ? "ZIP" : "-") +
                            " operations=" + c.args[3] + " program=prog")
        << c.what;
    EXPECT_TRUE(lines[1].starts_with("end user=alice host=here work=")) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(c.end))) << c.what << ": " << lines[1];
  }
}

TEST_F(RunLogTest, TheEndNamesTheDirectoryEnteredAndQuotesWhatHoldsBlanks) {
  settings("");
  const std::vector<std::string> lines =
      run({"C:", (tree / "my games").string(), "Game", "NONE", "prog"}, kSingleUserEdition);
  ASSERT_EQ(lines.size(), 2u);
  const std::string entered = std::filesystem::canonical(tree / "my games").string();
  EXPECT_NE(lines[0].find(" work=\"" + (tree / "my games").string() + "\" "), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" work=\"" + entered + "\" "), std::string::npos) << lines[1];
  // The single-user edition takes no slots.
  EXPECT_EQ(lines[1].find("slot="), std::string::npos) << lines[1];
}

TEST_F(RunLogTest, NothingIsWrittenWhenTheSettingsSayNoOrNoRunBegan) {
  const std::string ran = (tree / "ran").string();
  settings(std::string(texts::run_log_key.text) + "=NO\n");
  EXPECT_TRUE(run({"C:", ran, "GAME", "NONE", "prog"}).empty());
  settings("");
  // Stops before the command line is whole, and the switches that start no run.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"C:", ran}, {"--version"}, {"--help"}, {"C:", ran, "GAME", "ZIP"}}) {
    fake.run_log.lines.clear();
    EXPECT_TRUE(run(args).empty()) << args.size();
  }
}

}  // namespace
}  // namespace quelm
