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
#include "support/archived_entry.h"
#include "support/e2e.h"
#include "texts/arj.h"

namespace quelm {

inline void PrintTo(const ListedEntry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\" type " << static_cast<int>(e.type) << " size " << e.size
      << (e.sized ? "" : " unsized") << " of \"" << e.second_name_of << "\"}";
}

namespace {

namespace fs = std::filesystem;
using testing::installed;
using testing::run_in;
using testing::TempDir;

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
  testing::write_file(tree / "sub" / "noise.bin", testing::noise(120'000));
  fs::create_hard_link(tree / "sub" / "big.txt", tree / "second name");
  fs::create_hard_link(deep / "file", tree / "deep second");
  fs::create_symlink("a file.txt", tree / "link");
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
}

TEST(ArjReaderTest, GivesWhatArjsListingGivesOrLeavesItToArj) {
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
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
      {"arj a -r -y -hk ../t.arj '*'", true},               // a protection record after the end
      {"arj a -r -y -2h ../t.arj '*'", true},               // second names as files of their own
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

void put(std::string& bytes, size_t at, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
/// Where the header of the entry `name` begins.
size_t header_of(const std::string& bytes, const std::string& name) {
  for (size_t at = bytes.find("\x60\xea"); at != std::string::npos;
       at = bytes.find("\x60\xea", at + 1)) {
    const size_t first = static_cast<unsigned char>(bytes[at + 4]);
    if (bytes.compare(at + 4 + first, name.size() + 1, name + '\0') == 0) return at;
  }
  ADD_FAILURE() << "no header of " << name;
  return 0;
}

TEST(ArjReaderTest, ADamagedArchiveFailsNamingTheEntryAndWhy) {
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
  const std::string payload = payload_lines(300);
  const std::string name = "payload.txt";
  using Damage = std::function<void(std::string&)>;
  struct Case {
    const char* what;
    Damage damage;
    const char* entry;  ///< the entry the failure names
    std::string_view why;
  } cases[] = {
      {"a changed size in a basic header",
       [&](std::string& b) { b[header_of(b, name) + 4 + 16] ^= 1; }, "payload.txt",
       texts::arj_bad_header_crc},
      {"a changed byte of the special header of a second name",
       [&](std::string& b) { b[b.find("U", header_of(b, "second")) + 5] ^= 1; }, "second",
       texts::arj_bad_header_crc},
      {"a header without its magic", [&](std::string& b) { b[header_of(b, name)] = 'x'; }, "",
       texts::arj_bad_magic},
      {"a basic header longer than ARJ writes",
       [&](std::string& b) { put(b, header_of(b, name) + 2, 0xffff, 2); }, "",
       texts::arj_bad_header_size},
      {"cut off in an entry's data",
       [&](std::string& b) { b.resize(b.find(payload) + payload.size() / 2); }, "payload.txt",
       texts::arj_cut_off},
      {"cut off in a basic header", [&](std::string& b) { b.resize(header_of(b, name) + 20); }, "",
       texts::arj_cut_off},
      {"no end of archive", [](std::string& b) { b.resize(b.size() - 4); }, "", texts::arj_no_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_damage_tree(dir, payload, name);
    fs::create_hard_link(dir / "tree" / "good.txt", dir / "tree" / "second");
    ASSERT_TRUE(run_in(dir / "tree", "arj a -y -m0 ../t.arj good.txt payload.txt second"));
    const fs::path archive = dir / "t.arj";
    ASSERT_EQ(read(archive).end.outcome, ArjOutcome::read);
    std::string bytes = testing::read_file(archive);
    c.damage(bytes);
    testing::write_file(archive, bytes);

    const Read got = read(archive);
    EXPECT_EQ(got.end.outcome, ArjOutcome::damaged);
    EXPECT_EQ(got.end.entry, c.entry);
    EXPECT_EQ(got.end.why, c.why);
    // What was handed before the damage was read whole; the damaged entry never is.
    for (const ListedEntry& e : got.entries) EXPECT_NE(e.name, c.entry);
  }
}

TEST(ArjReaderTest, RefusesVolumesAndGarbledEntriesAndLeavesAFileWithoutAHeaderToArj) {
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
  TempDir dir;
  const fs::path tree = dir / "tree";
  make_tree(tree);
  ASSERT_TRUE(run_in(tree, "arj a -y -v50K ../v.arj sub/noise.bin 'a file.txt'"));
  ASSERT_TRUE(run_in(tree, "arj a -y -gsecret ../g.arj 'a file.txt'"));
  testing::write_file(dir / "not.arj", "MZ, a program with an archive after it");
  const Read volume = read(dir / "v.arj");
  EXPECT_EQ(volume.end.outcome, ArjOutcome::damaged);
  EXPECT_EQ(volume.end.entry, "");
  EXPECT_EQ(volume.end.why, texts::arj_multi_volume.text);
  const Read garbled = read(dir / "g.arj");
  EXPECT_EQ(garbled.end.outcome, ArjOutcome::damaged);
  EXPECT_EQ(garbled.end.entry, "a file.txt");
  EXPECT_EQ(garbled.end.why, texts::arj_garbled.text);
  EXPECT_EQ(read(dir / "not.arj").end.outcome, ArjOutcome::left_to_arj);
  const Read missing = read(dir / "missing.arj");
  EXPECT_EQ(missing.end.outcome, ArjOutcome::damaged);
  EXPECT_FALSE(missing.end.why.empty());
}

struct DataRead {
  ArjRead end;
  std::vector<ArchivedEntry> entries;
};

/// A data pass over the archive, checking the files `check` chooses (all where it is empty).
DataRead read_data(const fs::path& archive, const DataChoice& check = {}) {
  DataRead out;
  out.end = read_arj_data(archive.string(), check,
                          [&](const ArchivedEntry& e) { out.entries.push_back(e); });
  return out;
}

/// Where the packed data of the entry `name` begins: past its header and extended headers.
size_t data_of(const std::string& bytes, const std::string& name);

// The oracle is arj itself: what it packs, in every method, the data pass unpacks to the
// CRC-32 and size arj wrote, and hands on the entries the headers pass gives.
TEST(ArjReaderTest, TheDataPassUnpacksWhatArjPacksInEveryMethod) {
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
  TempDir dir;
  const fs::path tree = dir / "tree";
  make_tree(tree);
  fs::remove(tree / "link");
  fs::remove(tree / "fifo");
  std::string lines;
  for (int i = 0; lines.size() < 1'200'000; ++i) {
    lines += "line " + std::to_string(i) + " of text, " + std::to_string(i * 7919 % 1000) + "\n";
  }
  testing::write_file(tree / "text.txt", lines);
  testing::write_file(tree / "noise 1m", testing::noise(1'100'000));
  std::string repeated;
  while (repeated.size() < 1'500'000) repeated += "abcdefgh abcdefgh 0123 ";
  testing::write_file(tree / "repeated", repeated);
  testing::write_file(tree / "zeros", std::string(2'000'000, '\0'));
  testing::write_file(tree / "one byte", "x");
  // Noise a little longer than the window, three times: matches that reach far back.
  const std::string window_noise = testing::noise(27'000, 2);
  testing::write_file(tree / "window", window_noise + window_noise + window_noise);
  std::string mixed;
  for (int i = 0; mixed.size() < 300'000; ++i) {
    mixed += std::string(static_cast<size_t>(i % 7 + 1), ' ') + "word" + std::to_string(i);
    mixed += testing::noise(static_cast<size_t>(i % 40)).substr(0, static_cast<size_t>(i % 40));
  }
  testing::write_file(tree / "mixed", mixed);
  for (const char* method : {"-m0", "-m1", "-m2", "-m3", "-m4", "-jm", "-jm1", "-m1 -t1"}) {
    SCOPED_TRACE(method);
    fs::remove(dir / "t.arj");
    ASSERT_TRUE(run_in(tree, std::string("arj a -r -y ") + method + " ../t.arj '*'"));
    std::vector<ArchivedEntry> headers;
    ASSERT_EQ(read_arj_headers((dir / "t.arj").string(),
                               [&](const ArchivedEntry& e) { headers.push_back(e); })
                  .outcome,
              ArjOutcome::read);
    size_t files = 0;
    const DataRead got = read_data(dir / "t.arj", [&](const ArchivedEntry&) {
      ++files;
      return true;
    });
    EXPECT_EQ(got.end.outcome, ArjOutcome::read) << got.end.entry << ": " << got.end.why;
    EXPECT_EQ(got.entries, headers);
    EXPECT_GE(files, 15u);
  }
}

TEST(ArjReaderTest, TheDataPassFailsOnAChosenDamagedEntryOnlyAndLeavesToArjWhatItCannotRead) {
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
  const std::string payload = payload_lines(3000);
  const std::string name = "payload.txt";
  using Damage = std::function<void(std::string&)>;
  const Damage none = [](std::string&) {};
  struct Case {
    const char* what;
    const char* packing;  ///< run in the tree, writes ../t.arj
    Damage damage;
    bool chosen;  ///< the data pass checks the payload (else only the other file)
    ArjOutcome outcome;
    std::string_view why;
  } cases[] = {
      {"a flipped byte in stored data", "-m0",
       [&](std::string& b) { b[data_of(b, name) + payload.size() / 2] ^= 4; }, true,
       ArjOutcome::damaged, texts::arj_data_crc},
      {"a flipped byte in packed data", "-m1", [&](std::string& b) { b[b.size() - 200] ^= 4; },
       true, ArjOutcome::damaged, texts::arj_data_crc},
      {"a flipped byte in the first block's code tables", "-m1",
       [&](std::string& b) { b[data_of(b, name) + 4] ^= 1; }, true, ArjOutcome::damaged,
       texts::arj_data_bad_code},
      {"a flipped byte in method 4's data", "-m4",
       [&](std::string& b) { b[data_of(b, name) + 100] ^= 4; }, true, ArjOutcome::damaged,
       texts::arj_data_crc},
      // Codes read on past the data's end, where arj reads zeros: what they unpack to is
      // arj's to tell.
      {"method 4's data read past its end", "-m4", [&](std::string& b) { b[b.size() - 200] ^= 4; },
       true, ArjOutcome::left_to_arj, texts::arj_left_data},
      {"a flipped byte in data not chosen",
       "-m1",
       [&](std::string& b) { b[b.size() - 200] ^= 4; },
       false,
       ArjOutcome::read,
       {}},
      {"cut off in the data", "-m1", [&](std::string& b) { b.resize(b.size() - 200); }, false,
       ArjOutcome::damaged, texts::arj_cut_off},
      {"garbled", "-gsecret", none, false, ArjOutcome::left_to_arj, texts::arj_garbled},
      {"a volume of several", "-v50K", none, true, ArjOutcome::left_to_arj,
       texts::arj_multi_volume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_damage_tree(dir, payload, name);
    testing::write_file(dir / "tree" / "noise", testing::noise(80'000));
    // The payload last: its data ends just before the end of the archive.
    ASSERT_TRUE(run_in(dir / "tree", std::string("arj a -y ") + c.packing +
                                         " ../t.arj good.txt noise payload.txt"));
    const fs::path archive = dir / "t.arj";
    std::string bytes = testing::read_file(archive);
    c.damage(bytes);
    testing::write_file(archive, bytes);
    const DataRead got = read_data(archive, [&](const ArchivedEntry& e) {
      return e.name == "good.txt" || (c.chosen && e.name == name);
    });
    EXPECT_EQ(got.end.outcome, c.outcome) << got.end.entry << ": " << got.end.why;
    EXPECT_EQ(got.end.why, c.why);
    if (c.outcome == ArjOutcome::read) {
      EXPECT_EQ(got.entries.size(), 3u);
      continue;
    }
    // The failure names the entry (of a volume, the archive), never handed on.
    const std::string entry =
        c.outcome == ArjOutcome::left_to_arj && c.why == texts::arj_multi_volume ? ""
        : c.why == texts::arj_garbled                                            ? "good.txt"
                                                                                 : name;
    EXPECT_EQ(got.end.entry, entry);
    for (const ArchivedEntry& e : got.entries) EXPECT_NE(e.name, entry);
    // arj's own test agrees where the reader calls it damaged.
    if (c.outcome == ArjOutcome::damaged) {
      EXPECT_FALSE(run_in(dir / "tree", "arj t -y ../t.arj > /dev/null"));
    }
  }
}

size_t data_of(const std::string& bytes, const std::string& name) {
  size_t at = header_of(bytes, name);
  at +=
      4 +
      (static_cast<unsigned char>(bytes[at + 2]) | static_cast<unsigned char>(bytes[at + 3]) << 8) +
      4;
  while (true) {
    const size_t extended =
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    at += 2;
    if (extended == 0) return at;
    at += extended + 4;
  }
}

/// Peak resident memory of this process in KiB.
long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A figure for the record, not a check: QUELM_ARJ_FIGURES=N packs N small files and lists them
// both ways, the reader's peak memory taken in a process of its own.
TEST(ArjReaderTest, FiguresForManyEntries) {
  const char* count_text = std::getenv("QUELM_ARJ_FIGURES");
  if (count_text == nullptr) GTEST_SKIP() << "set QUELM_ARJ_FIGURES=100000 to measure";
  if (!installed("arj")) GTEST_SKIP() << "arj is not installed";
  const int count = std::atoi(count_text);
  TempDir dir;
  for (int i = 0; i < count; ++i) {
    const fs::path d = dir / "tree" / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(d);
    testing::write_file(d / ("file " + std::to_string(i)), std::to_string(i));
  }
  ASSERT_TRUE(run_in(dir / "tree", "arj a -r -y ../t.arj '*'"));
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  auto start = Clock::now();
  const auto listed = arj_listing(dir / "t.arj");
  const double listing_ms = ms_since(start);
  start = Clock::now();
  const Read got = read(dir / "t.arj");
  const double reader_ms = ms_since(start);
  ASSERT_TRUE(listed);
  EXPECT_EQ(got.entries, *listed);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = peak_kib();
    size_t entries = 0;
    read_arj_headers((dir / "t.arj").string(), [&](const ArchivedEntry&) { ++entries; });
    const long figures[2] = {before, peak_kib()};
    (void)!::write(pipe_ends[1], figures, sizeof figures);
    ::_exit(entries == got.entries.size() ? 0 : 1);
  }
  long figures[2] = {0, 0};
  ASSERT_EQ(::read(pipe_ends[0], figures, sizeof figures), static_cast<ssize_t>(sizeof figures));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(status, 0);
  std::printf(
      "FIGURES %d entries: arj v + parser %.0f ms, reader %.1f ms, reader's peak memory "
      "%ld KiB before and %ld KiB after the read\n",
      count, listing_ms, reader_ms, figures[0], figures[1]);
}

}  // namespace
}  // namespace quelm
