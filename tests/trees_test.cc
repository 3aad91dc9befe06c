// What a kind cannot hold, as the line under the repack notice names it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/kinds.h"
#include "archive/left_out.h"
#include "archive/work_tree.h"
#include "support/fake_host.h"
#include "texts/archive.h"

namespace quelm {
namespace {

TEST(LeftOutTest, TheLineCountsNamesEachReasonOnceAndBreaksItsRowsBetweenNames) {
  testing::FakeHost fake;
  auto sys = fake.make_system();
  const KindSpec& arj = kinds()[0];
  using Left = WorkTree::Left;
  const Left link{"venv/bin/python", texts::cannot_hold_links};
  const Left dot{".env", texts::cannot_hold_dot_names};
  const auto dots = [](std::vector<std::string> names) {
    std::vector<Left> left;
    for (std::string& name : names) left.push_back({std::move(name), texts::cannot_hold_dot_names});
    return left;
  };
  // The rows under the repack notice: the screen's width, then one column less.
  const std::vector<size_t> screen{80, 79};
  const std::string one = "1 entry stays in the work directory: ARJ cannot hold dot names:";
  const std::string three = "3 entries stay in the work directory: ARJ cannot hold dot names:";
  const std::string long_name = "zero/" + std::string(95, 'd');
  struct Case {
    std::vector<Left> left;
    std::vector<size_t> widths;
    std::vector<std::string> rows;
  } cases[] = {
      {{}, screen, {}},
      {{link},
       {100},
       {"1 entry stays in the work directory: ARJ cannot hold symbolic links: venv/bin/python"}},
      {{link, dot, link},
       {200},
       {"3 entries stay in the work directory: ARJ cannot hold symbolic links, dot names: "
        "venv/bin/python .env venv/bin/python"}},
      // A control character of a name would move the cursor.
      {{{"a\nb\tc", texts::cannot_hold_line_ends}},
       {80},
       {"1 entry stays in the work directory: ARJ cannot hold line ends in names: a?b?c"}},
      // Out of room inside the head: cut where the row ends, marked.
      {{link, dot},
       {70},
       {"2 entries stay in the work directory: ARJ cannot hold symbolic lin ..."}},
      // The head breaks at a blank.
      {{{"a/b", texts::cannot_hold_unpackable_paths}, {"c/d", texts::cannot_hold_unpackable_paths}},
       screen,
       {"2 entries stay in the work directory: ARJ cannot hold paths too long to unpack",
        "here: a/b c/d"}},
      // A row of exactly the screen's width is whole; one more character takes the name to
      // the next row, whole.
      {dots({"zero/sub/.hidden"}), screen, {one + " zero/sub/.hidden"}},
      {dots({"zero/sub/.hidden0"}), screen, {one, "zero/sub/.hidden0"}},
      // A name longer than a row has one of its own and is cut there, marked.
      {dots({long_name}), screen, {one, long_name.substr(0, 75) + " ..."}},
      // Several names break between names; the last row ends whole at its width, or marked
      // when the next name finds no room.
      {dots({".env", "zero/.cache", std::string(67, 'e')}),
       screen,
       {three + " .env", "zero/.cache " + std::string(67, 'e')}},
      {dots({".env", "zero/.cache", std::string(68, 'e')}),
       screen,
       {three + " .env", "zero/.cache " + std::string(63, 'e') + " ..."}},
      {dots({".env", "zero/.cache", std::string(67, 'e'), ".x"}),
       screen,
       {"4 entries stay in the work directory: ARJ cannot hold dot names: .env",
        "zero/.cache " + std::string(63, 'e') + " ..."}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = left_out_rows(*sys, arj, c.left, c.widths);
    EXPECT_EQ(rows, c.rows);
    ASSERT_LE(rows.size(), c.widths.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_LE(rows[i].size(), c.widths[i]) << rows[i];
  }
}

}  // namespace
}  // namespace quelm
