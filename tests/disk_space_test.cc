// The disk space check on the fake host, with arj's listings captured from the real archiver
// (tests/fixtures/) and the other kinds' archives as the fake archive reader reads them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/kept.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/paths.h"
#include "archive/repack.h"
#include "archive/transaction.h"
#include "archive_rig.h"
#include "host_tree.h"
#include "runcontrol/runcontrol.h"
#include "services/files.h"
#include "startup/startup.h"
#include "support/fake_host.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {
namespace {

TEST(DiskSpaceTest, EstimateIsTwoAndAHalfTimesTheArchive) {
  struct Case {
    int64_t archive_bytes;
    int64_t free_bytes;
    bool enough;
    const char* needed_text;
    const char* free_text;
  } cases[] = {
      {1'000'000, 2'500'000, true, "", ""},
      {1'000'000, 2'499'999, false, "2,500,000", "2,499,999"},
      {3, 7, true, "", ""},
      {3, 6, false, "7", "6"},
      // Byte counts beyond 32 bits: a 5 GB archive needs 12.5 GB.
      {5'000'000'000, 12'499'999'999, false, "12,500,000,000", "12,499,999,999"},
      {5'000'000'000, 12'500'000'000, true, "", ""},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {"work/game.7z"});
    fs::resize_file(rig.tree / "work/game.7z", static_cast<uintmax_t>(c.archive_bytes));
    rig.sys->v.use_archive_listing = "NO";
    rig.fake.disk.free = c.free_bytes;
    EXPECT_EQ(rig.ends(check_disk_space), !c.enough) << c.archive_bytes << " " << c.free_bytes;
    EXPECT_EQ(rig.sys->v.space_needed, c.archive_bytes * 2 + c.archive_bytes / 2);
    EXPECT_EQ(rig.sys->v.space_needed_text, c.needed_text);
    EXPECT_EQ(rig.sys->v.space_free_text, c.free_text);
    EXPECT_EQ(rig.sys->v.message_key, c.enough ? "" : std::string(texts::key_disk_space.text));
    EXPECT_TRUE(rig.ran().empty());
  }
}

TEST(DiskSpaceTest, NoArchiveOrUnknownFreeSpaceIsNoStop) {
  Rig without_archive;
  without_archive.fake.disk.free = 0;
  EXPECT_FALSE(without_archive.ends(check_disk_space));

  Rig unknown(kSingleUserEdition, {"work/game.zip"});
  unknown.sys->v.use_archive_listing = "NO";
  unknown.fake.disk.free = -1;
  EXPECT_FALSE(unknown.ends(check_disk_space));
  EXPECT_EQ(unknown.sys->v.message_key, "");
}

// A FIFO or a device under an archive's name is no archive: an archiver would wait on the one
// for ever and read the other without end.  The kinds after it are still tried.
TEST(DiskSpaceTest, AnArchiveThatIsNoRegularFileCountsAsAbsent) {
  for (const bool with_real_archive : {false, true}) {
    Rig rig(kSingleUserEdition, with_real_archive ? std::vector<std::string>{"work/game.zip"}
                                                  : std::vector<std::string>{});
    ASSERT_EQ(mkfifo((rig.tree / "work/game.arj").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", rig.tree / "work/game.7z");
    fs::create_directory(rig.tree / "work/game.tgz");
    const KindSpec* kind = find_archive_kind(*rig.sys);
    if (!with_real_archive) {
      EXPECT_EQ(kind, nullptr);
      EXPECT_FALSE(rig.ends(check_disk_space));
      EXPECT_FALSE(rig.ends(unpack_archive));
      EXPECT_TRUE(rig.ran().empty());
    } else {
      ASSERT_NE(kind, nullptr);
      EXPECT_EQ(kind->suffix.text, texts::suffix_4.text);
    }
  }
}

/// The space check_disk_space finds needed for `archive` once `prepare` has said what the
/// rig's archiver lists or its archive reader reads.  Free space of exactly that much passes,
/// one byte less stops the run.
int64_t needed_by(const char* archive, int16_t allowance,
                  const std::function<void(Rig&)>& prepare) {
  Rig rig(kSingleUserEdition, {archive});
  rig.sys->v.per_file_allowance = allowance;
  prepare(rig);
  rig.fake.disk.free = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(rig.ends(check_disk_space)) << archive;
  const int64_t needed = rig.sys->v.listing_space_needed;
  EXPECT_EQ(rig.sys->v.space_needed, needed);
  rig.fake.disk.free = needed;
  EXPECT_FALSE(rig.ends(check_disk_space)) << archive;
  rig.fake.disk.free = needed - 1;
  EXPECT_TRUE(rig.ends(check_disk_space)) << archive;
  return needed;
}

/// ... when its archiver lists `listing`; the listing went to home_dir + the temporary name and
/// is gone again.
int64_t needed_by_listing(const char* archive, const std::string& listing, int16_t allowance) {
  std::string listing_file;
  const int64_t needed = needed_by(archive, allowance, [&](Rig& rig) {
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      listing_file = spec.stdout_path;
      testing::write_file(spec.stdout_path, listing);
      return 0;
    };
  });
  EXPECT_FALSE(listing_file.empty()) << archive;
  EXPECT_FALSE(fs::exists(listing_file)) << archive;
  return needed;
}

/// ... when the archive reader reads `entries` from it, and no archiver runs.
int64_t needed_by_entries(const char* archive, const std::vector<ArchivedEntry>& entries,
                          int16_t allowance) {
  return needed_by(archive, allowance, [&](Rig& rig) {
    rig.fake.processes.action = [](const ProcessSpec&) -> std::optional<int> {
      ADD_FAILURE() << "an archiver ran";
      return 0;
    };
    rig.fake.archives.action = [entries](const std::string&, ArchivePass pass,
                                         const std::function<void(const ArchivedEntry&)>& each) {
      EXPECT_EQ(pass, ArchivePass::headers);
      for (const ArchivedEntry& e : entries) each(e);
      return ArchiveRead{true, {}, {}};
    };
  });
}

/// An archive reader that reads an archive of nothing.
ArchiveRead read_nothing(const std::string&, ArchivePass,
                         const std::function<void(const ArchivedEntry&)>&) {
  return {true, {}, {}};
}

/// One tree as the archive reader reads it: a.txt (12 bytes), run.sh (18), sub/b.txt (8893)
/// and an empty directory, below tar's "./".
const std::vector<ArchivedEntry> kEntriesOfOneTree{
    {.name = "./", .type = ArchivedType::directory},       {.name = "./a.txt", .size = 12},
    {.name = "./empty/", .type = ArchivedType::directory}, {.name = "./run.sh", .size = 18},
    {.name = "./sub/", .type = ArchivedType::directory},   {.name = "./sub/b.txt", .size = 8893},
};

TEST(DiskSpaceTest, TheFourKindsOfOneTreeNeedTheSameSpace) {
  // 8923 bytes in 3 files, whether arj lists them or the reader reads them with their
  // directories: two thirds of the allowance for every file.
  for (const int16_t allowance : {int16_t{4096}, int16_t{0}, int16_t{32767}, int16_t{-4096}}) {
    const int64_t expected = 8923 + 3 * allowance * 2 / 3;
    EXPECT_EQ(needed_by_listing("work/game.arj", fixture("listing_arj.txt"), allowance), expected)
        << allowance;
    for (const char* archive : {"work/game.7z", "work/game.tgz", "work/game.zip"}) {
      EXPECT_EQ(needed_by_entries(archive, kEntriesOfOneTree, allowance), expected)
          << archive << " " << allowance;
    }
  }
}

TEST(DiskSpaceTest, TotalsPlusTwoThirdsOfTheAllowancePerFile) {
  EXPECT_EQ(needed_by_listing("work/game.arj", fixture("listing_arj_many.txt"), 4096),
            4893 + 1200 * 4096 * 2 / 3);
  std::vector<ArchivedEntry> many;
  for (int i = 0; i < 1200; ++i) {
    many.push_back({.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                    .size = i < 4893 % 1200 ? 5 : 4});
  }
  EXPECT_EQ(needed_by_entries("work/game.7z", many, 4096), 4893 + 1200 * 4096 * 2 / 3);
  const std::vector<ArchivedEntry> big{{.name = "big.dat", .size = 1'100'000'000}};
  for (const int16_t allowance : {int16_t{4096}, int16_t{-4096}}) {
    EXPECT_EQ(needed_by_entries("work/game.zip", big, allowance),
              1'100'000'000 + allowance * 2 / 3);
  }
}

TEST(DiskSpaceTest, EveryEntryButTheDirectoriesIsAFileAndOnlyFilesHaveBytes) {
  // A fifo, a file, a symbolic link, a device, a hard link (no size of its own) and a file
  // without a size in its header: six files, the bytes of the one sized file.
  using T = ArchivedType;
  const std::vector<ArchivedEntry> entries{
      {.name = "./", .type = T::directory},
      {.name = "./fifo", .type = T::other},
      {.name = "./h", .size = 3},
      {.name = "./l", .type = T::symlink, .size = 5, .link_target = "a.txt"},
      {.name = "./null", .type = T::other, .size = 7},
      {.name = "./a.txt", .type = T::hard_link, .size = 3, .link_target = "h"},
      {.name = "./unsized", .size = 11, .sized = false},
      {.name = "./d/", .type = T::directory},
  };
  EXPECT_EQ(needed_by_entries("work/game.tgz", entries, 4096), 3 + 6 * 4096 * 2 / 3);
}

TEST(DiskSpaceTest, NumbersOfAnyLengthUpToTheLargest) {
  // arj's size field printed as a longer number pushes the rest of its line to the right;
  // bytes read beyond the largest 64-bit value stay there.
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  for (const char* claimed :
       {"1125899906842624", "9223372036854775777", "9223372036854775807", "9223372036854775808",
        "18446744073709551616", "123456789012345678901234567890"}) {
    std::string listing = fixture("listing_arj.txt");
    const size_t at = listing.find("      8923");
    ASSERT_NE(at, std::string::npos);
    listing.replace(at, 10, claimed);
    __int128 exact = 0;
    for (const char* digit = claimed; *digit != 0; ++digit) exact = exact * 10 + (*digit - '0');
    exact += 8192;  // 3 files
    const int64_t expected = exact > kLargest ? kLargest : static_cast<int64_t>(exact);
    EXPECT_EQ(needed_by_listing("work/game.arj", listing, 4096), expected) << claimed;
  }
  const std::vector<ArchivedEntry> huge{{.name = "a", .size = kLargest - 10},
                                        {.name = "b", .size = 6},
                                        {.name = "c", .size = kLargest}};
  EXPECT_EQ(needed_by_entries("work/game.zip", huge, 4096), kLargest);
  EXPECT_EQ(needed_by_entries("work/game.zip", {huge[0], huge[1]}, 0), kLargest - 4);
}

// An archive that is still the file a run packed is measured from the record of its proof; once
// it is another file, or the record counted nothing, it is read again.
TEST(DiskSpaceTest, AnArchiveAsPackedIsMeasuredFromItsRecord) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> after_packing;
    bool read;
  } const cases[] = {
      {"as packed", [](Rig&) {}, false},
      {"written since", [](Rig& r) { testing::write_file(r.tree / "work/game.zip", "other"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/game.zip"});
    rig.sys->v.archive_base = rig.at("work/GAME");
    const KindSpec& zip = kinds()[3];
    const auto p = paths_of(*rig.sys, zip);
    ASSERT_TRUE(p);
    ASSERT_TRUE(rig.sys->host.storage->make_dir(p->kept_dir));
    note_packed(*rig.sys, zip, *p, "zip -ry ", ArchiveTotals{3, 7'000'000});
    c.after_packing(rig);
    rig.fake.archives.action = read_nothing;
    EXPECT_FALSE(rig.ends(measure_archive_listing));
    EXPECT_TRUE(rig.ran().empty());
    EXPECT_EQ(rig.fake.archives.reads.size(), c.read ? 1u : 0u);
    EXPECT_EQ(rig.sys->v.listed_file_count, c.read ? 0 : 3);
  }
}

TEST(DiskSpaceTest, ArjIsListedTheOthersAreRead) {
  struct Case {
    const char* archive;
    Argv listed;  ///< empty: read through the archive reader
    bool reader_refuses = false;
  } cases[] = {
      {"work/game.arj", {}},
      // An ARJ archive that the reader leaves to arj is listed by arj.
      {"work/game.arj", {"@/bin/arj", "v", "@/work/game.arj"}, true},
      {"work/game.7z", {}},
      {"work/game.tgz", {}},
      {"work/game.zip", {}},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {c.archive});
    rig.sys->v.archive_base = rig.at("work/GAME");
    rig.fake.archives.action = read_nothing;
    if (c.reader_refuses) {
      rig.fake.archives.action = [](const std::string&, ArchivePass,
                                    const std::function<void(const ArchivedEntry&)>&) {
        return ArchiveRead{false, {}, "left to arj"};
      };
    }
    EXPECT_FALSE(rig.ends(measure_archive_listing));
    if (c.listed.empty()) {
      EXPECT_TRUE(rig.ran().empty()) << c.archive;
      ASSERT_EQ(rig.fake.archives.reads.size(), 1u) << c.archive;
      EXPECT_EQ(rig.rooted(rig.fake.archives.reads[0].path), std::string("@/") + c.archive);
      EXPECT_EQ(rig.fake.archives.reads[0].pass, ArchivePass::headers);
      continue;
    }
    EXPECT_EQ(rig.fake.archives.reads.size(), 1u) << c.archive;
    ASSERT_EQ(rig.ran().size(), 1u) << c.archive;
    EXPECT_EQ(rig.ran()[0], c.listed);
    EXPECT_EQ(rig.rooted(rig.fake.processes.ran[0].stdout_path),
              "@/home/" + rig.sys->v.temp_name_digits + ".lst");
  }
}

TEST(DiskSpaceTest, ListingEdges) {
  // A listing with no separator line, after a warning of the archiver, measures nothing: the
  // value stays.
  Rig no_separator(kSingleUserEdition, {"work/game.arj"});
  no_separator.sys->v.listing_space_needed = 77;
  no_separator.fake.processes.action = [](const ProcessSpec& spec) -> std::optional<int> {
    testing::write_file(spec.stdout_path, "a warning, and no totals\n");
    return 1;
  };
  EXPECT_FALSE(no_separator.ends(measure_archive_listing));
  EXPECT_EQ(no_separator.sys->v.listing_space_needed, 77);
  // An archive the reader cannot read whole, not even after some entries, stops the run as
  // an archiver's failed listing does, with the entry and the reader's words; nothing is
  // measured, and the archive stays.
  for (const bool some_read : {false, true}) {
    Rig damaged(kSingleUserEdition, {"work/game.zip"});
    damaged.sys->v.listing_space_needed = 77;
    damaged.fake.archives.action = [some_read](
                                       const std::string&, ArchivePass,
                                       const std::function<void(const ArchivedEntry&)>& each) {
      if (some_read) each({.name = "a.txt", .size = 1'000'000});
      return ArchiveRead{false, some_read ? "b.txt" : "", "Truncated ZIP file data"};
    };
    EXPECT_TRUE(damaged.ends(measure_archive_listing)) << some_read;
    EXPECT_EQ(damaged.sys->v.listing_space_needed, 77) << some_read;
    EXPECT_EQ(damaged.fake.archives.reads.size(), 1u);
    EXPECT_TRUE(damaged.ran().empty());
    EXPECT_TRUE(damaged.exists("work/game.zip"));
    const std::vector<std::string>& said = damaged.fake.terminal.error_lines;
    ASSERT_EQ(said.size(), 1u) << some_read;
    EXPECT_NE(said[0].find("measuring GAME.zip stopped: The archive could not be read whole: " +
                           std::string(some_read ? "b.txt" : damaged.at("work/game.zip")) +
                           ": Truncated ZIP file data. Nothing was unpacked"),
              std::string::npos)
        << said[0];
  }

  // A leftover listing under the current temporary name is read instead of listing or
  // reading the archive, and deleted.
  for (const char* archive : {"work/game.arj", "work/game.zip"}) {
    Rig leftover(kSingleUserEdition, {archive});
    make_temp_name(*leftover.sys);
    const fs::path left = leftover.tree / ("home/" + leftover.sys->v.temp_name_digits + ".lst");
    testing::write_file(left, fixture("listing_arj.txt"));
    EXPECT_FALSE(leftover.ends(measure_archive_listing));
    EXPECT_TRUE(leftover.ran().empty());
    EXPECT_TRUE(leftover.fake.archives.reads.empty());
    EXPECT_EQ(leftover.sys->v.listing_space_needed, 8923 + 8192) << archive;
    EXPECT_FALSE(fs::exists(left));
  }

  // Archives of two kinds: the lower kind is measured.
  Rig two(kSingleUserEdition, {"work/game.zip", "work/game.7z"});
  two.fake.archives.action = read_nothing;
  EXPECT_FALSE(two.ends(measure_archive_listing));
  ASSERT_EQ(two.fake.archives.reads.size(), 1u);
  EXPECT_TRUE(two.fake.archives.reads[0].path.ends_with("/work/game.7z"));
}

TEST(DiskSpaceTest, AnArchiveAnotherRunUnpacksWhileItIsMeasuredStopsNothing) {
  // The network edition's second run measures while the first one unpacks: when the archive
  // goes meanwhile, whether its reader or its archiver was reading it, nothing is measured,
  // nothing is said, and the run goes on to find the files in the work directory.
  for (const char* archive : {"work/game.zip", "work/game.arj"}) {
    SCOPED_TRACE(archive);
    Rig rig(kNetworkEdition, {archive});
    rig.sys->v.listing_space_needed = 77;
    const fs::path path = rig.tree / archive;
    rig.fake.archives.action = [path](const std::string&, ArchivePass,
                                      const std::function<void(const ArchivedEntry&)>&) {
      fs::remove(path);
      return ArchiveRead{false, "", "No such file or directory"};
    };
    rig.fake.processes.action = [path](const ProcessSpec&) -> std::optional<int> {
      fs::remove(path);
      return 2;
    };
    EXPECT_FALSE(rig.ends(measure_archive_listing));
    EXPECT_EQ(rig.sys->v.listing_space_needed, 77);
    EXPECT_TRUE(rig.fake.terminal.error_lines.empty());
  }
}

TEST(DiskSpaceTest, MissingListerShowsTheKindsMessage) {
  struct Case {
    const char* archive;
    const char* lister;
    Fixed key;
  } cases[] = {
      {"work/game.arj", "bin/arj", texts::key_arj_missing},
      {"work/game.7z", "bin/7z", texts::key_7z_missing},
      {"work/game.tgz", "bin/tar", texts::key_tar_missing},
      {"work/game.zip", "bin/unzip", texts::key_unzip_missing},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {c.archive});
    fs::remove(rig.tree / c.lister);
    EXPECT_TRUE(rig.ends(check_disk_space)) << c.archive;
    EXPECT_EQ(rig.sys->v.message_key, c.key.text);
    EXPECT_TRUE(rig.ran().empty());
    EXPECT_TRUE(rig.exists(c.archive));
  }
}

TEST(DiskSpaceTest, TemporaryNameIsTheLastEightDigits) {
  struct Case {
    TimeOfDay now;
    int64_t memory;
    const char* digits;
  } cases[] = {
      {{12, 34, 56, 0}, 589824, "23951360"},  // 823,361,536 + 589,824
      {{0, 0, 0, 0}, 1234, "1234"},
      {{23, 59, 59, 99}, int64_t{1} << 40, "86306304"},  // 1,574,678,528 + 2^40
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.fake.clock.now = c.now;
    rig.fake.probes.memory = c.memory;
    make_temp_name(*rig.sys);
    EXPECT_EQ(rig.sys->v.temp_name_digits, c.digits);
    EXPECT_TRUE(rig.sys->str.thousands_separator);
  }
}

}  // namespace
}  // namespace quelm
