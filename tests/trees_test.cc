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

TEST(LeftOutTest, TheLineCountsNamesEachReasonOnceAndIsCutToItsWidth) {
  testing::FakeHost fake;
  auto sys = fake.make_system();
  const KindSpec& arj = kinds()[0];
  using Left = WorkTree::Left;
  const Left link{"venv/bin/python", texts::cannot_hold_links};
  const Left dot{".env", texts::cannot_hold_dot_names};
  struct Case {
    std::vector<Left> left;
    size_t width;
    std::string line;
  } cases[] = {
      {{}, 80, ""},
      {{link},
       100,
       "1 entry stays in the work directory: ARJ cannot hold symbolic links: venv/bin/python"},
      {{link, dot, link},
       200,
       "3 entries stay in the work directory: ARJ cannot hold symbolic links, dot names: "
       "venv/bin/python .env venv/bin/python"},
      // A control character of a name would move the cursor.
      {{{"a\nb\tc", texts::cannot_hold_line_ends}},
       80,
       "1 entry stays in the work directory: ARJ cannot hold line ends in names: a?b?c"},
      {{link, dot}, 70, "2 entries stay in the work directory: ARJ cannot hold symbolic lin ..."},
  };
  for (const Case& c : cases) {
    const std::string line = left_out_line(*sys, arj, c.left, c.width);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), c.width);
  }
}

}  // namespace
}  // namespace quelm
