// The spool that gives entries back in walk order: the order itself, records that spill to
// files and come back merged, an input already in order kept as one run, and the failures.

#include "archive/entry_spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::MemoryStorage;
using Records = std::vector<std::pair<std::string, std::string>>;

Records read_back(SortedSpool& spool) {
  Records out;
  EXPECT_TRUE(spool.each([&](std::string_view name, std::string_view payload) {
    out.emplace_back(name, payload);
    return true;
  }));
  return out;
}

/// The records as a walk meets them, equal names in the order given.
Records in_walk_order(Records records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return walk_order_less(a.first, b.first); });
  return records;
}

class EntrySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { storage.add("/spool/"); }
  size_t files() { return storage.list_names("/spool").size(); }
  MemoryStorage storage;
};

TEST_F(EntrySpoolTest, WalkOrderComparesNameByName) {
  struct Case {
    std::string a, b;
    bool less;
  };
  const std::vector<Case> cases = {
      {"a", "b", true},           {"a", "a/b", true},  // a directory before what it holds
      {"a/b", "a.b", true},     // what "a" holds before the next name of the directory
      {"a/z", "a-b", true},     // '-' sorts before '/' as a byte, never as a name's end
      {"a b/c", "a/c", false},  // ' ' too
      {"a", "a", false},          {"x/\xff", "x/a", false},  // bytes compare unsigned
      {"d/e\nf", "d/e/f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    if (c.less) EXPECT_FALSE(walk_order_less(c.b, c.a)) << c.b << " < " << c.a;
  }
}

TEST_F(EntrySpoolTest, RecordsInAnyOrderComeBackInWalkOrderThroughManyRuns) {
  // Names with every byte but NUL, line ends among them, and names that come twice: the
  // payloads tell which came first.
  Records added;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string name = "d" + std::to_string(random() % 40) + "/";
    for (int n = static_cast<int>(random() % 6); n >= 0; --n) {
      name += static_cast<char>(1 + random() % 255);
    }
    added.emplace_back(name, std::to_string(i));
    if (i % 10 == 0) added.emplace_back(name, std::to_string(i) + "\n again");
  }
  std::shuffle(added.begin(), added.end(), random);
  // A little memory: hundreds of runs, far more than are merged at once, and never many files
  // at a time: what is held for them does not grow with the records.
  SortedSpool spool(storage, "/spool", 512);
  size_t most_files = 0;
  for (const auto& [name, payload] : added) {
    ASSERT_TRUE(spool.add(name, payload));
    most_files = std::max(most_files, files());
  }
  EXPECT_GT(most_files, 16u);
  EXPECT_LE(most_files, 3 * 16u);
  EXPECT_EQ(read_back(spool), in_walk_order(added));
}

TEST_F(EntrySpoolTest, ASpoolGoesWithItsFiles) {
  {
    SortedSpool first(storage, "/spool", 256);
    SortedSpool second(storage, "/spool", 256);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(first.add("f" + std::to_string(i % 7), "1"));
      ASSERT_TRUE(second.add("f" + std::to_string(i % 5), "2"));
    }
    // Two spools in one directory keep apart.
    for (const auto& [name, payload] : read_back(first)) EXPECT_EQ(payload, "1") << name;
    for (const auto& [name, payload] : read_back(second)) EXPECT_EQ(payload, "2") << name;
    EXPECT_GT(files(), 2u);
  }
  EXPECT_EQ(files(), 0u);
}

TEST_F(EntrySpoolTest, RecordsInWalkOrderStayOneRun) {
  Records added;
  for (int dir = 0; dir < 30; ++dir) {
    for (int file = 0; file < 30; ++file) {
      added.emplace_back("top/" + std::to_string(dir) + "/" + std::to_string(file), "payload");
    }
  }
  added = in_walk_order(added);
  SortedSpool spool(storage, "/spool", 512);
  for (const auto& [name, payload] : added) ASSERT_TRUE(spool.add(name, payload));
  EXPECT_EQ(read_back(spool), added);
  EXPECT_EQ(files(), 1u);
}

TEST_F(EntrySpoolTest, WhatFitsInMemoryWritesNoFile) {
  SortedSpool spool(storage, "/spool");
  ASSERT_TRUE(spool.add("b", "2"));
  ASSERT_TRUE(spool.add("a/x", "1"));
  ASSERT_TRUE(spool.add("a.x", "3"));
  EXPECT_EQ(read_back(spool), (Records{{"a/x", "1"}, {"a.x", "3"}, {"b", "2"}}));
  EXPECT_EQ(files(), 0u);
}

TEST_F(EntrySpoolTest, ReadingStopsWhereTheCallSays) {
  SortedSpool spool(storage, "/spool", 64);
  for (const char* name : {"e", "d", "c", "b", "a"}) ASSERT_TRUE(spool.add(name, ""));
  std::string seen;
  EXPECT_TRUE(spool.each([&](std::string_view name, std::string_view) {
    seen += name;
    return name != "b";
  }));
  EXPECT_EQ(seen, "ab");
}

TEST_F(EntrySpoolTest, AFileThatCannotBeWrittenOrReadBackIsTold) {
  SortedSpool nowhere(storage, "/no such dir", 64);
  bool added = true;
  for (int i = 0; i < 20 && added; ++i) added = nowhere.add("name" + std::to_string(i), "");
  EXPECT_FALSE(added);

  // A run cut short, as a full disk leaves it.
  SortedSpool spool(storage, "/spool", 64);
  for (int i = 20; i > 0; --i) ASSERT_TRUE(spool.add("name" + std::to_string(i), "payload"));
  const std::string run = "/spool/" + storage.list_names("/spool").front();
  const std::string whole = storage.contents(run).value();
  ASSERT_TRUE(storage.write_file(run, whole.substr(0, whole.size() - 3)));
  EXPECT_FALSE(spool.each([](std::string_view, std::string_view) { return true; }));
}

}  // namespace
}  // namespace quelm
