// The ARJ header reader: the entries that arj's own listing gives, through the listing's parser,
// for the archives the real arj writes, or "left to arj" for exactly what it does not read; a
// failure naming the entry and the reason on a damaged archive.

#include "host/arj_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/listing.h"
#include "support/e2e.h"
#include "texts/arj.h"

namespace quelm {

inline void PrintTo(const ListedEntry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\" type " << static_cast<int>(e.type) << " size " << e.size
      << (e.sized ? "" : " unsized") << " of \"" << e.second_name_of << "\"}";
}

namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool arj_installed() {
  return std::system("command -v arj >/dev/null 2>&1") == 0;
}

/// Runs `command` in `dir` through the shell; true when it ended with 0.
bool run_in(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

/// "./a/b/" -> "a/b", as the listing's parser names entries.
std::string listed_name(std::string_view name) {
  while (name.rfind("./", 0) == 0) name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return std::string(name);
}

/// The entry as the listing's parser gives it: a directory with its (zero) size, a second name
/// of a file unsized and naming the first.
ListedEntry listed_of(const ArchivedEntry& a) {
  ListedEntry e{listed_name(a.name), EntryType::file, a.size, a.sized, {}};
  if (a.type == ArchivedType::directory) e.type = EntryType::directory;
  if (a.type == ArchivedType::hard_link) e.second_name_of = listed_name(a.link_target);
  return e;
}

struct Read {
  ArjRead end;
  std::vector<ListedEntry> entries;
};

Read read(const fs::path& archive) {
  Read out;
  out.end = read_arj_headers(archive.string(),
                             [&](const ArchivedEntry& e) { out.entries.push_back(listed_of(e)); });
  return out;
}

/// What `arj v` of the archive gives through the listing's parser; nothing where it is not
/// recognised.
std::optional<std::vector<ListedEntry>> arj_listing(const fs::path& archive) {
  const fs::path listing = archive.string() + ".lst";
  const std::string command = "arj v '" + archive.string() + "' > '" + listing.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const auto parser = make_arj_listing();
  const std::string text = testing::read_file(listing);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    parser->line(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  parser->finish();
  if (!parser->recognised) return std::nullopt;
  return std::move(parser->entries);
}

/// A tree of what arj stores in its several ways: text and noise, an empty file and an empty
/// directory, names with blanks, 8-bit and UTF-8 bytes, a long path, second names of files
/// (one of the long path, whose name needs the long form of the special header), a
/// symbolic link and a FIFO.
void make_tree(const fs::path& tree) {
  const std::string d60(60, 'd');
  const fs::path deep = tree / d60 / d60 / d60;
  fs::create_directories(deep);
  fs::create_directories(tree / "sub" / "deep");
  fs::create_directories(tree / "empty");
  testing::write_file(tree / "a file.txt", "hello\n");
  testing::write_file(tree / " blank lead and trail ", "b");
  testing::write_file(tree /
                          "\xfc"
                          "8-bit.txt",
                      "z");
  testing::write_file(tree /
                          "\xc3\xbc"
                          "tf8.txt",
                      "u");
  testing::write_file(tree / "sub" / "deep" / "empty", "");
  testing::write_file(deep / "file", "deep\n");
  std::string big;
  for (int i = 0; big.size() < 200'000; ++i) big += "line " + std::to_string(i) + "\n";
  testing::write_file(tree / "sub" / "big.txt", big);
  std::string noise;
  for (uint32_t x = 1; noise.size() < 120'000;) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 24);
  }
  testing::write_file(tree / "sub" / "noise.bin", noise);
  fs::create_hard_link(tree / "sub" / "big.txt", tree / "second name");
  fs::create_hard_link(deep / "file", tree / "deep second");
  fs::create_symlink("a file.txt", tree / "link");
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
}

TEST(ArjReaderTest, GivesWhatArjsListingGivesOrLeavesItToArj) {
  if (!arj_installed()) GTEST_SKIP() << "arj is not installed";
  TempDir dir;
  const fs::path tree = dir / "tree";
  make_tree(tree);
  testing::write_file(dir / "comment", "An archive's comment\nof two lines\n");
  testing::write_file(dir / "rule comment", "------------ ---------- ---------- -----\n");
  testing::write_file(dir / "entry comment", "a comment of one entry\n");
  // Directories only, a file in one of them.
  const std::string dirs =
      "rm -rf ../dirs && mkdir -p ../dirs/top/empty ../dirs/top/sub/deeper && "
      "cp 'a file.txt' ../dirs/top/sub && cd ../dirs && ";
  struct Case {
    std::string command;  ///< run in the tree, writes ../t.arj
    bool read;            ///< false: the reader leaves it to arj
    std::string_view why = {};
  } cases[] = {
      // Links followed, second names as special entries, no directories.
      {"arj a -r -y ../t.arj '*'", true},
      {"arj a -r -y -m0 ../t.arj '*'", true},
      {"arj a -r -y -m2 ../t.arj '*'", true},
      {"arj a -r -y -m3 ../t.arj '*'", true},
      {"arj a -r -y -m4 ../t.arj '*'", true},
      {"arj a -r -y -jm ../t.arj '*'", true},
      {"arj a -r -y -t1 ../t.arj '*'", true},
      {"arj a -r -y -2d ../t.arj '*' -x'*second*'", true},  // an MS-DOS host
      {"arj a -r -y -hk ../t.arj '*'", true},              // a protection record after the end
      {"arj a -r -y -2h ../t.arj '*'", true},              // second names as files of their own
      {"arj a -r -y -jt -jf ../t.arj sub/big.txt sub/deep/empty 'second name'", true},
      {"arj a -r -y -z../comment ../t.arj '*'", true},
      // Directories, empty ones too, of a UNIX host.
      {dirs + "arj a -r -y -a1 ../t.arj '*'", true},
      // Symbolic links and FIFOs as special entries.
      {"arj a -r -y -a1 ../t.arj '*'", false, texts::arj_left_type},
      {"arj a -r -y -a1 -2s ../t.arj link", false, texts::arj_left_type},
      // An MS-DOS host's directory, which the listing shows as a file.
      {dirs + "arj a -r -y -a1 -2d ../t.arj '*'", false, texts::arj_left_host},
      // An MS-DOS host's second name of a file, which the listing shows as an empty file.
      {"arj a -r -y -2d ../t.arj '*'", false, texts::arj_left_host},
      {"arj a -y -2o ../t.arj 'a file.txt'", false, texts::arj_left_extended},
      {"arj a -y -z'../rule comment' ../t.arj 'a file.txt'", false, texts::arj_left_comment},
      {"arj a -y ../t.arj 'a file.txt' && arj c ../t.arj 'a file.txt' -y '-jz../entry comment'",
       false, texts::arj_left_comment},
      {"arj ac -y ../t.arj 'a file.txt'", false, texts::arj_left_chapters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(dir / "t.arj");
    ASSERT_TRUE(run_in(tree, c.command));
    const Read got = read(dir / "t.arj");
    if (!c.read) {
      EXPECT_EQ(got.end.outcome, ArjOutcome::left_to_arj) << got.end.entry << ": " << got.end.why;
      EXPECT_EQ(got.end.why, c.why);
      continue;
    }
    const auto expected = arj_listing(dir / "t.arj");
    ASSERT_TRUE(expected);
    EXPECT_EQ(got.end.outcome, ArjOutcome::read) << got.end.entry << ": " << got.end.why;
    EXPECT_GE(got.entries.size(), 3u);
    EXPECT_EQ(got.entries, *expected);
  }
}

}  // namespace
}  // namespace quelm
