// The staging directory's side of unpacking: the listing in walk order and what is noted while
// it is sorted, and the proof that compares it with a walk of what the unpacker wrote.

#include "archive/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "archive/transaction.h"
#include "host/posix_host.h"
#include "host_tree.h"
#include "support/fake_host.h"
#include "texts/archive.h"

namespace quelm {
namespace {

using T = EntryType;

ListedEntry entry(const char* name, EntryType type, int64_t size = 0, const char* named = "") {
  return ListedEntry{name, type, size, type == T::file && *named == '\0', named};
}

/// A name of a file that QUELM's record made, of no size of its own.
ListedEntry unsized(const char* name) {
  return ListedEntry{name, T::file, 0, false, {}};
}

/// The listing sorted as the unpacking sorts it, its spool files in `dir`.
std::unique_ptr<StagedListing> sorted(Storage& storage, const KindSpec& kind,
                                      const std::string& dir, std::vector<ListedEntry> listed) {
  auto out = std::make_unique<StagedListing>(storage, kind, dir);
  for (ListedEntry& e : listed) EXPECT_TRUE(out->add(std::move(e)));
  EXPECT_TRUE(out->sort());
  return out;
}

TEST(StagingTest, TheListingComesBackInWalkOrderAsOftenAsAskedAndTheSpoolFilesGo) {
  testing::MemoryStorage storage;
  storage.add("/t/");
  // Out of order, with a name listed twice: the earlier of the two first.
  std::vector<ListedEntry> listed{entry("b", T::file, 1),   entry("a.b", T::file, 2),
                                  entry("a/c", T::file, 3), entry("a", T::directory),
                                  entry("a/c", T::file, 4), entry("c", T::file, 0, "b")};
  {
    auto sorted_listing = sorted(storage, kinds()[2], "/t", listed);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::pair<std::string, uint64_t>> seen;
      std::vector<ListedEntry> entries;
      EXPECT_TRUE(sorted_listing->each([&](const ListedEntry& e, uint64_t order) {
        seen.emplace_back(e.name, order);
        entries.push_back(e);
        return true;
      }));
      EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{
                          {"a", 3}, {"a/c", 2}, {"a/c", 4}, {"a.b", 1}, {"b", 0}, {"c", 5}}));
      EXPECT_EQ(entries[5], listed[5]);
      EXPECT_EQ(entries[2], listed[4]);
    }
  }
  EXPECT_TRUE(storage.list_names("/t").empty());
}

TEST(StagingTest, AnEntryBelowALinkOrUnderALinksNameTwiceIsFound) {
  testing::MemoryStorage storage;
  storage.add("/t/");
  const ListedEntry link = entry("lib64", T::link);
  const ListedEntry inner = entry("lib64/x", T::file);
  const ListedEntry alike = entry("lib64x/y", T::file);
  const ListedEntry again = entry("lib64", T::file);
  struct Case {
    std::vector<ListedEntry> listed;
    const char* found;  // nullptr: none
  } cases[] = {
      {{link, alike, entry("lib/z", T::file)}, nullptr},
      {{link, inner}, "lib64/x"},
      {{inner, link}, "lib64/x"},  // in any order
      {{link, again}, "lib64"},
      {{again, link}, "lib64"},
      {{entry("a/b/c", T::link), entry("a/b/c/d/e", T::file)}, "a/b/c/d/e"},
      // The first in the archive's order, wherever the walk meets it.
      {{link, entry("lib64/z", T::file), inner}, "lib64/z"},
      {{entry("a", T::link), entry("a/b", T::link), entry("a/b/c", T::file), entry("b", T::file)},
       "a/b"},
  };
  const KindSpec& seven_zip = kinds()[1];
  ASSERT_TRUE(seven_zip.links_read_first);
  for (const Case& c : cases) {
    const auto listed = sorted(storage, seven_zip, "/t", c.listed);
    EXPECT_EQ(listed->through_link.value_or("none"), c.found ? c.found : "none");
  }
}

TEST(StagingTest, ArjUnpacksASecondNameOnlyOfAFileInTheArchive) {
  // Before arj runs: a second name of a file that the archive does not hold, of itself or of
  // a directory, and a name that starts with a dot (on which arj never ends), stop the
  // unpacking; the first of them in the archive's order is named.
  testing::MemoryStorage storage;
  storage.add("/t/");
  const KindSpec& arj = kinds()[0];
  const ListedEntry file = entry("d/a", T::file, 6);
  const ListedEntry second = entry("b", T::file, 0, "d/a");
  const ListedEntry stray = entry("c", T::file, 0, "d/gone");
  const ListedEntry itself = entry("e", T::file, 0, "e");
  const ListedEntry of_dir = entry("f", T::file, 0, "d");
  const ListedEntry dotted = entry(".profile", T::file, 6);
  const ListedEntry deeper = entry("d/.profile", T::file, 6);
  struct Case {
    std::vector<ListedEntry> listed;
    const char* refused;  // nullptr: none
    Fixed reason;
  } cases[] = {
      {{file, second, deeper}, nullptr, {}},
      {{second, file}, nullptr, {}},  // the file may come after its second name
      {{file, second, stray}, "c", texts::cannot_unpack_second_name},
      {{itself}, "e", texts::cannot_unpack_second_name},
      {{entry("d", T::directory), of_dir}, "f", texts::cannot_unpack_second_name},
      {{file, dotted}, ".profile", texts::cannot_unpack_dot_start},
      {{file, stray, dotted}, "c", texts::cannot_unpack_second_name},
      {{file, dotted, stray}, ".profile", texts::cannot_unpack_dot_start},
      // The last entry of a name listed twice is the one named.
      {{file, entry("d/a", T::directory), second}, "b", texts::cannot_unpack_second_name},
  };
  for (const Case& c : cases) {
    const auto listed = sorted(storage, arj, "/t", c.listed);
    ASSERT_EQ(listed->cannot_unpack.has_value(), c.refused != nullptr) << c.listed.size();
    if (!c.refused) continue;
    EXPECT_EQ(listed->cannot_unpack->name, c.refused);
    EXPECT_EQ(listed->cannot_unpack->reason.text, c.reason.text) << c.refused;
  }
}

TEST(StagingTest, TheProofFindsTheFirstEntryNotAsListedAndWhatIsThereUnlisted) {
  // On disk: d/a and its second name b, a file of the same size, a link to the directory d
  // and a directory on the way to its file.
  testing::HostTree tree{"x/d/a", "x/other", "x/on/the/way"};
  const std::string root = tree.root() + "/x";
  testing::HostTree scratch;
  auto storage = make_posix_storage();
  ASSERT_EQ(link((root + "/d/a").c_str(), (root + "/b").c_str()), 0);
  ASSERT_EQ(symlink("d", (root + "/l").c_str()), 0);
  const std::vector<ListedEntry> all{
      entry("d", T::directory),   entry("d/a", T::file, 6), entry("b", T::file, 0, "d/a"),
      entry("other", T::file, 8), entry("l", T::link),      entry("on/the/way", T::file, 13),
  };
  struct Case {
    const char* what;
    std::vector<ListedEntry> listed;
    bool exact;
    const char* missing;   // nullptr: none
    const char* unlisted;  // nullptr: none
  } cases[] = {
      {"all as listed", all, true, nullptr, nullptr},
      {"a directory with nothing listed below it",
       {all[0], all[1], all[2], all[3], all[4]},
       true,
       nullptr,
       "on"},
      {"only a proof that is exact looks for more", {all[1], all[2]}, false, nullptr, nullptr},
      {"unlisted, the first in walk order", {all[0], all[1], all[2], all[5]}, true, nullptr, "l"},
      {"another size", {entry("other", T::file, 7)}, false, "other", nullptr},
      {"another type", {entry("l", T::file, 1)}, false, "l", nullptr},
      {"a second name of another file", {entry("b", T::file, 0, "other")}, false, "b", nullptr},
      {"a second name of nothing", {entry("b", T::file, 0, "gone")}, false, "b", nullptr},
      {"a second name of a directory", {entry("b", T::file, 0, "d")}, false, "b", nullptr},
      {"not through a link", {entry("l/a", T::file, 6)}, false, "l/a", nullptr},
      {"no such name",
       {entry("d//a", T::file, 6), entry("../x/d", T::directory)},
       false,
       "d//a",
       nullptr},
      // The first in the archive's order, not in walk order; what is unlisted is found besides.
      {"two missing", {entry("z", T::file), all[1], entry("c", T::file)}, true, "z", "b"},
  };
  for (const Case& c : cases) {
    auto listed = sorted(*storage, kinds()[2], scratch.root(), c.listed);
    StagedProof found;
    ASSERT_TRUE(prove_staged(*storage, root, *listed, std::nullopt, {}, c.exact, false, nullptr,
                             nullptr, found));
    EXPECT_EQ(found.missing.value_or("none"), c.missing ? c.missing : "none") << c.what;
    EXPECT_EQ(found.unlisted.value_or("none"), c.unlisted ? c.unlisted : "none") << c.what;
  }

  // What QUELM's record made counts as listed, the record itself as not; a file it names that
  // the archive lists too is proved as listed.
  auto listed = sorted(*storage, kinds()[2], scratch.root(),
                       {all[0], all[1], all[3], entry("QUELMLNK.TXT", T::file, 9), all[5]});
  StagedProof found;
  ASSERT_TRUE(prove_staged(*storage, root, *listed, 3,
                           {entry("l", T::link, 1), unsized("b"), unsized("other")}, true, false,
                           nullptr, nullptr, found));
  EXPECT_TRUE(found.holds()) << found.missing.value_or("") << found.unlisted.value_or("");
  listed = sorted(*storage, kinds()[2], scratch.root(), {entry("other", T::file, 7)});
  StagedProof again;
  ASSERT_TRUE(prove_staged(*storage, root, *listed, std::nullopt, {unsized("other")}, false, false,
                           nullptr, nullptr, again));
  EXPECT_EQ(again.missing.value_or("none"), "other");
}

TEST(StagingTest, TheProofsWalkTakesTheSetIdBitsOffFilesOnlyWhereAsked) {
  testing::HostTree tree{"s/su", "s/d/game", "s/d/plain", "s/exec"};
  ASSERT_EQ(chmod((tree / "s/su").c_str(), 06755), 0);
  ASSERT_EQ(chmod((tree / "s/d").c_str(), 02775), 0);
  ASSERT_EQ(chmod((tree / "s/d/game").c_str(), 02711), 0);
  ASSERT_EQ(chmod((tree / "s/exec").c_str(), 0755), 0);
  ASSERT_EQ(symlink("su", (tree / "s/link").c_str()), 0);
  const std::string staging = tree.root() + "/s";
  const std::vector<ListedEntry> all{entry("d", T::directory),      entry("d/game", T::file, 9),
                                     entry("d/plain", T::file, 10), entry("exec", T::file, 7),
                                     entry("link", T::link, 2),     entry("su", T::file, 5)};
  const auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(lstat((tree / name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  testing::WatchedStorage storage;
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "kept");
    auto listed = sorted(storage, kinds()[0], tree.root(), all);
    ReadDirs walked(storage, tree.root(), 512);
    StagedProof proof;
    storage.log.clear();
    ASSERT_TRUE(prove_staged(storage, staging, *listed, std::nullopt, {}, false, clear, nullptr,
                             &walked, proof));
    EXPECT_TRUE(proof.holds());
    EXPECT_FALSE(proof.set_id_kept);
    // Only the files that have a set-ID bit cost a call; a directory keeps its set-GID bit,
    // which only passes its group on to new entries.
    const std::vector<std::string> calls{"clear_set_id " + staging + "/su",
                                         "clear_set_id " + staging + "/d/game"};
    EXPECT_EQ(storage.log, clear ? calls : std::vector<std::string>{});
    EXPECT_EQ(mode("s/su"), clear ? 0755u : 06755u);
    EXPECT_EQ(mode("s/d/game"), clear ? 0711u : 02711u);
    EXPECT_EQ(mode("s/d"), 02775u);
    EXPECT_EQ(mode("s/exec"), 0755u);
    // What the walk set aside is each file as it is now, its change time too.
    ReadDirs::Reader read(walked);
    std::vector<DirEntry> top;
    ASSERT_TRUE(read.find("", top));
    for (const DirEntry& e : top) {
      EXPECT_EQ(e.stat, storage.stat(staging + "/" + e.name)) << e.name;
      EXPECT_EQ(e.stat.mode, storage.stat(staging + "/" + e.name).mode) << e.name;
    }
  }

  // A file that cannot lose its bits is named with the system's reason.
  ASSERT_EQ(chmod((tree / "s/su").c_str(), 04755), 0);
  storage.fail = [](const std::string& operation, const std::string& path) {
    return operation == "clear_set_id" && path.ends_with("/su");
  };
  auto listed = sorted(storage, kinds()[0], tree.root(), all);
  StagedProof proof;
  ASSERT_TRUE(prove_staged(storage, staging, *listed, std::nullopt, {}, false, true, nullptr,
                           nullptr, proof));
  ASSERT_TRUE(proof.set_id_kept);
  EXPECT_EQ(proof.set_id_kept->name, "su");
  EXPECT_EQ(proof.set_id_kept->error, std::strerror(EPERM));
  EXPECT_EQ(mode("s/su"), 04755u);
}

// As an ordinary user who owns the tree: a read-only directory of the archive moves into the
// work directory whole, and merges into a read-only one there; each keeps its permissions.
TEST(StagingTest, MergingMovesReadOnlyDirectoriesInAndIntoReadOnlyOnes) {
  testing::HostTree tree{"w/d/old", "w/s/d/new", "w/s/top/in/f"};
  Paths p;
  p.work = tree.root() + "/w";
  p.staging = p.work + "/s";
  p.own_dir = p.work + "/.own";
  for (const char* dir : {"d", "s/d", "s/top/in", "s/top"}) {
    ASSERT_EQ(::chmod((p.work + "/" + dir).c_str(), 0555), 0);
  }
  testing::WatchedStorage storage;
  storage.checks_write = true;
  StepFailure why;
  ASSERT_TRUE(merge(storage, p, "", &why)) << why.file << ": " << why.error;
  EXPECT_EQ(testing::read_file(tree / "w/d/old"), "w/d/old\n");
  EXPECT_EQ(testing::read_file(tree / "w/d/new"), "w/s/d/new\n");
  EXPECT_EQ(testing::read_file(tree / "w/top/in/f"), "w/s/top/in/f\n");
  for (const char* dir : {"d", "top", "top/in"}) {
    EXPECT_EQ(storage.stat(p.work + "/" + dir).mode & 07777, 0555u) << dir;
  }
}

TEST(StagingTest, MergingMovesEachEntryInReplacingFilesAndMergingIntoDirectories) {
  testing::HostTree tree{"w/f",       "w/d/old",   "w/d/kept", "w/s/f/in",
                         "w/s/d/old", "w/s/d/new", "w/s/g"};
  Paths p;
  p.work = tree.root() + "/w";
  p.staging = p.work + "/s";
  p.own_dir = p.work + "/.own";
  auto storage = make_posix_storage();
  const int64_t staged_time = 1'600'000'000'000'000'000;
  ASSERT_TRUE(storage->set_modified(p.staging + "/d", staged_time));
  StepFailure why;
  ASSERT_TRUE(merge(*storage, p, "", &why)) << why.file;
  // A directory in a file's place, a file in a file's place, a new name, a directory merged
  // into, which gets the staged directory's time.
  EXPECT_EQ(testing::read_file(tree / "w/f/in"), "w/s/f/in\n");
  EXPECT_EQ(testing::read_file(tree / "w/d/old"), "w/s/d/old\n");
  EXPECT_EQ(testing::read_file(tree / "w/d/new"), "w/s/d/new\n");
  EXPECT_EQ(testing::read_file(tree / "w/d/kept"), "w/d/kept\n");
  EXPECT_EQ(testing::read_file(tree / "w/g"), "w/s/g\n");
  EXPECT_EQ(storage->stat(p.work + "/d").modified_ns, staged_time);
  EXPECT_TRUE(storage->list_names(p.staging + "/d").empty());

  // A link that is there is replaced itself, whatever it points to, by a file or a link; what
  // it points to stays as it was.
  {
    testing::HostTree links{"t/x", "w/k", "w/s/l", "w/s/m"};
    p.work = links.root() + "/w";
    p.staging = p.work + "/s";
    ASSERT_EQ(symlink("../t/x", (p.work + "/l").c_str()), 0);
    ASSERT_EQ(symlink("../t", (p.work + "/m").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (p.staging + "/k").c_str()), 0);
    why = StepFailure{};
    ASSERT_TRUE(merge(*storage, p, "", &why)) << why.file;
    EXPECT_EQ(storage->stat(p.work + "/l").type, T::file);
    EXPECT_EQ(testing::read_file(links / "w/l"), "w/s/l\n");
    EXPECT_EQ(storage->stat(p.work + "/m").type, T::file);
    EXPECT_EQ(storage->read_link(p.work + "/k"), "elsewhere");
    EXPECT_EQ(testing::read_file(links / "t/x"), "t/x\n");
    EXPECT_EQ(storage->list_names(links.root() + "/t"), std::vector<std::string>{"x"});
  }

  // A file never takes a directory's place, nor a name of the transaction's own.
  for (const std::string name : {"h", ".own"}) {
    testing::HostTree again{"w/h/x", "w/s/" + name};
    p.work = again.root() + "/w";
    p.staging = p.work + "/s";
    p.own_dir = p.work + "/.own";
    why = StepFailure{};
    EXPECT_FALSE(merge(*storage, p, "", &why));
    EXPECT_EQ(why.file, p.work + "/" + name);
    EXPECT_EQ(testing::read_file(again / "w/h/x"), "w/h/x\n");
  }
}

TEST(StagingTest, TheRecordAfterTheMoveTakesWhatIsBelowWhatWasMovedWholeFromTheProofsWalk) {
  testing::HostTree tree{"w/d/old", "w/.own/s/d/new", "w/.own/s/m/a", "w/.own/s/m/sub/b",
                         "w/.own/s/top"};
  Paths p;
  p.work = tree.root() + "/w";
  p.own_dir = p.work + "/.own";
  p.own_in_work = ".own";
  p.staging = p.own_dir + "/s";
  auto storage = make_posix_storage();
  const KindSpec& kind = kinds()[3];
  ASSERT_EQ(kind.code.text, "ZIP");
  auto listed =
      sorted(*storage, kind, p.own_dir,
             {entry("d", T::directory), entry("d/new", T::file, 15), entry("m", T::directory),
              entry("m/a", T::file, 13), entry("m/sub", T::directory),
              entry("m/sub/b", T::file, 17), entry("top", T::file, 13)});
  ReadDirs walked(*storage, p.own_dir, 512);
  StagedProof proof;
  ASSERT_TRUE(prove_staged(*storage, p.staging, *listed, std::nullopt, {}, true, false, nullptr,
                           &walked, proof));
  ASSERT_TRUE(proof.holds());
  MovedWhole moved{&walked, {}};
  StepFailure why;
  ASSERT_TRUE(merge(*storage, p, "", &why, &moved)) << why.file;
  // Only a directory's name: below a file there is nothing to read from the walk.
  EXPECT_EQ(moved.names, (std::vector<std::string>{"m"}));
  // Written after the move, where nothing writes in a run: only the proof's walk tells
  // which look gave each entry's status.
  for (const char* name : {"d/old", "m/a", "top"}) {
    testing::write_file(tree / ("w/" + std::string(name)), "longer than before\n");
  }
  const auto sizes = [&](const MovedWhole* from) {
    WorkTree out(*storage, p.own_dir);
    std::vector<std::pair<std::string, int64_t>> found;
    EXPECT_TRUE(collect(*storage, p, kind, out, &why, from));
    out.packed.each([&](const PackedTree::Entry& e) {
      found.emplace_back(e.name, e.stat.type == T::file ? e.stat.size : -1);
      return true;
    });
    return found;
  };
  // Below "m" as the proof read it; the rest, "m" itself among it (its rename changed it), as
  // it is now.
  using Sizes = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(sizes(&moved), (Sizes{{"d", -1},
                                  {"d/new", 15},
                                  {"d/old", 19},
                                  {"m", -1},
                                  {"m/a", 13},
                                  {"m/sub", -1},
                                  {"m/sub/b", 17},
                                  {"top", 19}}));
  EXPECT_EQ(sizes(nullptr), (Sizes{{"d", -1},
                                   {"d/new", 15},
                                   {"d/old", 19},
                                   {"m", -1},
                                   {"m/a", 19},
                                   {"m/sub", -1},
                                   {"m/sub/b", 17},
                                   {"top", 19}}));
}

}  // namespace
}  // namespace quelm
