// What a packing took from the work directory, read beside the new archive's entries: the
// proof that the archive holds every packed file, and the removal of what it holds.  Both
// sides hold little memory here, so that they spill to files and are merged back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "archive/staging.h"
#include "archive/work_tree.h"
#include "host/background.h"
#include "host/posix_host.h"
#include "host_tree.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::MemoryStorage;
using T = EntryType;

constexpr size_t kLittle = 512;

struct Packed {
  std::string name;
  T type;
  int64_t size = 0;
};

EntryStat stat_of(T type, int64_t size) {
  EntryStat s;
  s.type = type;
  s.size = size;
  return s;
}

class PackedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { storage.add("/spool/"); }

  /// The entries in walk order, then fillers that the archive holds too, so that both sides
  /// are many.
  void pack(PackedTree& tree, const std::vector<Packed>& entries) {
    for (const Packed& e : entries)
      ASSERT_TRUE(tree.add({e.name, stat_of(e.type, e.size)}, PackedTree::Line::own));
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(tree.add({filler(i), stat_of(T::file, i)}, PackedTree::Line::own));
  }
  /// The listing as given, the fillers spread through it.
  void list(ListedTree& tree, std::vector<ListedEntry> listed) {
    for (int i = 0; i < 200; ++i) listed.push_back({filler(i), T::file, i, true, {}});
    std::mt19937 random(3);
    std::shuffle(listed.begin() + static_cast<ptrdiff_t>(listed.size() / 2), listed.end(), random);
    for (const ListedEntry& e : listed) ASSERT_TRUE(tree.add(e));
  }
  static std::string filler(int i) { return "zz/fill" + std::to_string(i); }

  MemoryStorage storage;
};

TEST_F(PackedTreeTest, TheProofFindsTheFirstPackedFileTheArchiveDoesNotHold) {
  const auto file = [](const char* name, int64_t size) {
    return ListedEntry{name, T::file, size, true, {}};
  };
  const std::vector<Packed> packed = {{"a", T::directory}, {"a/b", T::file, 3},
                                      {"a/c", T::link, 5}, {"a.b", T::file, 4},
                                      {"d", T::directory}, {"d/e", T::file, 6}};
  const std::vector<ListedEntry> all = {
      {"d", T::directory, 0, false, {}}, file("d/e", 6), file("a.b", 4),
      {"a/c", T::link, 0, false, {}},    file("a/b", 3), {"a", T::directory, 0, false, {}}};
  const auto without = [&](const std::string& name, const std::string& other = "") {
    std::vector<ListedEntry> out;
    for (const ListedEntry& e : all) {
      if (e.name != name && e.name != other) out.push_back(e);
    }
    return out;
  };
  const auto with = [&](std::vector<ListedEntry> listed, const ListedEntry& e) {
    listed.push_back(e);
    return listed;
  };
  struct Case {
    const char* what;
    std::vector<ListedEntry> listed;
    std::optional<std::string> missing;
    bool exactly;
  } const cases[] = {
      {"every entry, in another order", all, std::nullopt, true},
      {"a file missing", without("d/e"), "d/e", false},
      {"the first of two missing in walk order", without("d/e", "a/b"), "a/b", false},
      {"a file at another size", with(without("a.b"), file("a.b", 5)), "a.b", false},
      {"a link listed as a file", with(without("a/c"), file("a/c", 0)), "a/c", false},
      {"a name listed twice, the last at its size",
       with(with(without("a/b"), file("a/b", 9)), file("a/b", 3)), std::nullopt, true},
      {"a name listed twice, the last at another size", with(all, file("a/b", 9)), "a/b", false},
      {"a second name without a size of its own",
       with(without("d/e"), {"d/e", T::file, 0, false, {}}), std::nullopt, true},
      {"an entry more", with(all, file("extra", 1)), std::nullopt, false},
      {"a directory missing", without("d"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackedTree tree(storage, "/spool", kLittle);
    ListedTree listed(storage, "/spool", kLittle);
    pack(tree, packed);
    list(listed, c.listed);
    const Held held = held_in(tree, listed);
    EXPECT_TRUE(held.read);
    EXPECT_EQ(held.missing, c.missing);
    if (!c.missing) EXPECT_EQ(held.exactly, c.exactly);
  }
  EXPECT_TRUE(storage.list_names("/spool").empty());
}

TEST_F(PackedTreeTest, TheRecordsEntryIsLookedForAmongAllTheArchivesEntries) {
  ListedTree listed(storage, "/spool", kLittle);
  list(listed, {{"RECORD.TXT", T::file, 7, true, {}}});
  const auto first_missing = [&](int64_t size) {
    return first_not_held({{"RECORD.TXT", stat_of(T::file, size)}}, listed);
  };
  EXPECT_EQ(first_missing(7), std::nullopt);
  EXPECT_EQ(first_missing(8), "RECORD.TXT");
  EXPECT_EQ(
      first_not_held({{"zz/fill3", stat_of(T::file, 3)}, {"gone", stat_of(T::file, 0)}}, listed),
      "gone");
}

TEST_F(PackedTreeTest, RemovalTakesWhatTheArchiveHoldsAsPackedAndTheDirectoriesEmptiedBelow) {
  for (const bool everything : {false, true}) {
    SCOPED_TRACE(everything ? "all of it" : "what the archive holds");
    MemoryStorage disk;
    disk.add("/spool/");
    std::vector<std::string> files = {"a/1", "a/2", "a/b/3", "c/4", "top"};
    for (int i = 0; i < 100; ++i) files.push_back("a/b/many" + std::to_string(100 + i));
    for (const std::string& name : files) disk.add("/work/" + name, name);
    Paths p;
    p.work = "/work";
    // In walk order, each directory before what it holds.
    std::sort(files.begin(), files.end(), walk_order_less);
    PackedTree tree(disk, "/spool", kLittle);
    ListedTree listed(disk, "/spool", kLittle);
    std::vector<std::string> names = {"a", "a/b", "c"};
    names.insert(names.end(), files.begin(), files.end());
    std::sort(names.begin(), names.end(), walk_order_less);
    for (const std::string& name : names) {
      ASSERT_TRUE(tree.add({name, disk.stat("/work/" + name)}, PackedTree::Line::own));
      // The archive lacks c and c/4.
      if (name[0] != 'c')
        ASSERT_TRUE(listed.add({name, disk.stat("/work/" + name).type, 0, false, {}}));
    }
    // Written since it was packed: the archive may not hold what it holds now.
    disk.add("/work/a/2", "longer now");
    remove_packed(disk, p, tree, everything ? nullptr : &listed);
    std::vector<std::string> left;
    for (const std::string& name : {"a", "a/2", "a/b", "c", "c/4", "top"}) {
      if (disk.stat("/work/" + std::string(name)).type != T::none) left.push_back(name);
    }
    const std::vector<std::string> expected =
        everything ? std::vector<std::string>{"a", "a/2"}
                   : std::vector<std::string>{"a", "a/2", "c", "c/4"};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(disk.list_names("/work/a/b").empty());
  }
}

TEST_F(PackedTreeTest, RemovalNeverGoesThroughALinkThatTookADirectorysNameSincePacking) {
  // Once the removal of `trigger` has begun, the directory `replaced` goes elsewhere and a link
  // to it takes its name: the very files packed are there through the link, and stay.
  struct Case {
    const char* trigger;
    const char* replaced;
    std::vector<std::string> stay;  ///< Below the directory, wherever it is now.
  } const cases[] = {
      {"0first", "a", {"1", "b/2"}},
      {"a/1", "a/b", {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replaced);
    testing::HostTree tree{"spool/",   "elsewhere/", "work/0first",
                           "work/a/1", "work/a/b/2", "work/top"};
    testing::WatchedStorage disk;
    Paths p;
    p.work = tree.root() + "/work";
    PackedTree packed(disk, tree.root() + "/spool", kLittle);
    for (const char* name : {"0first", "a", "a/1", "a/b", "a/b/2", "top"}) {
      ASSERT_TRUE(packed.add({name, disk.stat(p.work + "/" + name)}, PackedTree::Line::own));
    }
    const std::string away = tree.root() + "/elsewhere/moved";
    const std::string replaced = p.work + "/" + c.replaced;
    disk.fail = [&](const std::string& operation, const std::string& path) {
      if (operation == "remove" && path == p.work + "/" + c.trigger) {
        EXPECT_EQ(::rename(replaced.c_str(), away.c_str()), 0);
        EXPECT_EQ(symlink(away.c_str(), replaced.c_str()), 0);
      }
      return false;
    };
    remove_packed(disk, p, packed, nullptr);
    for (const std::string& name : c.stay) {
      EXPECT_EQ(disk.stat(away + "/" + name).type, T::file) << name;
    }
    EXPECT_EQ(disk.stat(replaced).type, T::link);
    EXPECT_EQ(disk.stat(p.work + "/0first").type, T::none);
    EXPECT_EQ(disk.stat(p.work + "/top").type, T::none);
  }
}

/// Every entry below the directories `tops` of `root`, named relative to it, sorted; links are
/// not followed.
std::vector<std::string> entries_below(const std::string& root,
                                       std::initializer_list<const char*> tops) {
  std::vector<std::string> out;
  for (const char* top : tops) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + top)) {
      out.push_back(e.path().lexically_relative(root).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PackedTreeTest, RemovalSharedAmongWorkersLeavesWhatTheRemovalOneByOneLeaves) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one hardware thread: the removal is never shared";
  }
  const auto number = [](const char* prefix, int i, int width) {
    std::string digits = std::to_string(i);
    return prefix + std::string(width - digits.size(), '0') + digits;
  };
  // 60 directories of 40 files, every third with a directory of 10 more below.
  std::vector<std::string> names;
  for (int d = 0; d < 60; ++d) {
    const std::string dir = number("d", d, 2);
    names.push_back(dir);
    for (int f = 0; f < 40; ++f) names.push_back(dir + "/" + number("f", f, 3));
    if (d % 3 != 0) continue;
    names.push_back(dir + "/sub");
    for (int g = 0; g < 10; ++g) names.push_back(dir + "/sub/" + number("g", g, 2));
  }
  std::sort(names.begin(), names.end(), walk_order_less);
  const auto is_or_below = [](const std::string& name, const std::string& dir) {
    return name == dir || name.rfind(dir + "/", 0) == 0;
  };
  // The archive lacks one file and a whole directory.
  const auto listed_in_archive = [&](const std::string& name) {
    return name != "d13/f002" && !is_or_below(name, "d15");
  };
  // What stays: the files changed since packing (d03, d05), the files that a link to their
  // moved directory reaches (d09), the very files packed in a new directory that took the name
  // of the one packed, there and below it (d12), what the archive lacks (d13, d15) and what
  // was not packed (d20/new); the directories that hold any of it.
  std::vector<std::string> expected = {
      "elsewhere/d12", "work/d03", "work/d03/f007", "work/d05", "work/d05/f001",
      "work/d09",      "work/d13", "work/d13/f002", "work/d20", "work/d20/new"};
  for (const std::string& name : names) {
    if (is_or_below(name, "d09")) expected.push_back("elsewhere/" + name);
    if (is_or_below(name, "d15")) expected.push_back("work/" + name);
    if (name.rfind("d12/", 0) == 0) {
      const bool kept = name == "d12/f000" || is_or_below(name, "d12/sub");
      expected.push_back((kept ? "work/" : "elsewhere/") + name);
    }
  }
  expected.push_back("work/d12");
  std::sort(expected.begin(), expected.end());

  const std::unique_ptr<Storage> disk = make_posix_storage();
  const std::unique_ptr<Background> background = make_posix_background();
  std::vector<std::string> left[2];
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared among workers" : "one by one");
    testing::HostTree tree{"spool/", "elsewhere/"};
    for (const std::string& name : names) {
      // Each directory holds files, so is made for them.
      const bool directory = name.size() == 3 || name.ends_with("/sub");
      if (!directory) tree.add("work/" + name);
    }
    Paths p;
    p.work = tree.root() + "/work";
    const std::string work = p.work + "/";
    const std::string elsewhere = tree.root() + "/elsewhere/";
    PackedTree packed(*disk, tree.root() + "/spool", kLittle);
    ListedTree listed(*disk, tree.root() + "/spool", kLittle);
    for (const std::string& name : names) {
      const EntryStat stat = disk->stat(work + name);
      ASSERT_TRUE(packed.add({name, stat}, PackedTree::Line::own));
      if (listed_in_archive(name)) ASSERT_TRUE(listed.add({name, stat.type, stat.size, true, {}}));
    }
    ASSERT_GE(packed.size(), size_t{2000});
    // Since packing: one file written, one replaced by a copy of it.
    std::ofstream(work + "d03/f007", std::ios::app) << "more\n";
    ASSERT_EQ(::unlink((work + "d05/f001").c_str()), 0);
    std::ofstream(work + "d05/f001") << "d05/f001\n";
    // A directory moved away, a link to it in its place.
    ASSERT_EQ(::rename((work + "d09").c_str(), (elsewhere + "d09").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "d09").c_str(), (work + "d09").c_str()), 0);
    // A new directory in place of one packed, holding some of the very entries packed in it.
    ASSERT_EQ(::rename((work + "d12").c_str(), (elsewhere + "d12").c_str()), 0);
    ASSERT_EQ(::mkdir((work + "d12").c_str(), 0755), 0);
    for (const char* moved : {"d12/f000", "d12/sub"}) {
      ASSERT_EQ(::rename((elsewhere + moved).c_str(), (work + moved).c_str()), 0);
    }
    tree.add("work/d20/new");

    remove_packed(*disk, p, packed, &listed, shared ? background.get() : nullptr);
    left[shared] = entries_below(tree.root(), {"work", "elsewhere"});
    EXPECT_EQ(left[shared], expected);
  }
  EXPECT_EQ(left[true], left[false]);
}

// As an ordinary user who owns the tree: a read-only packed directory gets the owner's write
// permission for the removal of its entries; one that keeps something (a file not packed, a
// file in a directory that cannot be given it) gets its permissions back.
TEST_F(PackedTreeTest, RemovalWritesInReadOnlyDirectoriesAndPutsBackThoseThatStay) {
  struct Case {
    const char* refused;  ///< The directory that may not be given write permission.
    std::vector<std::string> stay;
  } const cases[] = {
      {"", {"a", "a/b", "a/b/new"}},
      {"ro/in", {"a", "a/b", "a/b/new", "ro", "ro/in", "ro/in/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    testing::HostTree tree{"spool/", "work/ro/in/f", "work/ro/g", "work/a/b/h", "work/a/b/new"};
    Paths p;
    p.work = tree.root() + "/work";
    testing::WatchedStorage disk;
    disk.checks_write = true;
    PackedTree packed(disk, tree.root() + "/spool", kLittle);
    for (const char* dir : {"ro/in", "ro", "a/b"}) {
      ASSERT_EQ(::chmod((p.work + "/" + dir).c_str(), 0555), 0);
    }
    for (const char* name : {"a", "a/b", "a/b/h", "ro", "ro/g", "ro/in", "ro/in/f"}) {
      ASSERT_TRUE(packed.add({name, disk.stat(p.work + "/" + name)}, PackedTree::Line::own));
    }
    disk.fail = [&](const std::string& operation, const std::string& path) {
      return operation == "set_permissions" && path == p.work + "/" + c.refused;
    };
    remove_packed(disk, p, packed, nullptr);
    std::vector<std::string> left = entries_below(p.work, {"."});
    for (std::string& name : left) name.erase(0, 2);
    EXPECT_EQ(left, c.stay);
    for (const char* dir : {"ro", "ro/in", "a/b"}) {
      const EntryStat now = disk.stat(p.work + "/" + dir);
      if (now.type != T::none) EXPECT_EQ(now.mode & 07777, 0555u) << dir;
    }
  }
}

TEST_F(PackedTreeTest, NoWalkGoesThroughALinkThatTookADirectorysNameSinceItWasListed) {
  // Right before the walk enters "a", which its directory's listing gave as a directory, the
  // directory goes elsewhere and a link to it takes its name: nothing below it is met.
  const std::vector<std::string> listed_before = {"0first", "a", "top"};
  for (const bool packing : {true, false}) {
    SCOPED_TRACE(packing ? "the walk for packing" : "the walk that proves the staging");
    testing::HostTree tree{"elsewhere/", "work/0first", "work/a/1", "work/top"};
    testing::WatchedStorage disk;
    Paths p;
    p.work = tree.root() + "/work";
    p.own_dir = tree.root() + "/elsewhere";
    const std::string away = tree.root() + "/elsewhere/moved";
    disk.fail = [&](const std::string& operation, const std::string& path) {
      if (operation == "open_dir" && path == p.work + "/a") {
        EXPECT_EQ(::rename(path.c_str(), away.c_str()), 0);
        EXPECT_EQ(symlink(away.c_str(), path.c_str()), 0);
      }
      return false;
    };
    std::vector<std::string> met;
    if (packing) {
      WorkTree out(disk, p.own_dir);
      StepFailure why;
      ASSERT_TRUE(collect(disk, p, kinds()[3], out, &why));
      out.packed.each([&](const PackedTree::Entry& e) {
        met.emplace_back(e.name);
        return true;
      });
    } else {
      walk_in_order(disk, p.work,
                    [&](std::string_view name, const EntryStat&) { met.emplace_back(name); });
    }
    EXPECT_EQ(met, listed_before);
  }
}

}  // namespace
}  // namespace quelm
