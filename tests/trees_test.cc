// What a kind cannot hold, as the line under the repack notice names it, and the archives
// whose listing an unpacker would write through a link of their own.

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

TEST(LeftOutTest, AnEntryBelowALinkOrUnderALinksNameTwiceIsFound) {
  const auto entry = [](const char* name, EntryType type) {
    return ListedEntry{name, type, 0, true, {}};
  };
  const ListedEntry link = entry("lib64", EntryType::link);
  const ListedEntry inner = entry("lib64/x", EntryType::file);
  const ListedEntry alike = entry("lib64x/y", EntryType::file);
  const ListedEntry again = entry("lib64", EntryType::file);
  struct Case {
    std::vector<ListedEntry> listed;
    const char* found;  // nullptr: none
  } cases[] = {
      {{link, alike, entry("lib/z", EntryType::file)}, nullptr},
      {{link, inner}, "lib64/x"},
      {{inner, link}, "lib64/x"},  // in any order
      {{link, again}, "lib64"},
      {{entry("a/b/c", EntryType::link), entry("a/b/c/d/e", EntryType::file)}, "a/b/c/d/e"},
  };
  for (const Case& c : cases) {
    const ListedEntry* found = first_through_link(c.listed);
    EXPECT_EQ(found ? found->name : std::string("none"), c.found ? c.found : "none");
  }
}

TEST(LeftOutTest, ArjUnpacksASecondNameOnlyOfAFileInTheArchiveAndItMustBeThatFile) {
  const auto stat = [](EntryType type, uint64_t inode) {
    EntryStat s;
    s.type = type;
    s.size = 6;
    s.inode = inode;
    return s;
  };
  const EntryStat first = stat(EntryType::file, 11), same = stat(EntryType::file, 11),
                  other = stat(EntryType::file, 12), dir = stat(EntryType::directory, 11);
  const ListedEntry second{"b", EntryType::file, 0, false, "d/a"};
  struct Case {
    const char* what;
    const EntryStat* named;  // what "d/a" is on disk; nullptr: nothing
    bool proved;
  } cases[] = {
      {"the same file", &first, true},
      {"another file of the same size", &other, false},
      {"no such name", nullptr, false},
      {"a directory of the same number", &dir, false},
  };
  for (const Case& c : cases) {
    Walked staged;
    staged.dirs[""].push_back({"b", same});
    if (c.named != nullptr) staged.dirs["d"].push_back({"a", *c.named});
    EXPECT_EQ(on_disk_as_listed(staged, second), c.proved) << c.what;
  }

  // Before arj runs: a second name of a file that the archive does not hold, and a name that
  // starts with a dot (on which arj never ends), stop the unpacking.
  const KindSpec& arj = kinds()[0];
  const ListedEntry file{"d/a", EntryType::file, 6, true, {}};
  const ListedEntry stray{"c", EntryType::file, 0, false, "d/gone"};
  const ListedEntry itself{"e", EntryType::file, 0, false, "e"};
  const ListedEntry dotted{".profile", EntryType::file, 6, true, {}};
  const ListedEntry deeper{"d/.profile", EntryType::file, 6, true, {}};
  const std::vector<ListedEntry> listed{file, second, stray, itself, dotted, deeper};
  const ListedIndex index = index_of(listed);
  for (const auto& [e, reason] : std::vector<std::pair<const ListedEntry*, Fixed>>{
           {&listed[0], {}},
           {&listed[1], {}},
           {&listed[2], texts::cannot_unpack_second_name},
           {&listed[3], texts::cannot_unpack_second_name},
           {&listed[4], texts::cannot_unpack_dot_start},
           {&listed[5], {}}}) {
    EXPECT_EQ(arj.cannot_unpack(*e, index).text, reason.text) << e->name;
  }
}

}  // namespace
}  // namespace quelm
