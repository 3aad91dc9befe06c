// Archive handling on the fake host: the disk space check and the listing parser (on
// listings captured from the real archivers, tests/fixtures/), the program file choice and
// the program run, the unpacking step, the repack dispatcher with its method tables, and the
// end of a run.  Files live in a real temporary tree; every outside program is recorded.

#include "archive/archive.h"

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

#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/repack.h"
#include "archive/transaction.h"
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

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Splits on any run of white space, so a method text with a trailing blank such as "zip plain "
// gives exactly {"zip", "plain"}. An argument that is empty or holds a blank cannot be expressed
// this way, so the expected commands built from table rows rely on the switches having neither.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The path is put together from the QUELM_SOURCE_DIR macro, which the build has to define.
std::string fixture(const std::string& name) {
  return testing::read_file(fs::path(QUELM_SOURCE_DIR) / "tests" / "fixtures" / name);
}

/// A run past its start-up on the fake host: a home directory, a work directory (the current
/// one) and a directory of stand-in archivers, with the variables the start-up would set.
struct Rig {
  // Each entry of `files` is a path below the temporary tree. A trailing "/" makes a directory and
  // a trailing "*" a program that can be started; the star is not part of the name. A plain file
  // holds its own path and a newline, so "home/game.in" holds the line "home/game.in". Several
  // tests count on that content, both for the sizes and for the command lines they expect.
  explicit Rig(const Edition& edition = kSingleUserEdition,
               const std::vector<std::string>& files = {}) {
    // pigz is left out of this list on purpose of the tar tests: its presence beside tar changes
    // the tar commands, so a test that wants it adds "bin/pigz*" itself.
    for (const char* entry : {"home/", "work/", "bin/arj*", "bin/7z*", "bin/tar*", "bin/gzip*",
                              "bin/unzip*", "bin/zip*"}) {
      tree.add(entry);
    }
    for (const std::string& file : files) tree.add(file);
    // The same edition value both builds the system and fills the title fields below, so a test
    // that passes kNetworkEdition gets locks and markers without setting anything else.
    sys = fake.make_system(edition);
    Vars& v = sys->v;
    v.program_title = std::string(edition.program_title);
    v.edition_label = std::string(edition.edition_label);
    v.maker_line = std::string(texts::maker_line.text);
    // Here the trailing slash matters. side_file_base is made by plain appending, so home_dir must
    // end in "/" to give "home/GAME", from which the names "home/GAME.unp", "home/GAME.rep" and
    // "home/GAME.000" in the tests follow. work_dir is set without the slash.
    v.home_dir = at("home/");
    v.work_drive = "C:";
    v.work_dir = at("work");
    // The base is in upper case while most tests create "work/game.zip" in lower case, so finding
    // an archive depends on a lookup that ignores case. A newly packed archive takes the spelling
    // of the base: "GAME.zip".
    v.archive_base = "GAME";
    v.side_file_base = v.home_dir + "GAME";
    v.archive_operations = "NONE";
    v.program_name = "PLAY";
    for (std::string& dir : v.archiver_dir) dir = at("bin/");
    v.use_archive_listing = "YES";
    v.per_file_allowance = 4096;
    // With 0 seconds no closing screen is drawn, so after a run has ended the screen still shows
    // what the last step wrote. The repack tests read the notice row this way.
    v.closing_screen_seconds = 0;
    fake.environment.variables["PATH"] = at("bin");
    // The five fixed arguments: the program runs alone.
    fake.environment.args.assign(6, "x");
    // A constructor cannot use the ASSERT macros, which return from the function. A failure here
    // is recorded and the test goes on with the wrong current directory, so look at this message
    // first when a whole test goes wrong.
    EXPECT_TRUE(change_directory(*sys, v.work_dir));
  }

  // Plain joining, without normalising: a trailing slash in `relative` stays, which the home and
  // archiver directories need.
  std::string at(const std::string& relative) const { return tree.root() + "/" + relative; }
  // fs::exists follows symbolic links, so a link whose target is gone counts as absent. Tests
  // about the link itself use fs::is_symlink instead.
  bool exists(const std::string& relative) const { return fs::exists(tree / relative); }

  /// True when the step ended the program.
  bool ends(const std::function<void(System&)>& step) {
    // The result does not tell why the program ended. check_disk_space ends it only to stop the
    // run, while the program run and the repack end it on success as well, so tests pair this with
    // message_key, ran() or the files left behind.
    return testing::ends_program([&] { step(*sys); });
  }

  /// Every program started, with the tree's root written as "@".
  std::vector<Argv> ran() const {
    // Built anew from the recorded specs at each call, in the order the programs were started.
    // Only the argument lists are copied; the working directory and the output path have to be
    // read from fake.processes.ran.
    std::vector<Argv> all;
    for (const ProcessSpec& spec : fake.processes.ran) {
      Argv argv;
      for (const std::string& word : spec.argv) argv.push_back(rooted(word));
      all.push_back(argv);
    }
    return all;
  }
  // Replaces the root wherever it occurs in the word, not just at its start, so "-o" followed by
  // the root and "/work" becomes "-o@/work". This keeps the expected commands the same although
  // each Rig has a tree of its own. The search starts over after each replacement and ends once
  // the root no longer occurs.
  std::string rooted(std::string word) const {
    const std::string& root = tree.root();
    for (size_t at; (at = word.find(root)) != std::string::npos;)
      word.replace(at, root.size(), "@");
    return word;
  }

  // Members are destroyed in reverse order: the system goes first, then the fake host it was made
  // from, then the directory tree. Keep this order, as the system is built on `fake` and works on
  // files in `tree`.
  testing::HostTree tree;
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
};

// --- Disk space -------------------------------------------------------------------------

TEST(ArchiveDiskSpace, EstimateIsTwoAndAHalfTimesTheArchive) {
  // The estimate is size * 2 + size / 2 in whole numbers. For 3 bytes that is 6 + 1 = 7, so 7 free
  // bytes pass and 6 stop the run. Free space equal to the need is enough. The two texts are
  // filled only when the run is stopped, hence the empty strings beside `true`.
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
    // Sets the size without writing the content. On a file system with sparse files the 5 GB case
    // takes next to no real space.
    fs::resize_file(rig.tree / "work/game.7z", static_cast<uintmax_t>(c.archive_bytes));
    // Switches the listing off, which leaves the estimate as the only measure. The check that
    // nothing ran, at the end of the loop, shows that no archiver was asked.
    rig.sys->v.use_archive_listing = "NO";
    rig.fake.disk.free = c.free_bytes;
    // This comparison also performs the step, so it has to come before the checks of the fields.
    // space_needed is set whether or not the run is stopped.
    EXPECT_EQ(rig.ends(check_disk_space), !c.enough) << c.archive_bytes << " " << c.free_bytes;
    EXPECT_EQ(rig.sys->v.space_needed, c.archive_bytes * 2 + c.archive_bytes / 2);
    EXPECT_EQ(rig.sys->v.space_needed_text, c.needed_text);
    EXPECT_EQ(rig.sys->v.space_free_text, c.free_text);
    EXPECT_EQ(rig.sys->v.message_key, c.enough ? "" : std::string(texts::key_disk_space.text));
    EXPECT_TRUE(rig.ran().empty());
  }
}

// Two ways of having nothing to compare: no archive at all, even with 0 bytes free, and a free
// space that is not known.
TEST(ArchiveDiskSpace, NoArchiveOrUnknownFreeSpaceIsNoStop) {
  Rig without_archive;
  without_archive.fake.disk.free = 0;
  EXPECT_FALSE(without_archive.ends(check_disk_space));

  Rig unknown(kSingleUserEdition, {"work/game.zip"});
  unknown.sys->v.use_archive_listing = "NO";
  // A free space of -1 stands for "unknown" and must not be compared as a number. The archive
  // holds its path and a newline, 14 bytes, so the estimate is 35 and a plain comparison with -1
  // would stop the run.
  unknown.fake.disk.free = -1;
  EXPECT_FALSE(unknown.ends(check_disk_space));
  EXPECT_EQ(unknown.sys->v.message_key, "");
}

// A FIFO or a device under an archive's name is no archive: an archiver would wait on the one
// for ever and read the other without end.  The kinds after it are still tried.
TEST(ArchiveDiskSpace, AnArchiveThatIsNoRegularFileCountsAsAbsent) {
  for (const bool with_real_archive : {false, true}) {
    Rig rig(kSingleUserEdition, with_real_archive ? std::vector<std::string>{"work/game.zip"}
                                                  : std::vector<std::string>{});
    // The first three kinds are each blocked by something that is not a regular file: a FIFO, a
    // link to a device and a directory. Only kind 4 is left for the pass with a real archive, so
    // the search has to go past all three.
    ASSERT_EQ(mkfifo((rig.tree / "work/game.arj").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", rig.tree / "work/game.7z");
    fs::create_directory(rig.tree / "work/game.tgz");
    const KindSpec* kind = find_archive_kind(*rig.sys);
    // The disk check and the unpacking must both treat the directory as holding no archive:
    // neither stops the run and neither starts a program.
    if (!with_real_archive) {
      EXPECT_EQ(kind, nullptr);
      EXPECT_FALSE(rig.ends(check_disk_space));
      EXPECT_FALSE(rig.ends(unpack_archive));
      EXPECT_TRUE(rig.ran().empty());
    } else {
      // ASSERT rather than EXPECT, because the next line follows the pointer.
      ASSERT_NE(kind, nullptr);
      EXPECT_EQ(kind->suffix.text, texts::suffix_4.text);
    }
  }
}

/// The space check_disk_space finds needed for `archive` when its archiver lists `listing`.
/// Free space of exactly that much passes, one byte less stops the run; the listing went to
/// home_dir + the temporary name and is gone again.
int64_t needed_by_listing(const char* archive, const std::string& listing, int16_t allowance) {
  // Runs the check three times on one Rig: with unlimited space to learn the need, with exactly
  // that need, and with one byte less. The need has to be at least 1, because a need of 0 would
  // make the last free space -1, which counts as unknown and stops nothing.
  Rig rig(kSingleUserEdition, {archive});
  rig.sys->v.per_file_allowance = allowance;
  std::string listing_file;
  // Stands in for whichever archiver is started: it writes the given listing to the path meant for
  // its standard output and reports success. The listing is deleted after each check, so the
  // archiver runs again each time, and listing_file holds the path of the last run, which matches
  // the current temp_name_digits.
  rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
    listing_file = spec.stdout_path;
    testing::write_file(spec.stdout_path, listing);
    return 0;
  };
  // The largest value keeps this first check from stopping the run, even for the tests whose need
  // is itself the largest 64-bit value.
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

// The bytes are 12 + 18 + 8893 = 8923. With an allowance of 4096 the need is 8923 + 8192 = 17115,
// with 0 it is 8923, and with -4096 it is 731. With 32767 the product 3 * 32767 = 98301 no longer
// fits 16 bits, so the sum must be worked out in a wider type than the allowance has.
TEST(ArchiveDiskSpace, TheFourKindsOfOneTreeNeedTheSameSpace) {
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

TEST(ArchiveDiskSpace, ListingTotalsPlusTwoThirdsOfTheAllowancePerFile) {
  // For 1200 files the product is divided last: 1200 * 4096 * 2 / 3 = 3,276,800 exactly. For a
  // single file 8192 / 3 is cut to 2730, and the negative allowance gives -2730, not -2731, so the
  // division cuts towards zero on both sides.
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

TEST(ArchiveDiskSpace, EveryTarEntryButTheDirectoriesIsAFile) {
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
  // The bytes are 3 + 100; the device's "1,3" is no size. Six entries count as files: the FIFO, h,
  // the symbolic link, the device, the hard link and the file of "ann lee". The two directories
  // and tar's own message do not. The allowance adds 6 * 4096 * 2 / 3 = 16384, which makes 16487.
  EXPECT_EQ(needed_by_listing("work/game.tgz", listing, 4096), 103 + 6 * 4096 * 2 / 3);
}

TEST(ArchiveDiskSpace, ListingNumbersOfAnyLengthUpToTheLargest) {
  // The one-tree listings with the size field (the size of sub/b.txt for tar) printed as a
  // longer number: the number pushes the rest of its line to the right.
  const std::array<std::string, 4> printed{"      8923", "        8923", "8893", "     8923"};
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  // The first number is an ordinary large one: with 8192 added the need is 1125899906850816. The
  // second is 30 below the largest value, so tar's other two files bring the byte sum exactly to
  // the limit and the allowance takes it over. The fourth is one above the limit, the fifth is
  // 2^64, which would wrap to 0 in 64 bits, and the last has 30 digits.
  for (const char* claimed :
       {"1125899906842624", "9223372036854775777", "9223372036854775807", "9223372036854775808",
        "18446744073709551616", "123456789012345678901234567890"}) {
    for (size_t k = 0; k < kListingsOfOneTree.size(); ++k) {
      const auto& [archive, name] = kListingsOfOneTree[k];
      std::string listing = fixture(name);
      const size_t at = listing.find(printed[k]);
      // Without this stop a fixture that no longer holds the number would make replace() throw
      // instead of naming the listing.
      ASSERT_NE(at, std::string::npos) << name;
      listing.replace(at, printed[k].size(), claimed);
      // tar's other two files are 30 bytes; 3 files bring 8192.  Beyond the largest 64-bit
      // value the need stays there.
      __int128 exact = 0;
      // The expected value is worked out in 128 bits, which hold the 30-digit number, and is
      // limited only at the end. The expectation therefore cannot overflow in the way the tested
      // code is meant to avoid.
      for (const char* digit = claimed; *digit != 0; ++digit) exact = exact * 10 + (*digit - '0');
      exact += (k == 2 ? 30 : 0) + 8192;
      const int64_t expected = exact > kLargest ? kLargest : static_cast<int64_t>(exact);
      EXPECT_EQ(needed_by_listing(archive, listing, 4096), expected) << name << " " << claimed;
    }
  }
}

// The four listing commands. Kind 4 lists with unzip, not with the zip program it packs with.
TEST(ArchiveDiskSpace, ListingCommandsOfTheFourKinds) {
  struct Case {
    const char* archive;
    Argv expected;
  } cases[] = {
      {"work/game.arj", {"@/bin/arj", "l", "@/work/game.arj"}},
      {"work/game.7z", {"@/bin/7z", "l", "@/work/game.7z"}},
      {"work/game.tgz", {"@/bin/tar", "-tvzf", "@/work/game.tgz"}},
      {"work/game.zip", {"@/bin/unzip", "-l", "@/work/game.zip"}},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {c.archive});
    // Here the base carries a directory. The expected commands name "game" in lower case, so the
    // archiver has to be given the spelling found on disk and not the base as it was set.
    rig.sys->v.archive_base = rig.at("work/GAME");
    EXPECT_FALSE(rig.ends(measure_archive_listing));
    // Stops the test before the first element is read from an empty list.
    ASSERT_EQ(rig.ran().size(), 1u) << c.archive;
    EXPECT_EQ(rig.ran()[0], c.expected);
    EXPECT_EQ(rig.rooted(rig.fake.processes.ran[0].stdout_path),
              "@/home/" + rig.sys->v.temp_name_digits + ".lst");
  }
}

// Covers a listing that cannot be read, one that is there already, and a choice between two
// archives.
TEST(ArchiveDiskSpace, ListingEdges) {
  // A listing with no separator line measures nothing: the value stays.
  Rig no_separator(kSingleUserEdition, {"work/game.zip"});
  // Any value that a measurement would not give by chance will do. If it is still there
  // afterwards, the step has not written the field.
  no_separator.sys->v.listing_space_needed = 77;
  no_separator.fake.processes.action = [](const ProcessSpec& spec) -> std::optional<int> {
    testing::write_file(spec.stdout_path, "caution: zipfile comment truncated\n");
    // The exit code 9 must not end the run either: a listing that measures nothing is no reason to
    // stop.
    return 9;
  };
  EXPECT_FALSE(no_separator.ends(measure_archive_listing));
  EXPECT_EQ(no_separator.sys->v.listing_space_needed, 77);

  // A leftover listing under the current temporary name is read instead of running the
  // archiver, and deleted.
  Rig leftover(kSingleUserEdition, {"work/game.arj"});
  // The name is made first, so that the leftover can be put exactly where the step will look for
  // it. The fake clock stands still in between.
  make_temp_name(*leftover.sys);
  const fs::path left = leftover.tree / ("home/" + leftover.sys->v.temp_name_digits + ".lst");
  testing::write_file(left, fixture("listing_arj.txt"));
  EXPECT_FALSE(leftover.ends(measure_archive_listing));
  EXPECT_TRUE(leftover.ran().empty());
  // The fixture's 8923 bytes plus 3 * 4096 * 2 / 3 = 8192. As no program ran, the numbers can only
  // have come from the leftover.
  EXPECT_EQ(leftover.sys->v.listing_space_needed, 8923 + 8192);
  EXPECT_FALSE(fs::exists(left));

  // Archives of two kinds: the lower kind is listed.
  Rig two(kSingleUserEdition, {"work/game.zip", "work/game.7z"});
  // The archives are given with zip first, but 7z is kind 2 and zip is kind 4, so the order of the
  // kinds decides and not the order of creation.
  EXPECT_FALSE(two.ends(measure_archive_listing));
  ASSERT_EQ(two.ran().size(), 1u);
  EXPECT_EQ(two.ran()[0][0], "@/bin/7z");
}

TEST(ArchiveDiskSpace, MissingListerShowsTheKindsMessage) {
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
    // The Rig puts all archivers in place, so the absent one has to be removed after it is built.
    // No program may start, and the archive must survive the stop.
    fs::remove(rig.tree / c.lister);
    EXPECT_TRUE(rig.ends(check_disk_space)) << c.archive;
    EXPECT_EQ(rig.sys->v.message_key, c.key.text);
    EXPECT_TRUE(rig.ran().empty());
    EXPECT_TRUE(rig.exists(c.archive));
  }
}

// The name comes from a number for the time plus the free memory, cut to its last eight digits:
// 823,361,536 + 589,824 = 823,951,360 gives "23951360". A shorter number is not filled up with
// zeros, so 1234 stays "1234". The sum has to be held in 64 bits for the case with 2^40 bytes of
// memory.
TEST(ArchiveDiskSpace, TemporaryNameIsTheLastEightDigits) {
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
    // The digits hold no separators, yet the setting that puts them into numbers is on after the
    // call. Code that runs later and prints numbers sees it on.
    EXPECT_TRUE(rig.sys->str.thousands_separator);
  }
}

// --- Program file choice and program run -----------------------------------------------

TEST(ArchiveProgramChoice, TheFirstSuffixFoundDecidesHowTheProgramRuns) {
  // A file named play or play.bin is started directly and is preferred to play.sh, which is handed
  // to /bin/sh. When a directory part is set, only that directory counts: in the fourth case
  // work/play is passed over, and in the fifth work/play.sh does not make up for the absent file
  // in BIN.
  struct Case {
    std::vector<std::string> files;
    const char* program_dir;  // nullptr: no directory part
    Argv expected;            // empty: no program file
  } cases[] = {
      {{"work/play*", "work/play.sh"}, nullptr, {"@/work/play"}},
      {{"work/play.bin*", "work/play.sh"}, nullptr, {"@/work/play.bin"}},
      {{"work/play.sh"}, nullptr, {"/bin/sh", "@/work/play.sh"}},
      {{"work/bin/play.sh", "work/play*"}, "BIN", {"/bin/sh", "@/work/bin/play.sh"}},
      {{"work/play.sh"}, "BIN", {}},
      {{"work/play/"}, nullptr, {}},  // a directory is no program file
      {{}, nullptr, {}},
  };
  for (const Case& c : cases) {
    for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
      Rig rig(*edition, c.files);
      // Both fields have to be set, the flag and the name. "BIN" is found as "bin", so this lookup
      // ignores case as well.
      if (c.program_dir) {
        rig.sys->v.program_has_dir = 1;
        rig.sys->v.program_dir = c.program_dir;
      }
      // True in both outcomes: the run ends after the program, or with the message that there is
      // no program file. The checks below tell the two apart.
      EXPECT_TRUE(rig.ends(choose_program_run));
      // Without a program file the help variant depends on the edition, which is why each case is
      // run with both.
      if (c.expected.empty()) {
        EXPECT_TRUE(rig.ran().empty());
        EXPECT_EQ(rig.sys->v.message_key, texts::key_no_program_file.text);
        EXPECT_EQ(rig.sys->v.help_variant, edition->network ? texts::error_variant_selector.text
                                                            : texts::help_variant_selector.text);
        continue;
      }
      ASSERT_EQ(rig.ran().size(), 1u);
      EXPECT_EQ(rig.ran()[0], c.expected);
      EXPECT_EQ(rig.sys->v.message_key, "");
    }
  }
}

// argv counts the program's own path and five fixed arguments, so 6 entries pass nothing on and 14
// pass all eight: 13 entries give 13 - 6 = 7. Fewer than 6 or more than 14 keep the program from
// running, but the commands before and after it run in every case.
TEST(ArchiveProgramRun, TheArgumentCountDecidesWhatTheProgramGets) {
  const Argv eight{"a1", "B2", "c3", "d4", "e5", "f6", "g7", "h8"};
  struct Case {
    size_t count;  // argv entries, the program's own path included
    bool runs;
    size_t passed;
  } cases[] = {
      {4, false, 0}, {5, false, 0}, {6, true, 0},   {7, true, 1},
      {13, true, 7}, {14, true, 8}, {15, false, 0}, {20, false, 0},
  };
  for (const Case& c : cases) {
    // The command files hold their own paths as their single line, which is why "home/game.in"
    // turns up below as a shell command.
    Rig rig(kSingleUserEdition, {"work/play.sh", "home/game.in", "home/game.out"});
    rig.fake.environment.args.assign(c.count, "x");
    Vars& v = rig.sys->v;
    // The eight arguments are separate fields, so an array of their addresses lets the loop fill
    // them. argv itself holds only "x"; the values expected later show that the program gets these
    // fields, with their case kept, and not the raw arguments.
    for (size_t i = 0; i < 8; ++i) {
      *std::array{&v.program_arg_1, &v.program_arg_2, &v.program_arg_3, &v.program_arg_4,
                  &v.program_arg_5, &v.program_arg_6, &v.program_arg_7, &v.program_arg_8}[i] =
          eight[i];
    }
    EXPECT_TRUE(rig.ends(run_program));
    std::vector<Argv> expected{{"/bin/sh", "-c", "home/game.in"}};
    if (c.runs) {
      Argv program{"/bin/sh", "@/work/play.sh"};
      // Inserts only the first `passed` of the eight, so a program that got one argument too many
      // or in another order would fail the comparison.
      program.insert(program.end(), eight.begin(), eight.begin() + static_cast<long>(c.passed));
      expected.push_back(program);
    }
    expected.push_back({"/bin/sh", "-c", "home/game.out"});
    EXPECT_EQ(rig.ran(), expected) << c.count;
  }
}

TEST(ArchiveProgramRun, CommandFilesRunLineByLineWhereTheProgramRuns) {
  Rig rig(kSingleUserEdition, {"work/tools/play*"});
  // Three line endings at once: CR LF, an empty line and a last line with no ending. The CR must
  // not reach the shell, the empty line is still run as an empty command, and the last line is not
  // lost.
  testing::write_file(rig.tree / "home/game.in", "echo one\r\n\r\necho three");
  testing::write_file(rig.tree / "home/game.out", "echo after\n");
  rig.fake.environment.args.assign(6, "x");
  rig.sys->v.program_has_dir = 1;
  rig.sys->v.program_dir = "TOOLS";
  // Moves the run away from the work directory. Otherwise the directories of the commands before
  // the program could not be told from a fixed choice of the work directory.
  ASSERT_TRUE(change_directory(*rig.sys, rig.at("home")));
  EXPECT_TRUE(rig.ends(run_program_prefixed));
  const std::vector<Argv> expected{{"/bin/sh", "-c", "echo one"},
                                   {"/bin/sh", "-c", ""},
                                   {"/bin/sh", "-c", "echo three"},
                                   {"@/work/tools/play"},
                                   {"/bin/sh", "-c", "echo after"}};
  EXPECT_EQ(rig.ran(), expected);
  // The before-commands run where the run stood; the program and the after-commands in the
  // program's directory.
  std::vector<std::string> dirs;
  for (const ProcessSpec& spec : rig.fake.processes.ran)
    dirs.push_back(rig.rooted(spec.working_dir));
  EXPECT_EQ(dirs, (std::vector<std::string>{"@/home", "@/home", "@/home", "@/work/tools",
                                            "@/work/tools"}));
}

// A signal during the first before-command: nothing else starts but the packer, and the
// packer is shielded from the signals that come while it runs.
TEST(ArchiveProgramRun, ASignalStartsNothingMoreButTheRepack) {
  Rig rig(kSingleUserEdition, {"work/play*"});
  testing::write_file(rig.tree / "home/game.in", "echo one\necho two\n");
  testing::write_file(rig.tree / "home/game.out", "echo after\n");
  rig.sys->v.archive_operations = "ZIP";
  bool shielded_when_packing = false;
  // The signal number is set while each program runs, so the first command is already enough:
  // "echo two", the program and "echo after" must not start. The shield can only be seen from
  // inside the packer's run, so it is noted here and checked later.
  rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
    rig.fake.end_requests.number = 15;
    if (rig.rooted(spec.argv[0]) == "@/bin/zip")
      shielded_when_packing = rig.fake.end_requests.shielded;
    return 0;
  };
  EXPECT_TRUE(rig.ends(run_program));
  const auto ran = rig.ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (Argv{"/bin/sh", "-c", "echo one"}));
  EXPECT_EQ(ran[1][0], "@/bin/zip");
  EXPECT_TRUE(shielded_when_packing);
}

// With neither game.in nor game.out in home/, the program is the only thing started, and their
// absence is no error.
TEST(ArchiveProgramRun, MissingCommandFilesAreSkipped) {
  Rig rig(kSingleUserEdition, {"work/play*"});
  rig.fake.environment.args.assign(6, "x");
  EXPECT_TRUE(rig.ends(run_program_prefixed));
  EXPECT_EQ(rig.ran(), (std::vector<Argv>{{"@/work/play"}}));
}

// --- Unpacking --------------------------------------------------------------------------

/// Relative path -> content.
using Files = std::map<std::string, std::string>;

struct Kind {
  const char* code;
  const char* suffix;
  bool moves;  ///< The kind removes what it packed.
};

// Tries the codes in the order of the kinds, as the dispatcher does, so "ZIP0" still gives ".zip".
// A text with no code gives the last row, so callers should pass only operations that name a kind.
// The table is static, which keeps the returned reference valid.
const Kind& kind_of(const std::string& operations) {
  static const Kind kinds[] = {
      {"ARJ", ".arj", false}, {"7ZP", ".7z", true}, {"TGZ", ".tgz", false}, {"ZIP", ".zip", true}};
  for (const Kind& kind : kinds) {
    if (operations.find(kind.code) != std::string::npos) return kind;
  }
  return kinds[3];
}

// Without a slash find_last_of returns npos, and npos + 1 is 0, so the whole text comes back.
std::string basename_of(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

/// The listing the archiver named by `program` writes of `files`, in its own format.
std::string listing_of(const std::string& program, const Files& files) {
  // Writes just enough of each format for the listing parsers: the opening line that marks a
  // listing as the archiver's own, then one record for each entry. Any name other than arj, 7z and
  // unzip gives tar's format.
  std::ostringstream out;
  int n = 0;
  if (program == "arj") out << "------------ ---------- ---------- -----\n";
  if (program == "7z") out << "----------\n";
  if (program == "unzip") out << "Archive:  x\nZip file size: 1 bytes, number of entries: 1\n";
  // Remembers the directories already written, so that a directory with several files in it is
  // listed once, ahead of its first file.
  std::set<std::string> dirs;
  for (const auto& [name, content] : files) {
    // Goes from slash to slash, so "a/b/c.txt" yields the directories "a" and "a/b" in that order.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      // For arj the first test already skips the directory, as its listing holds none. For the
      // others insert() reports whether the name is new.
      if (program == "arj" || !dirs.insert(name.substr(0, slash)).second) continue;
      const std::string dir = name.substr(0, slash);
      if (program == "7z") out << "Path = " << dir << "\nSize = 0\nAttributes = D drwxr-xr-x\n\n";
      if (program == "unzip")
        out << "drwxr-xr-x  3.0 unx  0 bx stor 20261220.120717 " << dir << "/\n";
      if (program == "tar") out << "drwxr-xr-x 0/0 0 2026-12-20 12:07:17 ./" << dir << "/\n";
    }
    const size_t size = content.size();
    if (program == "arj") {
      // The number is written with two fixed zeros, so it keeps three digits for up to nine files.
      // The size is given twice, once as the original and once as the packed size.
      out << "00" << ++n << ") " << name << "\n 11 UNIX  " << size << "  " << size
          << " 1.000 26-12-20 12:07:17 -rw-r--r-- ---  +0\n";
    } else if (program == "7z") {
      out << "Path = " << name << "\nSize = " << size << "\nAttributes = A -rw-r--r--\n\n";
    } else if (program == "unzip") {
      out << "-rw-r--r--  3.0 unx  " << size << " tx stor 20261220.120717 " << name << "\n";
    } else {
      out << "-rw-r--r-- 0/0 " << size << " 2026-12-20 12:07:17 ./" << name << "\n";
    }
  }
  if (program == "arj") out << "------------ ---------- ---------- -----\n";
  return out.str();
}

/// Stand-in archivers for the transactions.  Listings of `archive`; an unpacker writes its
/// files into the directory its command names (`written`, when set, instead: what a full disk
/// leaves); a packer writes the temporary archive it names and then lists `packed` (what
/// holds is what it writes: `packed` or the work directory's files as given).
struct FakeArchivers {
  // What an unpacker writes and, unless `packed` is set, what every listing names.
  Files archive;
  // Unset is not the same as empty: an empty map would mean that nothing at all was written. The
  // listing still names `archive`, so the two disagree just as they do after a failed unpacking.
  std::optional<Files> written;
  // Replaces `archive` in the listings, which makes a finished archive appear to lack a file or to
  // hold one at another size.
  std::optional<Files> packed;
  // Returned after the temporary archive has been written, so a failing packer still leaves a file
  // that the caller has to remove.
  int pack_exit = 0;
  int test_exit = 0;
  std::vector<std::string> seen_before_packing;  ///< entries of the work directory then
  std::function<void()> while_packing;           ///< what else happens while the packer runs

  // The order of the tests counts: packing is recognised first, then the test command "t", and
  // what is left is an unpacking, a listing or, with tar, both in one run. The exit code of the
  // last group is always 0, so errors there must be found from the files and not from the code.
  std::optional<int> operator()(const ProcessSpec& spec, const std::string& work) {
    const std::string program = basename_of(spec.argv[0]);
    const auto has = [&](const std::string& word) {
      return std::find(spec.argv.begin(), spec.argv.end(), word) != spec.argv.end();
    };
    // arj and 7z pack with the command "a" and tar with "-czf"; the zip program does nothing else
    // here, so its name alone is enough.
    const bool packing = has("a") || program == "zip" || has("-czf");
    if (packing) {
      // Taken before the temporary archive is written, so the list shows only what the packer
      // itself would find. The directory is read in no fixed order, so compare it sorted.
      for (const auto& entry : fs::recursive_directory_iterator(work)) {
        seen_before_packing.push_back(fs::relative(entry.path(), work).string());
      }
      for (const std::string& word : spec.argv) {
        // The length test comes first because size() - 4 would wrap round for a shorter word, and
        // substr() would throw.
        if (word.size() > 4 && word.substr(word.size() - 4) == ".new")
          testing::write_file(word, "x");
      }
      if (while_packing) while_packing();
      return pack_exit;
    }
    const Files& listed = packed ? *packed : archive;
    if (has("t")) return test_exit;
    std::string target;
    // Each unpacker names its directory in its own way: arj by a word ending in "/", 7z by "-o"
    // with the directory joined to it, tar by the word after "-C" and unzip by the word after
    // "-d". When none is found the command is a plain listing and no file is written.
    for (size_t i = 1; i < spec.argv.size(); ++i) {
      const std::string& word = spec.argv[i];
      if (program == "arj" && has("x") && word.back() == '/') target = word;
      // The program has to be checked too: unzip also gets "-o", but there it is a switch that
      // names no directory.
      if (program == "7z" && word.rfind("-o", 0) == 0) target = word.substr(2);
      if ((word == "-C" || word == "-d") && i + 1 < spec.argv.size()) target = spec.argv[i + 1];
    }
    if (!target.empty()) {
      // Creates the parent directories first, as the names may hold slashes and the unpacking
      // directory may be new.
      for (const auto& [name, content] : written ? *written : archive) {
        fs::create_directories((fs::path(target) / name).parent_path());
        testing::write_file(fs::path(target) / name, content);
      }
    }
    if (!spec.stdout_path.empty())
      testing::write_file(spec.stdout_path, listing_of(program, listed));
    return 0;
  }
};

// Keeps a reference to `archivers`, so it must live as long as the Rig runs programs, and changes
// made to it after this call still take effect. The work path is copied, since the local is gone
// when the action is called. A later assignment to the action replaces this one.
void serve(Rig& rig, FakeArchivers& archivers) {
  const std::string work = rig.at("work");
  rig.fake.processes.action = [&archivers, work](const ProcessSpec& spec) {
    return archivers(spec, work);
  };
}

// The sizes are 5 and 11 bytes; the tests that cut a file short or leave it out are measured
// against these.
const Files kArchived{{"play.sh", "echo\n"}, {"sub/data.txt", "data 12345\n"}};

TEST(ArchiveTransaction, ProofListingsOfTheRealArchivers) {
  // The same tree in each: a file with a blank in its name, a file in a directory, a hard
  // link to it, a symbolic link and an empty directory (arj follows the link and stores no
  // directories).
  using T = EntryType;
  // The last value tells a stated size of 0 from none at all: the hard link in arj and tar is
  // listed with 0 and false, while the directories of 7z and zip carry 0 and true. The symbolic
  // link has size 10 where it is stored as a link, the length of "a file.txt", and 6 in arj, the
  // size of the file behind it.
  const ListedEntry file{"a file.txt", T::file, 6, true};
  const ListedEntry in_sub{"sub/n.bin", T::file, 5, true};
  const ListedEntry sub{"sub", T::directory, 0, true};
  const ListedEntry empty{"sub/empty", T::directory, 0, true};
  struct Case {
    int kind;
    const char* fixture;
    std::vector<ListedEntry> entries;
  } cases[] = {
      {1,
       "proof_arj.txt",
       {in_sub, {"hard.bin", T::file, 0, false}, file, {"lnk", T::file, 6, true}}},
      {2,
       "proof_7z.txt",
       {sub, empty, file, {"hard.bin", T::file, 5, true}, {"lnk", T::link, 10, true}, in_sub}},
      {3,
       "proof_tgz.txt",
       {{"hard.bin", T::file, 5, true},
        file,
        {"lnk", T::link, 0, false},
        {"sub", T::directory, 0, false},
        {"sub/empty", T::directory, 0, false},
        {"sub/n.bin", T::file, 0, false}}},
      {4,
       "proof_zip.txt",
       {{"hard.bin", T::file, 5, true}, file, {"lnk", T::link, 10, true}, sub, empty, in_sub}},
  };
  // The parser is fed line by line and then told that the input is over. Only after finish() are
  // the entries complete, as a record may still be open when the last line has been read. The
  // kinds are numbered from 1, the table from 0.
  for (const Case& c : cases) {
    auto parser = kinds()[static_cast<size_t>(c.kind - 1)].listing();
    std::istringstream in(fixture(c.fixture));
    for (std::string line; std::getline(in, line);) parser->line(line);
    parser->finish();
    EXPECT_TRUE(parser->recognised) << c.fixture;
    EXPECT_EQ(parser->entries, c.entries) << c.fixture;
  }
  // Another archiver's listing, or an error text, proves nothing.
  for (int kind = 1; kind <= 4; ++kind) {
    // Each parser gets a foreign listing: tar's for the others and zip's for tar. Not being
    // recognised is what later keeps an archive from being deleted on the word of such a text.
    auto parser = kinds()[static_cast<size_t>(kind - 1)].listing();
    std::istringstream in(fixture(kind == 3 ? "proof_zip.txt" : "proof_tgz.txt"));
    for (std::string line; std::getline(in, line);) parser->line(line);
    parser->finish();
    EXPECT_FALSE(parser->recognised) << kind;
  }
}

TEST(ArchiveUnpack, TheFirstKindFoundIsUnpackedAndDeleted) {
  // arj, 7z and unzip are asked for a listing first and then unpack. tar does both in one run, as
  // its verbose output is the listing. The switch setting "YES" adds "-qq" to unzip's unpacking
  // and changes nothing for tar. In the second case only the 7z archive is used and the zip file
  // stays.
  struct Case {
    std::vector<std::string> archives;
    const char* switch_setting;
    std::vector<Argv> expected;  // empty: nothing runs
    std::vector<std::string> left;
  } cases[] = {
      {{"work/game.arj"},
       "",
       {{"@/bin/arj", "v", "@/work/game.arj"},
        {"@/bin/arj", "x", "@/work/game.arj", "@/work/.quelm-tmp/unpack/", "-y"}},
       {}},
      {{"work/game.7z", "work/game.zip"},
       "",
       {{"@/bin/7z", "l", "-slt", "@/work/game.7z"},
        {"@/bin/7z", "x", "-y", "-o@/work/.quelm-tmp/unpack", "@/work/game.7z"}},
       {"work/game.zip"}},
      {{"work/game.tgz"},
       "YES",
       {{"@/bin/tar", "--numeric-owner", "--full-time", "-xvvzf", "@/work/game.tgz", "-C",
         "@/work/.quelm-tmp/unpack"}},
       {}},
      {{"work/game.zip"},
       "",
       {{"@/bin/unzip", "-Z", "-T", "@/work/game.zip"},
        {"@/bin/unzip", "-o", "@/work/game.zip", "-d", "@/work/.quelm-tmp/unpack"}},
       {}},
      {{"work/game.zip"},
       "YES",
       {{"@/bin/unzip", "-Z", "-T", "@/work/game.zip"},
        {"@/bin/unzip", "-o", "-qq", "@/work/game.zip", "-d", "@/work/.quelm-tmp/unpack"}},
       {}},
      {{}, "YES", {}, {}},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, c.archives);
    FakeArchivers archivers{kArchived};
    serve(rig, archivers);
    rig.sys->v.archiver4_switch_setting = c.switch_setting;
    EXPECT_FALSE(rig.ends(unpack_archive));
    EXPECT_EQ(rig.ran(), c.expected);
    std::vector<std::string> left;
    // Keeps the order of c.archives, so the result can be compared directly with the expected
    // list.
    for (const std::string& archive : c.archives) {
      if (rig.exists(archive)) left.push_back(archive);
    }
    EXPECT_EQ(left, c.left);
    if (!c.expected.empty()) {
      // The file in the subdirectory is checked, because it shows that the content came out of the
      // temporary directory with its path kept.
      EXPECT_EQ(testing::read_file(rig.tree / "work/sub/data.txt"), "data 12345\n");
    }
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  }
}

TEST(ArchiveUnpack, TheArchiveGoesOnlyWhenEveryListedFileIsInPlace) {
  // In the first three failing cases the archiver reports success, so only a comparison of the
  // listing with the files can find the loss: in the second case data.txt has 0 bytes instead of
  // 11. The last two make a file operation fail after a good unpacking. In every failing case the
  // run has to end and the archive has to stay.
  struct Case {
    const char* what;
    std::function<void(Rig&, FakeArchivers&)> arrange;
    bool deleted;
  } cases[] = {
      {"every file at its size", [](Rig&, FakeArchivers&) {}, true},
      // arj on a full disk: files written empty, and an exit code of 0.
      {"a file cut short",
       [](Rig&, FakeArchivers& a) {
         a.written = Files{{"play.sh", "echo\n"}, {"sub/data.txt", ""}};
       },
       false},
      {"a file missing",
       [](Rig&, FakeArchivers& a) {
         a.written = Files{{"play.sh", "echo\n"}};
       },
       false},
      {"a listing that is none",
       [](Rig& r, FakeArchivers& a) {
         r.fake.processes.action = [&a, work = r.at("work")](const ProcessSpec& spec) {
           auto code = a(spec, work);
           if (!spec.stdout_path.empty()) testing::write_file(spec.stdout_path, "Error\n");
           return code;
         };
       },
       false},
      {"a rename that fails",
       [](Rig& r, FakeArchivers&) {
         // Fails the move of "sub" only. play.sh is moved before it, so the unpacking breaks off
         // half-way with one file already in place, and the archive is still the only full copy.
         r.fake.storage.fail = [](const std::string& op, const std::string& path) {
           return op == "rename" && path.size() > 4 && path.substr(path.size() - 4) == "/sub";
         };
       },
       false},
      {"a flush that fails",
       [](Rig& r, FakeArchivers&) {
         // Fails at the first flush, which comes before any file has been moved out of the
         // temporary directory.
         r.fake.storage.fail = [](const std::string& op, const std::string&) {
           return op == "sync_file_system";
         };
       },
       false},
  };
  for (const char* archive : {"work/game.arj", "work/game.7z", "work/game.tgz", "work/game.zip"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archive) + ": " + c.what);
      Rig rig(kSingleUserEdition, {archive});
      FakeArchivers archivers{kArchived};
      serve(rig, archivers);
      // Must come after serve(), since one of the cases puts its own action in place of the one
      // set there.
      c.arrange(rig, archivers);
      EXPECT_EQ(rig.ends(unpack_archive), !c.deleted);
      // EXPECT_NE on two bools demands that exactly one is true: the archive is there or it was to
      // be deleted. The temporary directory has to be gone in both outcomes.
      EXPECT_NE(rig.exists(archive), c.deleted);
      EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
      if (c.deleted) EXPECT_EQ(testing::read_file(rig.tree / "work/play.sh"), "echo\n");
    }
  }
}

TEST(ArchiveUnpack, AnArchiveThatIsNotUnpackedStays) {
  // An absent archiver does not end the run here: the step returns and leaves the archive alone.
  // One that fails, is killed (137 is 128 + 9) or cannot be started does end it. `runs` tells
  // whether the start got as far as being recorded.
  struct Case {
    const char* what;
    int exit_code;
    std::function<void(Rig&)> arrange;
    bool ends;
    bool runs;
  } cases[] = {
      {"the archiver fails", 1, [](Rig&) {}, true, true},
      {"the archiver is killed", 137, [](Rig&) {}, true, true},
      {"the archiver is missing", 0, [](Rig& r) { fs::remove(r.tree / "bin/7z"); }, false, false},
      // A program file that cannot be started would leave errorlevel at 0.
      {"the archiver cannot be started", 0,
       [](Rig& r) { fs::permissions(r.tree / "bin/7z", fs::perms::owner_read); }, true, false},
  };
  for (const Case& c : cases) {
    for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
      Rig rig(*edition, {"work/game.7z"});
      c.arrange(rig);
      // No action is set, so the archiver writes neither files nor a listing; the exit code alone
      // has to be enough to keep the archive.
      rig.fake.processes.exit_code = c.exit_code;
      EXPECT_EQ(rig.ends(unpack_archive), c.ends) << c.what;
      EXPECT_EQ(rig.ran().empty(), !c.runs) << c.what;
      EXPECT_TRUE(rig.exists("work/game.7z")) << c.what;
      // The network edition takes this lock for the unpacking, so it has to be given back on the
      // failing paths as well, or the next run would find the archive locked.
      EXPECT_FALSE(rig.exists("home/GAME.unp")) << c.what;
    }
  }
}

// The order guards against a crash or a power loss at any point. The content reaches the disk
// before the files get their final names, and the new names reach it before the archive goes, so
// at each moment either the archive or a full set of files is there.
TEST(ArchiveUnpack, FilesAreFlushedBeforeTheyMoveAndMovedBeforeTheArchiveGoes) {
  Rig rig(kSingleUserEdition, {"work/game.zip"});
  FakeArchivers archivers{kArchived};
  serve(rig, archivers);
  EXPECT_FALSE(rig.ends(unpack_archive));
  std::vector<std::string> steps;
  for (const std::string& entry : rig.fake.storage.log) {
    const std::string step = rig.rooted(entry);
    // Leaves out the creation of directories, whose number and place do not matter for this order.
    if (step.find("make_dir") == std::string::npos) steps.push_back(step);
  }
  const std::vector<std::string> expected{
      "remove_tree @/work/.quelm-tmp",
      "sync_file_system @/work/.quelm-tmp/unpack",
      "rename @/work/play.sh",
      "rename @/work/sub",
      "sync_file_system @/work",
      // The record of the archive's spelling, whole before the archive goes.
      "write_file @/work/.quelm-kept/GAME.ZIP.rec.new",
      "sync @/work/.quelm-kept/GAME.ZIP.rec.new",
      "rename @/work/.quelm-kept/GAME.ZIP.rec",
      "sync @/work/.quelm-kept",
      "remove_tree @/work/.quelm-tmp",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_FALSE(rig.exists("work/game.zip"));
}

// The work directory holds two links at places where the archive has a directory and a file.
// Following either one would overwrite files outside the work directory.
TEST(ArchiveUnpack, NothingIsWrittenThroughALinkInTheWorkDirectory) {
  Rig rig(kSingleUserEdition,
          {"work/game.zip", "outside/docs/x.txt", "outside/note.txt", "work/sub/keep.txt"});
  // The link text is relative to work/, so it leads to outside/docs within the temporary tree,
  // beside the work directory and not below it.
  fs::create_directory_symlink("../outside/docs", rig.tree / "work/docs");
  fs::create_symlink("../outside/note.txt", rig.tree / "work/note.txt");
  // docs/ meets a link to a directory, note.txt a link to a file, and sub/ a real directory that
  // already holds keep.txt. The content "old" differs from the paths that the Rig wrote, so a
  // write through a link would show.
  FakeArchivers archivers{{{"docs/x.txt", "old\n"}, {"note.txt", "old\n"}, {"sub/new.txt", "n\n"}}};
  serve(rig, archivers);
  EXPECT_FALSE(rig.ends(unpack_archive));
  // The links themselves were replaced; what they pointed to is as it was.
  EXPECT_EQ(testing::read_file(rig.tree / "outside/docs/x.txt"), "outside/docs/x.txt\n");
  EXPECT_EQ(testing::read_file(rig.tree / "outside/note.txt"), "outside/note.txt\n");
  EXPECT_FALSE(fs::is_symlink(rig.tree / "work/docs"));
  EXPECT_FALSE(fs::is_symlink(rig.tree / "work/note.txt"));
  EXPECT_EQ(testing::read_file(rig.tree / "work/docs/x.txt"), "old\n");
  // Directories that are there are merged into.
  EXPECT_EQ(testing::read_file(rig.tree / "work/sub/keep.txt"), "work/sub/keep.txt\n");
  EXPECT_EQ(testing::read_file(rig.tree / "work/sub/new.txt"), "n\n");
}

TEST(ArchiveUnpack, LeftoversOfAKilledRunAreRemovedFirst) {
  // Leaves a half-unpacked tree, a packer's scratch file and a temporary archive. The old play.sh
  // holds its own path as text, so the later check for "echo" shows that the new file was used and
  // not the leftover.
  Rig rig(kSingleUserEdition, {"work/game.zip", "work/.quelm-tmp/unpack/play.sh",
                               "work/.quelm-tmp/work/ziAbCdEf", "work/game.zip.new"});
  FakeArchivers archivers{kArchived};
  serve(rig, archivers);
  EXPECT_FALSE(rig.ends(unpack_archive));
  EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  EXPECT_FALSE(rig.exists("work/game.zip.new"));
  EXPECT_EQ(testing::read_file(rig.tree / "work/play.sh"), "echo\n");
}

TEST(ArchiveUnpack, TheNetworkEditionHoldsTheUnpackLockWhileUnpacking) {
  for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
    Rig rig(*edition, {"work/game.zip"});
    bool locked = false;
    FakeArchivers archivers{kArchived};
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      // Set anew for each program, so after the run it tells about the last one, the unpacking
      // itself. The single-user edition must leave it false.
      locked = rig.exists("home/GAME.unp");
      return archivers(spec, rig.at("work"));
    };
    EXPECT_FALSE(rig.ends(unpack_archive));
    EXPECT_EQ(locked, edition->network);
    EXPECT_FALSE(rig.exists("home/GAME.unp"));
    EXPECT_FALSE(rig.exists("work/game.zip"));
  }
}

TEST(ArchiveUnpack, ALockOfAnotherRunStopsTheUnpacking) {
  // When both locks are there the message of the repack lock is shown. The locks belong to other
  // runs, so this run may neither delete them nor touch the archive.
  struct Case {
    std::vector<std::string> locks;
    Fixed key;
  } cases[] = {
      {{"home/GAME.unp"}, texts::key_unpack_locked},
      {{"home/GAME.rep"}, texts::key_repack_locked},
      {{"home/GAME.unp", "home/GAME.rep"}, texts::key_repack_locked},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files = c.locks;
    files.push_back("work/game.zip");
    Rig net(kNetworkEdition, files);
    EXPECT_TRUE(net.ends(unpack_archive));
    EXPECT_EQ(net.sys->v.message_key, c.key.text);
    EXPECT_TRUE(net.ran().empty());
    for (const std::string& lock : c.locks) EXPECT_TRUE(net.exists(lock)) << lock;
    EXPECT_TRUE(net.exists("work/game.zip"));

    // The single-user edition does not look at locks.
    Rig single(kSingleUserEdition, files);
    // Uses the same files, locks included, so the edition is the only difference from the run
    // above.
    FakeArchivers archivers{kArchived};
    serve(single, archivers);
    EXPECT_FALSE(single.ends(unpack_archive));
    EXPECT_FALSE(single.ran().empty());
    EXPECT_FALSE(single.exists("work/game.zip"));
  }
}

// --- Repack: dispatcher, frame and methods ----------------------------------------------

/// The packing command of kind 1 with a row's switches, as the transaction runs it.
Argv arj_packing(std::string_view switches) {
  // The switches of the row come between the archive name and the fixed words. The files to pack
  // are not on the command line: "!" names the list that the transaction writes, and the temporary
  // archive lies in the transaction's own directory.
  Argv argv{"@/bin/arj", "a", "@/work/.quelm-tmp/GAME.arj.new"};
  for (const std::string& word : words_of(std::string(switches))) argv.push_back(word);
  argv.push_back("-w@/work/.quelm-tmp/work/");
  argv.push_back("!@/work/.quelm-tmp/files");
  return argv;
}

/// The packing command of kind 4 with a row's command text.
Argv zip_packing(std::string_view command) {
  // The row's text starts with the program's name, which is replaced by the full path, so the text
  // must hold at least one word. The temporary archive lies in the work directory that is being
  // packed, which is why it has to be among the names after "-x".
  Argv argv = words_of(std::string(command));
  argv[0] = "@/bin/zip";
  for (const char* word : {"-b", "@/work/.quelm-tmp/work", "@/work/GAME.zip.new", ".", "-x",
                           ".quelm-tmp/*", ".quelm-kept/*", "GAME.zip", "GAME.zip.new"}) {
    argv.push_back(word);
  }
  return argv;
}

// Calls repack_kind directly, so the row lookup is tested apart from the dispatcher's choice of a
// kind. One packing command has to be all that runs for each tag.
TEST(ArchiveMethods, EveryKind1TagRunsItsRow) {
  for (const texts::PackingMethod& row : texts::kind_1_methods) {
    Rig rig;
    rig.sys->v.archive_operations = std::string(row.tag.text);
    EXPECT_TRUE(rig.ends([](System& s) { repack_kind(s, kinds()[0]); }));
    EXPECT_EQ(rig.ran(), std::vector<Argv>{arj_packing(row.text.text)}) << row.tag.text;
  }
}

// Every one of these holds "ARJ", so the dispatcher settles on kind 1, but a row needs the whole
// text to be equal, down to a trailing blank. "ZIPARJ" shows that there is no falling back to kind
// 4 once kind 1 was chosen.
TEST(ArchiveMethods, Kind1TextsThatAreNoTagRunNothing) {
  for (const char* operations : {"ARJX", "XARJ", "ARJ0 ", "ARJ-D1", "ZIPARJ", "ARJARJ"}) {
    Rig rig;
    rig.sys->v.archive_operations = operations;
    EXPECT_TRUE(rig.ends(dispatch_repack)) << operations;
    EXPECT_TRUE(rig.ran().empty()) << operations;
  }
}

// Goes through the dispatcher, so it also shows that no tag of kind 4 is taken for one of a lower
// kind, and that a tag runs one row and not a second one from another group.
TEST(ArchiveMethods, EveryKind4TagRunsItsRow) {
  for (const texts::MethodGroup& group : texts::kind_4_method_groups) {
    for (const texts::PackingMethod& row : group.rows) {
      Rig rig;
      rig.sys->v.archive_operations = std::string(row.tag.text);
      EXPECT_TRUE(rig.ends(dispatch_repack));
      EXPECT_EQ(rig.ran(), std::vector<Argv>{zip_packing(row.text.text)}) << row.tag.text;
    }
  }
}

TEST(ArchiveMethods, TheTablesKeepTheirRules) {
  // These rules are what the dispatcher and the group search build on. Whoever adds or changes a
  // row has to keep them and adjust the counts below.
  const std::string code_1(texts::kind_code_1.text);
  const std::string codes_below_4[] = {code_1, std::string(texts::kind_code_2.text),
                                       std::string(texts::kind_code_3.text)};
  // Sets drop duplicates, so the counts checked afterwards fail when two rows share a tag or a
  // command text.
  std::set<std::string> tags_1;
  std::set<std::string> texts_1;
  for (const texts::PackingMethod& row : texts::kind_1_methods) {
    const std::string tag(row.tag.text);
    EXPECT_NE(tag.find(code_1), std::string::npos) << tag;
    tags_1.insert(tag);
    texts_1.insert(std::string(row.text.text));
  }
  EXPECT_EQ(tags_1.size(), 11u);
  EXPECT_EQ(texts_1.size(), 11u);
  // The bare code is the last row, the same place as in group 0 of kind 4.
  EXPECT_EQ(texts::kind_1_methods.back().tag.text, code_1);

  std::set<std::string> tags_4;
  std::set<std::string> texts_4;
  size_t rows_4 = 0;
  // 6 + 3 * 16 + 14 = 68 rows, the number the counts below have to reach.
  const std::vector<size_t> group_sizes{6, 16, 16, 16, 14};
  ASSERT_EQ(texts::kind_4_method_groups.size(), group_sizes.size());
  for (size_t g = 0; g < group_sizes.size(); ++g) {
    const texts::MethodGroup& group = texts::kind_4_method_groups[g];
    EXPECT_EQ(group.rows.size(), group_sizes[g]);
    EXPECT_EQ(group.when_absent, g == 0);
    for (const texts::PackingMethod& row : group.rows) {
      const std::string tag(row.tag.text);
      EXPECT_NE(tag.find(texts::kind_code_4.text), std::string::npos) << tag;
      // The dispatcher takes the lowest kind whose code occurs anywhere in the text. A kind 4 tag
      // with such a code inside would never reach its own table.
      for (const std::string& lower : codes_below_4) {
        EXPECT_EQ(tag.find(lower), std::string::npos) << tag;
      }
      // Group 0 is the one used when its marker is absent, so its tags must not contain the
      // marker, while the tags of the other groups must contain theirs. A row that broke this
      // would sit in a group that is skipped for its own tag.
      const bool marked = tag.find(group.marker.text) != std::string::npos;
      EXPECT_NE(marked, group.when_absent) << tag;
      // Tags of group 0 are the bare code or the code and one more character; those of the other
      // groups have six characters, such as "ZIP-Q9".
      EXPECT_EQ(tag.size(), g == 0 ? (tag == texts::kind_code_4.text ? 3u : 4u) : 6u) << tag;
      EXPECT_LE(row.text.text.size(), 35u) << tag;
      tags_4.insert(tag);
      texts_4.insert(std::string(row.text.text));
      ++rows_4;
    }
  }
  EXPECT_EQ(rows_4, 68u);
  EXPECT_EQ(tags_4.size(), 68u);
  // Two pairs of group 2 share their command texts: rows 3 and 6, rows 4 and 7.
  EXPECT_EQ(texts_4.size(), 66u);
  // The indexes count from 0: rows 3 and 6 are [2] and [5], rows 4 and 7 are [3] and [6].
  const auto& group_2 = texts::kind_4_method_groups[2].rows;
  EXPECT_EQ(group_2[2].text.text, group_2[5].text.text);
  EXPECT_EQ(group_2[3].text.text, group_2[6].text.text);
  EXPECT_EQ(texts::kind_4_group_0.back().tag.text, texts::kind_code_4.text);
}

TEST(ArchiveMethods, Kind4GroupsAreTestedInOrderEachUpToItsFirstEqualTag) {
  // Small made-up tables, so that the search rules can be seen without the real rows. Only the
  // last group has several rows, two of them with the same tag.
  const std::array<texts::PackingMethod, 1> plain{{{{"Z"}, {"zip plain "}}}};
  const std::array<texts::PackingMethod, 1> a{{{{"Z-A-C"}, {"zip a "}}}};
  const std::array<texts::PackingMethod, 1> b{{{{"Z-A-C"}, {"zip b "}}}};
  const std::array<texts::PackingMethod, 3> c{
      {{{"Z-C"}, {"zip c0 "}}, {{"Z-A-C"}, {"zip c1 "}}, {{"Z-A-C"}, {"zip c2 "}}}};
  // "Z-A-C" holds "-", so the plain group is out. "-A" is there and its row runs "a"; "-B" is not
  // there, so "b" is passed over although its tag is equal; in the last group "c1" is the first
  // equal row and "c2" is never reached. More than one group can thus run for one text.
  const std::array<texts::MethodGroup, 4> groups{
      {{{"-"}, true, plain}, {{"-A"}, false, a}, {{"-B"}, false, b}, {{"-C"}, false, c}}};
  struct Case {
    const char* operations;
    std::vector<std::string> ran;
  } cases[] = {
      {"Z-A-C", {"a", "c1"}},  // group A first, B's marker is absent, then C's first equal row
      {"Z", {"plain"}},
      {"Z-C", {"c0"}},
      {"Z-", {}},  // the plain-method marker without a group marker
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.sys->v.archive_operations = k.operations;
    std::vector<std::string> ran;
    // Records the second word of each method instead of packing, so the result shows both which
    // rows ran and in what order.
    pack_by_groups(*rig.sys, groups, [&](std::string_view method) {
      ran.push_back(words_of(std::string(method)).at(1));
    });
    EXPECT_EQ(ran, k.ran) << k.operations;
  }
}

TEST(ArchiveMethods, Kind4EdgesOfTheRealTables) {
  struct Case {
    const char* operations;
    const char* same_as;  // nullptr: nothing runs
  } cases[] = {
      {"ZIP", "ZIP"},       {"ZIP-", nullptr},
      {"ZIP-Z", nullptr},   {"ZIP-QM", "ZIP-Q9"},  // the aliases of group 2
      {"ZIP-QN", "ZIP-Q6"}, {"zip", nullptr},      // tags match in upper case only
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.sys->v.archive_operations = c.operations;
    // Goes past the dispatcher, so "zip" gets as far as the table and it is the table's comparison
    // that turns it down.
    EXPECT_TRUE(rig.ends([](System& s) { repack_kind(s, kinds()[3]); }));
    if (!c.same_as) {
      EXPECT_TRUE(rig.ran().empty()) << c.operations;
      continue;
    }
    // An alias is checked against its main tag on a Rig of its own. The two trees have different
    // roots, and the comparison works because ran() writes both as "@".
    Rig other;
    other.sys->v.archive_operations = c.same_as;
    EXPECT_TRUE(other.ends([](System& s) { repack_kind(s, kinds()[3]); }));
    ASSERT_EQ(rig.ran().size(), 1u) << c.operations;
    EXPECT_EQ(rig.ran(), other.ran()) << c.operations;
  }
}

TEST(ArchiveRepack, TheLowestKindCodeWins) {
  // For kinds 2 and 3 it is enough that the code occurs, so "XTGZX" runs tar. In "ZIP7ZP" the
  // lower kind wins although its code comes later in the text. Kinds 1 and 4 also need a tag equal
  // to the whole text, which is why the last case runs nothing.
  struct Case {
    const char* operations;
    const char* program;  // nullptr: nothing runs
  } cases[] = {
      {"ARJ", "arj"},    {"7ZPZIP", "7z"}, {"ZIP7ZP", "7z"},
      {"TGZZIP", "tar"}, {"XTGZX", "tar"}, {"ZIP", "zip"},
      {"NONE", nullptr}, {"", nullptr},    {"ARJ7ZPTGZZIP", nullptr},  // kind 1, but no kind-1 tag
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    const std::string notice_row = testing::row_text(rig.sys->screen.frame(), 1);
    if (!c.program) {
      EXPECT_TRUE(rig.ran().empty()) << c.operations;
      // Both sides ask whether something is absent, so the test wants the notice shown exactly
      // when the text holds kind 1's code. "ARJ7ZPTGZZIP" therefore shows the notice without
      // packing anything, while "NONE" and the empty text show none.
      EXPECT_EQ(notice_row.find(texts::repack_notice.text) == std::string::npos,
                std::string(c.operations).find(texts::kind_code_1.text) == std::string::npos)
          << c.operations;
      continue;
    }
    ASSERT_EQ(rig.ran().size(), 1u) << c.operations;
    EXPECT_EQ(rig.ran()[0][0], std::string("@/bin/") + c.program) << c.operations;
    EXPECT_NE(notice_row.find(texts::repack_notice.text), std::string::npos);
    // The archiver runs in the work directory.
    EXPECT_EQ(rig.rooted(rig.fake.processes.ran[0].working_dir), "@/work");
  }
}

TEST(ArchiveRepack, CommandsOfKinds2And3) {
  // The temporary archive of kind 2 lies in the work directory and is left out by name, as are the
  // two directories of the transaction and the final archive.
  Rig seven;
  seven.sys->v.archive_operations = "7ZP";
  EXPECT_TRUE(seven.ends(dispatch_repack));
  EXPECT_EQ(seven.ran(),
            (std::vector<Argv>{{"@/bin/7z", "a", "-y", "-snl", "-t7z", "-w@/work/.quelm-tmp/work",
                                "@/work/GAME.7z.new", "-x!.quelm-tmp", "-x!.quelm-kept",
                                "-x!GAME.7z", "-x!GAME.7z.new"}}));

  // tar writes its temporary archive inside .quelm-tmp, a directory it leaves out as a whole, so
  // it does not read what it is writing. Any other file ending in .tgz is left out too.
  Rig tgz;
  tgz.sys->v.archive_operations = "TGZ";
  EXPECT_TRUE(tgz.ends(dispatch_repack));
  EXPECT_EQ(
      tgz.ran(),
      (std::vector<Argv>{{"@/bin/tar", "--exclude=*.tgz", "-czf", "@/work/.quelm-tmp/GAME.tgz.new",
                          "--exclude=./.quelm-tmp", "--exclude=./.quelm-kept", "."}}));

  // pigz beside tar compresses on every core; tar unpacks through it too.
  Rig pigz(kSingleUserEdition, {"bin/pigz*"});
  pigz.sys->v.archive_operations = "TGZ";
  EXPECT_TRUE(pigz.ends(dispatch_repack));
  EXPECT_EQ(pigz.ran(),
            (std::vector<Argv>{{"@/bin/tar", "--use-compress-program=@/bin/pigz", "--exclude=*.tgz",
                                "-cf", "@/work/.quelm-tmp/GAME.tgz.new", "--exclude=./.quelm-tmp",
                                "--exclude=./.quelm-kept", "."}}));
  Rig unpack(kSingleUserEdition, {"bin/pigz*", "work/GAME.tgz"});
  unpack.ends(unpack_archive);
  ASSERT_FALSE(unpack.ran().empty());
  EXPECT_EQ(unpack.ran()[0],
            (Argv{"@/bin/tar", "--use-compress-program=@/bin/pigz", "--numeric-owner",
                  "--full-time", "-xvvf", "@/work/GAME.tgz", "-C", "@/work/.quelm-tmp/unpack"}));
}

TEST(ArchiveRepack, TheArchiveTakesItsNameOnlyWhenItHoldsEverythingPacked) {
  // The packer writes a temporary archive in all four cases. Its exit code and then a comparison
  // of its listing with the files in the work directory decide whether the temporary archive gets
  // the final name.
  struct Case {
    const char* what;
    std::function<void(FakeArchivers&)> arrange;
    bool in_place;
  } cases[] = {
      {"a complete archive", [](FakeArchivers&) {}, true},
      {"a packer that fails", [](FakeArchivers& a) { a.pack_exit = 2; }, false},
      {"a listing without a file packed",
       [](FakeArchivers& a) {
         a.packed = Files{{"play.sh", "echo\n"}};
       },
       false},
      {"a listing with a file at another size",
       [](FakeArchivers& a) {
         a.packed = Files{{"play.sh", "echo\n"}, {"sub/data.txt", "d"}};
       },
       false},
  };
  for (const char* operations : {"ARJ", "7ZP", "TGZ", "ZIP"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(operations) + ": " + c.what);
      Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
      // The contents are those the Rig gave the files, each file's own path and a newline, so the
      // sizes in the listing agree with the disk: 13 and 18 bytes.
      FakeArchivers archivers{
          {{"play.sh", "work/play.sh\n"}, {"sub/data.txt", "work/sub/data.txt\n"}}};
      c.arrange(archivers);
      serve(rig, archivers);
      rig.sys->v.archive_operations = operations;
      EXPECT_TRUE(rig.ends(dispatch_repack));
      const Kind& kind = kind_of(operations);
      EXPECT_EQ(rig.exists("work/GAME" + std::string(kind.suffix)), c.in_place);
      EXPECT_FALSE(rig.exists("work/GAME" + std::string(kind.suffix) + ".new"));
      EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
      // Only the kinds that move their files remove them, and only from a complete archive.
      const bool removed = c.in_place && kind.moves;
      EXPECT_NE(rig.exists("work/play.sh"), removed);
      EXPECT_NE(rig.exists("work/sub"), removed);
    }
  }
}

TEST(ArchiveRepack, AFileReplacedWhilePackingStays) {
  for (const char* operations : {"7ZP", "ZIP"}) {
    SCOPED_TRACE(operations);
    Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
    // A second name of a file: removing the first changes the file's change time.
    fs::create_hard_link(rig.tree / "work/play.sh", rig.tree / "work/twin.sh");
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"},
                             {"sub/data.txt", "work/sub/data.txt\n"},
                             {"twin.sh", "work/play.sh\n"}}};
    // Saved the way editors save, at the same size: the archive may hold the old text.
    archivers.while_packing = [&] {
      // The new text has the same 18 bytes as the old one, so size alone shows no difference. The
      // rename puts another file under the old name, and that file must not be removed, as the
      // archive may not hold its text.
      testing::write_file(rig.tree / "work/sub/data.new", "WORK/SUB/DATA.TXT\n");
      fs::rename(rig.tree / "work/sub/data.new", rig.tree / "work/sub/data.txt");
    };
    serve(rig, archivers);
    rig.sys->v.archive_operations = operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_TRUE(rig.exists("work/GAME" + std::string(kind_of(operations).suffix)));
    EXPECT_FALSE(rig.exists("work/play.sh"));
    EXPECT_FALSE(rig.exists("work/twin.sh"));
    EXPECT_EQ(testing::read_file(rig.tree / "work/sub/data.txt"), "WORK/SUB/DATA.TXT\n");
  }
}

TEST(ArchiveRepack, ExitCode1IsAWarningOf7zAndAFailureOfTar) {
  // Nothing of the transaction is in what tar reads, so its 1 (a file changed while it was
  // read) is the program's change or another run's: the files stay to be packed next time.
  for (const char* operations : {"7ZP", "TGZ"}) {
    SCOPED_TRACE(operations);
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    archivers.pack_exit = 1;
    serve(rig, archivers);
    rig.sys->v.archive_operations = operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    const bool tar = std::string(operations) == "TGZ";
    // With exit code 1 the 7z archive is accepted and tar's is not. The next line asks something
    // of tar only: its file must still be there.
    EXPECT_NE(rig.exists("work/GAME" + std::string(kind_of(operations).suffix)), tar);
    EXPECT_TRUE(rig.exists("work/play.sh") || !tar);
  }
}

TEST(ArchiveRepack, TheKeptArchiveGoesBackOnlyWhenTheRecordVouchesForIt) {
  // `put_back` is true only when nothing at all has changed since the unpacking. Writing a file
  // again with the same bytes is enough to have it packed anew, and so is another method, even
  // though the files are the same.
  struct Case {
    const char* what;
    std::function<void(Rig&)> between;  // after the unpacking, before the repack
    const char* operations;
    bool put_back;
  } const cases[] = {
      {"nothing changed", [](Rig&) {}, "ZIP", true},
      {"a file written again as it was",
       [](Rig& r) { testing::write_file(r.tree / "work/play.sh", "work/play.sh\n"); }, "ZIP",
       false},
      {"another method", [](Rig&) {}, "ZIP0", false},
      {"a record cut short",
       [](Rig& r) {
         const fs::path record = r.tree / "work/.quelm-kept/GAME.ZIP.rec";
         const std::string text = testing::read_file(record);
         // Drops the last four bytes, as a write that was broken off might. A record that is not
         // whole must not be used in part.
         testing::write_file(record, text.substr(0, text.size() - 4));
       },
       "ZIP", false},
      {"another kept archive",
       [](Rig& r) {
         // Removes the kept archive before writing, so a new file takes its place and the old one
         // is not written over.
         fs::remove(r.tree / "work/.quelm-kept/GAME.ZIP");
         testing::write_file(r.tree / "work/.quelm-kept/GAME.ZIP", "x");
       },
       "ZIP", false},
      {"an archive in place", [](Rig& r) { testing::write_file(r.tree / "work/GAME.zip", "x"); },
       "ZIP", false},
      {"a network run that used the files unpacked", [](Rig& r) { forget_unpacked_trees(*r.sys); },
       "ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    // The first pass only prepares the state: pack, return to the work directory, unpack. Ending a
    // run leaves the current directory elsewhere, so without the change of directory the unpacking
    // would not start where a new run does.
    serve(rig, archivers);
    // Packed by QUELM, so its method is known; unpacked, so it is kept with a record.
    rig.sys->v.archive_operations = "ZIP";
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
    EXPECT_FALSE(rig.ends(unpack_archive));
    ASSERT_TRUE(rig.exists("work/.quelm-kept/GAME.ZIP"));
    EXPECT_FALSE(rig.exists("work/GAME.zip"));
    c.between(rig);
    // Forgets the programs of the first pass, so an empty list below means that the second repack
    // put the kept archive back without starting a packer.
    rig.fake.processes.ran.clear();
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.ran().empty(), c.put_back);
    EXPECT_TRUE(rig.exists("work/GAME.zip"));
    // Whichever way, the kept archive is gone once an archive is in place.
    EXPECT_FALSE(rig.exists("work/.quelm-kept/GAME.ZIP"));
  }
}

TEST(ArchiveRepack, TheArchiveIsFlushedAndInPlaceBeforeAFileGoes) {
  Rig rig(kSingleUserEdition, {"work/play.sh"});
  FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
  serve(rig, archivers);
  rig.sys->v.archive_operations = "ZIP";
  EXPECT_TRUE(rig.ends(dispatch_repack));
  std::vector<std::string> steps;
  for (const std::string& entry : rig.fake.storage.log) {
    const std::string step = rig.rooted(entry);
    // The blank in "remove " matters: it keeps the remove_tree entries for the temporary directory
    // out of the list. "sync" also lets sync_file_system through, so an additional flush of that
    // kind would show up as a difference.
    if (step.rfind("sync", 0) == 0 || step.rfind("rename", 0) == 0 ||
        step.rfind("remove ", 0) == 0) {
      steps.push_back(step);
    }
  }
  // The record of how the archive was packed comes between the archive and the files.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"sync @/work/GAME.zip.new", "rename @/work/GAME.zip",
                                      "sync @/work", "sync @/work/.quelm-kept/GAME.ZIP.rec.new",
                                      "rename @/work/.quelm-kept/GAME.ZIP.rec",
                                      "sync @/work/.quelm-kept", "remove @/work/play.sh"}));
}

TEST(ArchiveRepack, WhatAKilledPackerLeftIsNeverPacked) {
  for (const char* operations : {"ARJ", "7ZP", "TGZ", "ZIP"}) {
    SCOPED_TRACE(operations);
    const std::string suffix = kind_of(operations).suffix;
    Rig rig(kSingleUserEdition,
            {"work/play.sh", "work/.quelm-tmp/work/ziAbCdEf", "work/.quelm-tmp/work/ARJTEMP.$00",
             "work/GAME" + suffix + ".new"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    std::string file_list;
    rig.fake.processes.action = [&](const ProcessSpec& spec) {
      // The list has to be read while the packer runs, since the whole temporary directory is gone
      // afterwards. Only kind 1 writes it, so for the others the text stays empty.
      if (fs::exists(rig.tree / "work/.quelm-tmp/files")) {
        file_list = testing::read_file(rig.tree / "work/.quelm-tmp/files");
      }
      return archivers(spec, rig.at("work"));
    };
    rig.sys->v.archive_operations = operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    // The packer found only the transaction's empty scratch directory (and kind 1's list of
    // files) beside the files.
    std::vector<std::string> seen = archivers.seen_before_packing;
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected{".quelm-tmp", ".quelm-tmp/work", "play.sh"};
    // The additional name goes in at the second place, between ".quelm-tmp" and ".quelm-tmp/work",
    // to keep the expected list sorted.
    if (std::string(operations) == "ARJ") expected.insert(expected.begin() + 1, ".quelm-tmp/files");
    EXPECT_EQ(seen, expected);
    // Nothing else is left at the top, so one line names every file there.
    if (std::string(operations) == "ARJ") EXPECT_EQ(file_list, "*\n");
    EXPECT_TRUE(rig.exists("work/GAME" + suffix));
  }
}

/// The list of files kind 1's packer gets for the rig's work directory.
std::string arj_file_list(Rig& rig) {
  // Replaces the Rig's action by one that copies the list during the packer's run, then repacks
  // with the bare tag "ARJ". The packer reports success but writes no archive. Call it once for
  // each Rig, because the run has ended when it returns.
  std::string file_list;
  rig.fake.processes.action = [&](const ProcessSpec&) -> std::optional<int> {
    file_list = testing::read_file(rig.tree / "work/.quelm-tmp/files");
    return 0;
  };
  rig.sys->v.archive_operations = "ARJ";
  EXPECT_TRUE(rig.ends(dispatch_repack));
  return file_list;
}

TEST(ArchiveRepack, Kind1PacksNoLinkAndNoDotName) {
  // Covers each reason for a line of its own. The top holds links and dot-names, so play.sh is
  // named; "linked" holds a link, so e and f are named; "sub" holds only .cache, which gets its
  // own line. In "clean" one pattern also takes in "a b" and "c[1]", names that would be awkward
  // to write out.
  Rig rig(kSingleUserEdition,
          {"work/play.sh", "work/.state", "work/sub/.cache/entry", "work/.dotdir/inside.txt",
           "outside/x.txt", "work/clean/a b", "work/clean/c[1]", "work/clean/deeper/d",
           "work/linked/e", "work/linked/f"});
  fs::create_directory_symlink("../outside", rig.tree / "work/docs");
  fs::create_symlink("play.sh", rig.tree / "work/link.sh");
  fs::create_symlink("e", rig.tree / "work/linked/g");
  const std::string file_list = arj_file_list(rig);
  // Below a directory that is not at the top, a name that starts with a dot is packed.  A
  // directory that holds nothing left out (its own directories aside) is named by one line;
  // one with a link, a dot-name or the archive keeps a line for each file.
  EXPECT_EQ(file_list, "clean/*\nclean/deeper/*\nlinked/e\nlinked/f\nplay.sh\nsub/.cache/*\n");
}

TEST(ArchiveRepack, Kind1NamesEachFileBesideAnArchiveThatIsThere) {
  // The packer adds to the archive that is there; one line for the top would take it in.
  Rig rig(kSingleUserEdition, {"work/play.sh", "work/GAME.arj"});
  const std::string file_list = arj_file_list(rig);
  EXPECT_EQ(file_list, "play.sh\n");
}

TEST(ArchiveRepack, ALongArchiveNameIsPackedWhole) {
  for (const char* operations : {"ARJ", "7ZP", "TGZ", "ZIP"}) {
    Rig rig;
    rig.sys->v.archive_operations = operations;
    rig.sys->v.archive_base = std::string(100, 'G');
    EXPECT_TRUE(rig.ends(dispatch_repack));
    ASSERT_EQ(rig.ran().size(), 1u) << operations;
    // Kept as a copy because each call of ran() builds a new list. The search below needs both of
    // its iterators from the same one.
    const Argv argv = rig.ran()[0];
    // tar's and arj's temporary archive lies in the transaction's directory, which they do
    // not read.
    const bool apart = std::string(operations) == "TGZ" || std::string(operations) == "ARJ";
    std::string temporary = apart ? "@/work/.quelm-tmp/" : "@/work/";
    temporary += std::string(100, 'G') + kind_of(operations).suffix + ".new";
    EXPECT_NE(std::find(argv.begin(), argv.end(), temporary), argv.end()) << operations;
  }
}

TEST(ArchiveRepack, AMissingPackingProgramShowsItsMessageBeforeAnyLock) {
  struct Case {
    const char* operations;
    const char* program;
    Fixed key;
  } cases[] = {
      {"ARJ", "bin/arj", texts::key_arj_missing},
      {"7ZP", "bin/7z", texts::key_7z_missing},
      {"TGZ", "bin/tar", texts::key_tar_missing},
      // The packer of kind 4 is another program than its unpacker.
      {"ZIP", "bin/zip", texts::key_zip_missing},
  };
  for (const Case& c : cases) {
    Rig rig(kNetworkEdition);
    // The message has to come before the lock is taken. A lock left in home/ would stop the other
    // runs although nothing had been packed.
    fs::remove(rig.tree / c.program);
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.sys->v.message_key, c.key.text) << c.operations;
    EXPECT_TRUE(rig.ran().empty());
    EXPECT_FALSE(rig.exists("home/GAME.rep"));
  }
}

TEST(ArchiveRepack, TheNetworkEditionPacksUnderTheRepackLock) {
  // In the first case the run removes its own marker GAME.000, finds no other and packs. In the
  // second and third the marker goes as well, but another run's marker or a lock keeps the packer
  // from starting. PLAY.u00 stays because user_marker_name is not set here.
  struct Case {
    const Edition* edition;
    std::vector<std::string> files;
    bool packs;
    bool locked_while_packing;
    std::vector<std::string> left;  // files in home/ afterwards
  } cases[] = {
      {&kNetworkEdition, {"home/GAME.000", "home/PLAY.u00"}, true, true, {"PLAY.u00"}},
      // Another run still uses the unpacked files: the last one to finish packs.
      {&kNetworkEdition, {"home/GAME.000", "home/GAME.001"}, false, false, {"GAME.001"}},
      // A lock left over from an interrupted rebuild stays and stops every later run.
      {&kNetworkEdition, {"home/GAME.000", "home/GAME.rep"}, false, false, {"GAME.rep"}},
      // The single-user edition has no markers and no locks: it neither takes nor heeds them.
      {&kSingleUserEdition, {"home/GAME.000"}, true, false, {"GAME.000"}},
      {&kSingleUserEdition, {"home/GAME.rep"}, true, true, {"GAME.rep"}},
  };
  for (const Case& c : cases) {
    Rig rig(*c.edition, c.files);
    // Set for the single-user edition too, to show that it leaves GAME.000 alone even when it has
    // a marker name.
    rig.sys->v.in_use_marker_name = "000";
    rig.sys->v.archive_operations = "ZIP";
    // Stays false when no packer starts, as the cases that do not pack expect. In the last case it
    // is true merely because the file was there before.
    bool locked_while_packing = false;
    rig.fake.processes.action = [&](const ProcessSpec&) -> std::optional<int> {
      locked_while_packing = rig.exists("home/GAME.rep");
      return 0;
    };
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.ran().size(), c.packs ? 1u : 0u);
    EXPECT_EQ(locked_while_packing, c.locked_while_packing);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(rig.tree / "home")) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// --- End of a run -----------------------------------------------------------------------

TEST(ArchiveEndRun, TheClosingScreenCountsDownItsSeconds) {
  // For 3 seconds there are three frames, each followed by a wait of 18. For 1 second the screen
  // is drawn, but with no countdown frame and no wait. For 0 it is not drawn at all.
  struct Case {
    int16_t seconds;
    std::vector<int> waits;
    std::vector<std::string> countdown;
    bool drawn;
  } cases[] = {
      {0, {}, {}, false},
      {1, {}, {}, true},
      {3, {18, 18, 18}, {"Seconds left 3", "Seconds left 2", "Seconds left 1"}, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.sys->v.closing_screen_seconds = c.seconds;
    // A mark on the first row: if it is gone afterwards, the closing screen was drawn over it.
    rig.sys->screen.write_text("left over");
    EXPECT_TRUE(rig.ends(end_run));
    EXPECT_EQ(rig.fake.clock.waits, c.waits) << c.seconds;
    const auto& frames = rig.fake.terminal.frames;
    ASSERT_EQ(frames.size(), c.countdown.size()) << c.seconds;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string row = testing::row_text(frames[i], 13);
      // The blank after the number makes sure that no further digit follows it, such as one left
      // from a longer number drawn before.
      EXPECT_NE(row.find(c.countdown[i] + " "), std::string::npos) << row;
      EXPECT_NE(testing::row_text(frames[i], 3).find(rig.sys->v.program_title), std::string::npos);
      EXPECT_NE(testing::row_text(frames[i], 4).find(texts::maker_line.text), std::string::npos);
    }
    // With no closing screen the screen keeps what the last stage left on it.
    EXPECT_EQ(testing::row_text(rig.sys->screen.frame(), 1).rfind("left over", 0) == 0, !c.drawn);
    // Whatever the number of seconds, the run ends on drive C in the root directory and not in the
    // work directory.
    EXPECT_EQ(rig.sys->files.current_drive(), 'C');
    EXPECT_EQ(rig.sys->files.current_host_dir(), "/");
  }
}

TEST(ArchiveEndRun, OnlyThisRunsMarkersGo) {
  // Two slots of the same archive and program, plus a marker with another base. Only the pair that
  // belongs to this run may go: GAME.000 is made of side_file_base and in_use_marker_name,
  // PLAY.u00 of the program's name and user_marker_name.
  const std::vector<std::string> markers{"home/GAME.000", "home/GAME.001", "home/PLAY.u00",
                                         "home/PLAY.u01", "home/OTHER.000"};
  struct Case {
    const Edition* edition;
    const char* in_use;
    const char* user;
    std::vector<std::string> gone;
  } cases[] = {
      {&kNetworkEdition, "000", "u00", {"home/GAME.000", "home/PLAY.u00"}},
      {&kNetworkEdition, "001", "u01", {"home/GAME.001", "home/PLAY.u01"}},
      {&kNetworkEdition, "", "", {}},
      {&kSingleUserEdition, "000", "u00", {}},
  };
  for (const Case& c : cases) {
    // The empty names stand for a run that has taken no slot, so nothing is deleted. The
    // single-user edition deletes nothing even when both names are set.
    Rig rig(*c.edition, markers);
    rig.sys->v.in_use_marker_name = c.in_use;
    rig.sys->v.user_marker_name = c.user;
    EXPECT_TRUE(rig.ends(end_run));
    for (const std::string& marker : markers) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), marker) != c.gone.end();
      EXPECT_EQ(rig.exists(marker), !gone) << marker;
    }
  }
}

// Another run takes the slot this run gave up in the dispatcher while this run packs (the
// packer stands in for the moment): this run's end leaves that run's marker alone.
TEST(ArchiveEndRun, ASlotGivenUpInTheDispatcherIsNotDeletedAgainAtTheEnd) {
  Rig rig(kNetworkEdition, {"home/GAME.000", "home/PLAY.u00"});
  rig.sys->v.in_use_marker_name = "000";
  rig.sys->v.user_marker_name = "u00";
  rig.sys->v.archive_operations = "ZIP";
  rig.fake.processes.action = [&](const ProcessSpec&) -> std::optional<int> {
    // The dispatcher has already deleted this run's GAME.000 when the packer starts, so the file
    // written here belongs to the other run, under the same name. Deleting by that name once more
    // at the end would take away the other run's marker, while PLAY.u00 is still this run's own
    // and has to go.
    testing::write_file(rig.tree / "home/GAME.000", "");
    return 0;
  };
  EXPECT_TRUE(rig.ends(dispatch_repack));
  EXPECT_EQ(rig.ran().size(), 1u);
  EXPECT_TRUE(rig.exists("home/GAME.000"));
  EXPECT_FALSE(rig.exists("home/PLAY.u00"));
  EXPECT_FALSE(rig.exists("home/GAME.rep"));
}

}  // namespace
}  // namespace quelm
