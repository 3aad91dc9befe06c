// The disk space check on the fake host, with listings captured from the real archivers
// (tests/fixtures/).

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
#include "archive/kinds.h"
#include "archive/listing.h"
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

/// The space check_disk_space finds needed for `archive` when its archiver lists `listing`.
/// Free space of exactly that much passes, one byte less stops the run; the listing went to
/// home_dir + the temporary name and is gone again.
int64_t needed_by_listing(const char* archive, const std::string& listing, int16_t allowance) {
  Rig rig(kSingleUserEdition, {archive});
  rig.sys->v.per_file_allowance = allowance;
  std::string listing_file;
  rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
    listing_file = spec.stdout_path;
    testing::write_file(spec.stdout_path, listing);
    return 0;
  };
  rig.fake.disk.free = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(rig.ends(check_disk_space)) << archive;
  const int64_t needed = rig.sys->v.listing_space_needed;
  EXPECT_EQ(rig.sys->v.space_needed, needed);
  rig.fake.disk.free = needed;
  EXPECT_FALSE(rig.ends(check_disk_space)) << archive;
  rig.fake.disk.free = needed - 1;
  EXPECT_TRUE(rig.ends(check_disk_space)) << archive;
  EXPECT_EQ(rig.rooted(listing_file), "@/home/" + rig.sys->v.temp_name_digits + ".lst");
  EXPECT_FALSE(fs::exists(listing_file)) << archive;
  return needed;
}

/// The four kinds' listings of one tree, captured from the real archivers: a.txt (12 bytes),
/// run.sh (18), sub/b.txt (8893) and an empty directory.
constexpr std::array<std::array<const char*, 2>, 4> kListingsOfOneTree{{
    {"work/game.arj", "listing_arj.txt"},
    {"work/game.7z", "listing_7z.txt"},
    {"work/game.tgz", "listing_tgz.txt"},
    {"work/game.zip", "listing_zip.txt"},
}};

TEST(DiskSpaceTest, TheFourKindsOfOneTreeNeedTheSameSpace) {
  // 8923 bytes in 3 files, whichever way the archiver counts the two directories: two thirds
  // of the allowance for every file.
  for (const int16_t allowance : {int16_t{4096}, int16_t{0}, int16_t{32767}, int16_t{-4096}}) {
    for (const auto& [archive, listing] : kListingsOfOneTree) {
      EXPECT_EQ(needed_by_listing(archive, fixture(listing), allowance),
                8923 + 3 * allowance * 2 / 3)
          << listing << " " << allowance;
    }
  }
}

TEST(DiskSpaceTest, ListingTotalsPlusTwoThirdsOfTheAllowancePerFile) {
  struct Case {
    const char* archive;
    const char* listing;
    int16_t allowance;
    int64_t needed;
  } cases[] = {
      {"work/game.arj", "listing_arj_many.txt", 4096, 4893 + 1200 * 4096 * 2 / 3},
      {"work/game.7z", "listing_7z_many.txt", 4096, 4893 + 1200 * 4096 * 2 / 3},
      {"work/game.zip", "listing_zip_big.txt", 4096, 1'100'000'000 + 4096 * 2 / 3},
      {"work/game.zip", "listing_zip_big.txt", -4096, 1'100'000'000 - 4096 * 2 / 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needed_by_listing(c.archive, fixture(c.listing), c.allowance), c.needed) << c.listing;
  }
}

TEST(DiskSpaceTest, EveryTarEntryButTheDirectoriesIsAFile) {
  // Real tar output for a fifo, a file, a symbolic link, a device and a hard link, and two
  // lines it could print for other archives: an owner's name with a blank, and a name that
  // looks like a date and a size.
  const std::string listing =
      "drwxr-xr-x root/root         0 2026-12-20 12:15 ./\n"
      "prw-r--r-- root/root         0 2026-12-20 12:15 ./fifo\n"
      "-rw-r--r-- root/root         3 2026-12-20 12:15 ./h\n"
      "lrwxrwxrwx root/root         0 2026-12-20 12:15 ./l -> a.txt\n"
      "crw-r--r-- root/root       1,3 2026-12-20 12:15 ./null\n"
      "hrw-r--r-- root/root         0 2026-12-20 12:15 ./a.txt link to ./h\n"
      "drwxr-xr-x root/root         0 2026-12-20 12:15 ./d/\n"
      "-rw-r--r-- ann lee/staff   100 2026-12-20 12:15 ./7 2026-12-20 x\n"
      "tar: Record size = 8 blocks\n";
  EXPECT_EQ(needed_by_listing("work/game.tgz", listing, 4096), 103 + 6 * 4096 * 2 / 3);
}

TEST(DiskSpaceTest, ListingNumbersOfAnyLengthUpToTheLargest) {
  // The one-tree listings with the size field (the size of sub/b.txt for tar) printed as a
  // longer number: the number pushes the rest of its line to the right.
  const std::array<std::string, 4> printed{"      8923", "        8923", "8893", "     8923"};
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  for (const char* claimed :
       {"1125899906842624", "9223372036854775777", "9223372036854775807", "9223372036854775808",
        "18446744073709551616", "123456789012345678901234567890"}) {
    for (size_t k = 0; k < kListingsOfOneTree.size(); ++k) {
      const auto& [archive, name] = kListingsOfOneTree[k];
      std::string listing = fixture(name);
      const size_t at = listing.find(printed[k]);
      ASSERT_NE(at, std::string::npos) << name;
      listing.replace(at, printed[k].size(), claimed);
      // tar's other two files are 30 bytes; 3 files bring 8192.  Beyond the largest 64-bit
      // value the need stays there.
      __int128 exact = 0;
      for (const char* digit = claimed; *digit != 0; ++digit) exact = exact * 10 + (*digit - '0');
      exact += (k == 2 ? 30 : 0) + 8192;
      const int64_t expected = exact > kLargest ? kLargest : static_cast<int64_t>(exact);
      EXPECT_EQ(needed_by_listing(archive, listing, 4096), expected) << name << " " << claimed;
    }
  }
}

TEST(DiskSpaceTest, ListingCommandsOfTheFourKinds) {
  struct Case {
    const char* archive;
    Argv expected;
  } cases[] = {
      {"work/game.arj", {"@/bin/arj", "v", "@/work/game.arj"}},
      {"work/game.7z", {"@/bin/7z", "l", "@/work/game.7z"}},
      {"work/game.tgz", {"@/bin/tar", "-tvzf", "@/work/game.tgz"}},
      {"work/game.zip", {"@/bin/unzip", "-l", "@/work/game.zip"}},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {c.archive});
    rig.sys->v.archive_base = rig.at("work/GAME");
    EXPECT_FALSE(rig.ends(measure_archive_listing));
    ASSERT_EQ(rig.ran().size(), 1u) << c.archive;
    EXPECT_EQ(rig.ran()[0], c.expected);
    EXPECT_EQ(rig.rooted(rig.fake.processes.ran[0].stdout_path),
              "@/home/" + rig.sys->v.temp_name_digits + ".lst");
  }
}

TEST(DiskSpaceTest, ListingEdges) {
  // A listing with no separator line measures nothing: the value stays.
  Rig no_separator(kSingleUserEdition, {"work/game.zip"});
  no_separator.sys->v.listing_space_needed = 77;
  no_separator.fake.processes.action = [](const ProcessSpec& spec) -> std::optional<int> {
    testing::write_file(spec.stdout_path, "caution: zipfile comment truncated\n");
    return 1;
  };
  EXPECT_FALSE(no_separator.ends(measure_archive_listing));
  EXPECT_EQ(no_separator.sys->v.listing_space_needed, 77);

  // A leftover listing under the current temporary name is read instead of running the
  // archiver, and deleted.
  Rig leftover(kSingleUserEdition, {"work/game.arj"});
  make_temp_name(*leftover.sys);
  const fs::path left = leftover.tree / ("home/" + leftover.sys->v.temp_name_digits + ".lst");
  testing::write_file(left, fixture("listing_arj.txt"));
  EXPECT_FALSE(leftover.ends(measure_archive_listing));
  EXPECT_TRUE(leftover.ran().empty());
  EXPECT_EQ(leftover.sys->v.listing_space_needed, 8923 + 8192);
  EXPECT_FALSE(fs::exists(left));

  // Archives of two kinds: the lower kind is listed.
  Rig two(kSingleUserEdition, {"work/game.zip", "work/game.7z"});
  EXPECT_FALSE(two.ends(measure_archive_listing));
  ASSERT_EQ(two.ran().size(), 1u);
  EXPECT_EQ(two.ran()[0][0], "@/bin/7z");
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
