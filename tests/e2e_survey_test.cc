/*
 * Runs the network edition once with an opening time of one second and no closing time, then
 * checks the first screen for the host survey, the command line and the lack of a countdown, and
 * counts the survey screens in the whole output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "services/edition.h"
#include "support/e2e.h"
#include "texts/settings.h"

namespace quelm {
namespace {

using testing::RunOptions;
using testing::TempDir;

// Ends the line in CR LF, like the header line written before it.
std::string settings_line(Fixed key, const std::string& value) {
  return std::string(key.text) + std::string(texts::settings_separator.text) + value + "\r\n";
}

TEST(E2eSurvey, OpeningScreenOfOneSecondIsShownOnceWithoutCountdown) {
  TempDir dir;
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "work");
  testing::write_file(dir / "home" / std::string(texts::settings_file_name.text),
                      std::string(texts::screen_times_header.text) + "\r\n" +
                          settings_line(texts::opening_screen_key, "1") +
                          settings_line(texts::closing_screen_key, "0"));

  RunOptions options;
  options.binary = QUELM_NET_BINARY;
  options.args = {"C:", (dir / "work").string(), "GAME", "NONE", "GAME", "-fast"};
  options.env["QUELM_HOME"] = (dir / "home").string() + "/";
  const testing::RunResult result = testing::run_binary(options);
  EXPECT_EQ(result.exit_code, 0);

  const auto screens = testing::split_screens(result.output);
  // Stops the test here when there is no screen, since front() on an empty list is undefined.
  ASSERT_FALSE(screens.empty()) << result.output;
  const auto& opening = screens.front();
  EXPECT_NE(opening[2].find(kNetworkEdition.program_title), std::string::npos);
  // The host's amounts, each figure ending in column 26 (a blank, then the divider).
  EXPECT_TRUE(std::regex_search(opening[14], std::regex("│ Memory: +[0-9][0-9,]* │")))
      << opening[14];
  EXPECT_TRUE(std::regex_search(opening[15], std::regex("│ Env: +[0-9][0-9,]* │"))) << opening[15];
  // No memory service answers on this host.
  for (const auto& [row, text] :
       {std::pair{14, "No VCPI"}, std::pair{14, "No DESQview"}, std::pair{15, "No DPMI"},
        std::pair{15, "No Windows"}, std::pair{16, "No expanded memory"}, std::pair{16, "No EMS"},
        std::pair{16, "No QEMM386"}, std::pair{17, "No extended memory"}, std::pair{17, "No XMS"},
        std::pair{17, "No 386MAX"}}) {
    // The row numbers in the table are indexes from 0; the failure text adds 1 to give the screen
    // row.
    EXPECT_NE(opening[row].find(text), std::string::npos) << "row " << row + 1 << ": " << text;
  }
  // Just the tail is looked for, as the work directory before it differs from run to run. The
  // sixth argument keeps its lower case.
  EXPECT_NE(opening[21].find(" NONE GAME -fast"), std::string::npos) << opening[21];
  EXPECT_EQ(opening[12].find("Seconds left"), std::string::npos) << opening[12];

  int survey_screens = 0;
  for (const auto& screen : screens) {
    // The phrase on row 18 marks a survey screen, so one drawn again as time passes would raise
    // the count above 1.
    if (screen[17].find("No extended memory") != std::string::npos) ++survey_screens;
  }
  EXPECT_EQ(survey_screens, 1) << result.output;
}

}  // namespace
}  // namespace quelm
