// The DOS-name resolver: the pure matchers without a disk, the resolver on a tree in memory,
// then on a real temporary tree for what only a real one shows (links, FIFOs, the process's
// current directory, the times a real file system stamps).

#include "host/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "host/owners.h"
#include "host/posix_host.h"
#include "host_tree.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::HostTree;
using testing::upper;

TEST(DosNamesTest, SplitsDrivesMarksAndComponents) {
  struct Case {
    const char* path;
    DosPath expected;
  } cases[] = {
      {"C:\\GAMES\\DOOM.ZIP", {'C', true, {"GAMES", "DOOM.ZIP"}}},
      {"d:sub/file", {'D', false, {"sub", "file"}}},
      {"/home//x/", {0, true, {"home", "x"}}},
      {"C:", {'C', false, {}}},
      {"C:/", {'C', true, {}}},
      {"1:x", {0, false, {"1:x"}}},
      {"..\\a", {0, false, {"..", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_dos_path(c.path), c.expected) << c.path;
}

TEST(DosNamesTest, MatchPrefersTheExactSpellingThenTheFirstInByteOrder) {
  const std::vector<std::string> entries{"doom.zip", "Doom.ZIP", "DOOM.zip", "other"};
  EXPECT_EQ(match_component("doom.zip", entries), "doom.zip");
  EXPECT_EQ(match_component("DOOM.ZIP", entries), "DOOM.zip");  // 'D''O' < 'D''o' < 'd'
  EXPECT_EQ(match_component("OTHER", entries), "other");
  EXPECT_EQ(match_component("missing", entries), std::nullopt);
  // Only ASCII letters fold: bytes above 127 must match exactly.
  EXPECT_EQ(match_component("\xC4", {"\xE4"}), std::nullopt);
  EXPECT_FALSE(same_name_ignoring_case("A@", "a`"));
}

TEST(DosNamesTest, WildcardsIgnoreCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"GAME.00?", "game.000", true},
      {"GAME.00?", "game.00", false},
      {"GAME.00?", "game.0001", false},
      {"*.ZIP", "doom.zip", true},
      {"*.*", "README", true},
      {"DOOM.*", "doom", true},
      {"D*M", "doom", true},
      {"D*M", "doomed", false},
      {"*", "", true},
      {"?", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// The resolver on a tree in memory: what it looks at, reads and keeps, step by step.
struct MemoryDosFilesTest : ::testing::Test {
  MemoryDosFilesTest() {
    for (const char* entry : {"/games/doom/doom.zip", "/games/doom/readme.txt", "/games/Doom.ZIP",
                              "/games/DOOM.zip", "/games/doom.zip2", "/tie/b", "/tie/B"}) {
      storage.add(entry, "data\n");
    }
    storage.add("/games/doom/sub/");
    storage.clock_ns += 1'000'000'000;  // what was set up has settled
  }
  testing::FakeDiskSpace disk;
  testing::MemoryStorage storage;
  std::unique_ptr<DosFiles> files = std::make_unique<DosFiles>(disk, storage);
  int64_t reads() const { return files->directory_reads(); }
};

TEST_F(MemoryDosFilesTest, TheExactSpellingFirstThenTheFirstInByteOrder) {
  struct Case {
    const char* dos;
    std::optional<std::string> host;
  } cases[] = {
      {"/games/DOOM.zip", "/games/DOOM.zip"},  // there as given: no other is looked for
      {"/games/Doom.ZIP", "/games/Doom.ZIP"},
      {"/GAMES/DOOM.ZIP", "/games/DOOM.zip"},  // "DOOM.zip" < "Doom.ZIP" < "doom"
      {"C:\\GAMES\\DOOM\\README.TXT", "/games/doom/readme.txt"},
      {"/TIE/b", "/tie/b"},
      {"/TIE/X", std::nullopt},
      {"/GAMES/DOOM.ZIP2/X", std::nullopt},  // a file is no directory
  };
  for (const auto& c : cases) EXPECT_EQ(files->resolve(c.dos), c.host) << c.dos;
  EXPECT_EQ(files->resolve("/GAMES/NEW.TXT", true), "/games/NEW.TXT");
}

/// A tree in memory whose look-ups, as exFAT's, find a file's name in any case; `gone` is
/// found so a while after it was deleted under another spelling.
struct CaseFoldingStorage : testing::MemoryStorage {
  EntryStat stat(const std::string& path) override {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    for (const std::string& name : list_names(dir)) {
      if (same_name_ignoring_case(name, path.substr(slash + 1))) {
        return MemoryStorage::stat(dir + "/" + name);
      }
    }
    if (same_name_ignoring_case(path, gone)) return MemoryStorage::stat("/games/x1.zip");
    return MemoryStorage::stat(path);
  }
  std::string gone;
};

TEST_F(MemoryDosFilesTest, ANameTakesTheSpellingItsDirectoryListsReadOnlyWhereOthersReachIt) {
  // Where names differ by case, one look-up of the other spelling, and a read only where
  // another entry has it.
  const int64_t start = reads();
  EXPECT_EQ(files->listed_name("/games/doom/readme.txt"), "/games/doom/readme.txt");
  EXPECT_EQ(reads() - start, 0);
  EXPECT_EQ(files->listed_name("/tie/b"), "/tie/b");
  EXPECT_EQ(files->listed_name("/tie/B"), "/tie/B");
  EXPECT_EQ(reads() - start, 1);

  CaseFoldingStorage folding;
  folding.add("/games/BENCH.ARJ", "data\n");
  folding.add("/games/x1.zip", "data\n");
  folding.clock_ns += 1'000'000'000;
  const DosFiles on_folding(disk, folding);
  struct Case {
    const char* found;
    std::optional<std::string> listed;
  } cases[] = {
      {"/games/BENCH.arj", "/games/BENCH.ARJ"}, {"/games/bench.arj", "/games/BENCH.ARJ"},
      {"/games/BENCH.ARJ", "/games/BENCH.ARJ"}, {"/games/X1.ZIP", "/games/x1.zip"},
      {"/games/OLD.ARJ", std::nullopt},  // found, but listed no more
  };
  folding.gone = "/games/old.arj";
  for (const auto& c : cases) {
    ASSERT_NE(folding.stat(c.found).type, EntryType::none) << c.found;
    EXPECT_EQ(on_folding.listed_name(c.found), c.listed) << c.found;
  }
  EXPECT_EQ(on_folding.directory_reads(), 1) << "the listing is kept while it holds";
}

TEST_F(MemoryDosFilesTest, ADirectoryIsReadOnceAndForgottenWhenThisRunChangesIt) {
  const int64_t start = reads();
  EXPECT_EQ(files->resolve("/GAMES/DOOM/README.TXT"), "/games/doom/readme.txt");
  EXPECT_EQ(reads() - start, 3);  // the root, games and doom
  EXPECT_TRUE(files->path_exists("/GAMES/DOOM/*.ZIP"));
  EXPECT_FALSE(files->file_exists("/GAMES/DOOM/MISSING"));
  EXPECT_EQ(reads() - start, 3);
  EXPECT_TRUE(storage.waits.empty()) << "settled directories are kept without waiting";

  ASSERT_TRUE(files->create_exclusive("/GAMES/DOOM/NEW.TXT"));
  EXPECT_TRUE(files->file_exists("/GAMES/DOOM/new.txt"));
  EXPECT_EQ(reads() - start, 4) << "only the changed directory is read again";
  ASSERT_TRUE(files->delete_file("/GAMES/DOOM/new.txt"));
  EXPECT_FALSE(files->file_exists("/GAMES/DOOM/NEW.TXT"));
  EXPECT_EQ(reads() - start, 5);
  // The directory read just after this run's change waited for its times to settle.
  ASSERT_EQ(storage.waits.size(), 2u);

  // Another program's change shows in the directory's times alone.
  storage.add("/games/doom/Other.txt");
  storage.clock_ns += 1'000'000'000;
  EXPECT_EQ(files->resolve("/GAMES/DOOM/OTHER.TXT"), "/games/doom/Other.txt");
  EXPECT_EQ(reads() - start, 6);
}

TEST_F(MemoryDosFilesTest, ADirectoryWhoseTimesWillNotSettleSoonIsReadAtEveryUse) {
  storage.set_times("/games/doom", storage.clock_ns + 3'600'000'000'000);
  const int64_t start = reads();
  EXPECT_TRUE(files->file_exists("/GAMES/DOOM/README.TXT"));
  EXPECT_TRUE(files->file_exists("/GAMES/DOOM/DOOM.ZIP"));
  EXPECT_EQ(reads() - start, 4);  // root and games once, doom twice
  EXPECT_TRUE(storage.waits.empty()) << "an hour is not waited for";
  storage.clock_ns += 7'200'000'000'000;
  EXPECT_TRUE(files->file_exists("/GAMES/DOOM/README.TXT"));
  EXPECT_TRUE(files->file_exists("/GAMES/DOOM/*.ZIP"));
  EXPECT_EQ(reads() - start, 5);
}

// On a file server whose clock differs from this machine's, a directory that another machine
// has just changed is judged by the server's clock, learned from this run's own change on
// that file system: the rest of the server's tick is waited for (not nothing, not hours), so
// that a further change made within that tick cannot hide behind a kept reading, and what is
// read then is kept.
TEST_F(MemoryDosFilesTest, ADirectoryOnAServerWithAnotherClockSettlesByTheServersClock) {
  struct Case {
    const char* name;
    int64_t machine_ahead_ns;
  } cases[] = {
      {"this machine two hours ahead", 7'200'000'000'000},
      {"this machine an hour behind", -3'600'000'000'000},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doom = "/games/doom" + std::to_string(++id);
    storage.add(doom + "/readme.txt");
    storage.machine_ahead_ns = c.machine_ahead_ns;
    files = std::make_unique<DosFiles>(disk, storage);
    ASSERT_TRUE(files->create_exclusive("/GAMES/GAME.00" + std::to_string(id)));
    storage.clock_ns += 1'000'000'000;
    EXPECT_TRUE(files->file_exists(doom + "/README.TXT"));

    storage.add(doom + "/first.txt");  // another machine's change, by the server's clock
    const int64_t start = reads();
    const size_t waited = storage.waits.size();
    EXPECT_TRUE(files->file_exists(doom + "/FIRST.TXT"));
    storage.add(doom + "/second.txt");
    EXPECT_TRUE(files->file_exists(doom + "/SECOND.TXT"));
    EXPECT_TRUE(files->file_exists(doom + "/FIRST.TXT"));
    EXPECT_EQ(reads() - start, 2);
    EXPECT_EQ(storage.waits.size() - waited, 2u);
  }
}

TEST_F(MemoryDosFilesTest, MarkersAreCreatedOnceUnderAnySpellingAndNameTheirOwner) {
  EXPECT_FALSE(files->create_exclusive("/GAMES/DOOM/README.TXT"));
  ASSERT_TRUE(files->create_exclusive("/GAMES/DOOM/GAME.000"));
  EXPECT_FALSE(files->create_exclusive("/games/doom/game.000"));
  EXPECT_FALSE(files->create_exclusive("/GAMES/NONE/GAME.000"));
  EXPECT_EQ(storage.contents("/games/doom/GAME.000"), owner_line());
  ASSERT_TRUE(files->delete_file("/games/doom/game.000"));
  ASSERT_TRUE(files->create_exclusive("/GAMES/DOOM/game.000"));
  EXPECT_TRUE(storage.contents("/games/doom/GAME.000")) << "the deleted spelling comes back";
}

TEST_F(MemoryDosFilesTest, ADirectoryLockLastsAsLongAsItsHolder) {
  ASSERT_TRUE(files->lock_directory("/GAMES/DOOM"));
  DosFiles other(disk, storage);
  EXPECT_FALSE(other.lock_directory("/games/doom")) << "held by another run";
  EXPECT_TRUE(other.lock_directory("/GAMES/NONE")) << "nothing to lock counts as free";
  EXPECT_TRUE(other.lock_directory("/GAMES/DOOM/README.TXT")) << "no directory: free";
  files.reset();
  EXPECT_TRUE(other.lock_directory("/games/doom"));
  EXPECT_EQ(storage.locked, std::vector<std::string>{"/games/doom"});
}

struct DosFilesTest : ::testing::Test {
  HostTree tree{
      "games/doom/doom.zip", "games/doom/readme.txt", "games/doom/sub/", "Mixed/", "mixed/",
      "mixed/inner.txt"};
  testing::FakeDiskSpace disk;
  std::unique_ptr<Storage> storage = make_posix_storage();
  DosFiles files{disk, *storage};
  std::string up(const std::string& relative) { return upper(tree.root() + "/" + relative); }
};

TEST_F(DosFilesTest, UpperCasedNamesReachTheLowerCaseTree) {
  EXPECT_EQ(files.resolve(up("games/doom/doom.zip")), tree.root() + "/games/doom/doom.zip");
  EXPECT_EQ(files.resolve("C:" + up("GAMES\\DOOM\\README.TXT")),
            tree.root() + "/games/doom/readme.txt");
  EXPECT_EQ(files.resolve(up("games/doom/missing")), std::nullopt);
  EXPECT_EQ(files.resolve(up("games/doom/new.txt"), true), tree.root() + "/games/doom/NEW.TXT");
  EXPECT_EQ(files.resolve(up("games/nowhere/new.txt"), true), std::nullopt);
  // Through a file as if it were a directory: nothing.
  EXPECT_EQ(files.resolve(up("games/doom/readme.txt/x"), true), std::nullopt);
  // "Mixed" sorts before "mixed": the choice is the same on every run.
  EXPECT_EQ(files.resolve(up("mixed")), tree.root() + "/Mixed");
  EXPECT_EQ(files.resolve(up("mixed/inner.txt")), std::nullopt);
  EXPECT_EQ(files.resolve(tree.root() + "/mixed/INNER.TXT"), tree.root() + "/mixed/inner.txt");
  EXPECT_EQ(files.resolve(""), std::nullopt);
}

TEST_F(DosFilesTest, ExistenceTests) {
  struct Case {
    std::string path;
    bool file;
    bool path_;
  } cases[] = {
      {up("games/doom/doom.zip"), true, true},
      {up("games/doom"), false, true},
      {up("games/doom/*.ZIP"), true, true},
      {up("games/doom/*.ARJ"), false, false},
      {up("games/doom/S*"), false, true},  // only a directory matches
      {up("games/doom/NUL"), true, true},  // the null device, where the directory exists
      {up("games/none/NUL"), false, false},
      {"NUL", true, true},
      {"nul:", true, true},
      {up("games/doom/XNUL"), false, false},  // only the whole name is the device
      {"C:", false, true},
      {"C:/", false, true},
      {"/", false, true},
      {up("games/doom/missing"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files.file_exists(c.path), c.file) << c.path;
    EXPECT_EQ(files.path_exists(c.path), c.path_) << c.path;
  }
}

TEST_F(DosFilesTest, ARecreatedFileKeepsItsHostSpelling) {
  EXPECT_TRUE(files.delete_file(up("games/doom/doom.zip")));
  EXPECT_FALSE(files.file_exists(up("games/doom/doom.zip")));
  EXPECT_FALSE(files.delete_file(up("games/doom/doom.zip")));
  EXPECT_FALSE(files.delete_file(up("games/doom")));  // never a directory
  EXPECT_EQ(files.resolve(up("games/doom/doom.zip"), true), tree.root() + "/games/doom/doom.zip");
  EXPECT_EQ(files.host_spelling(up("games/doom/doom.zip")), tree.root() + "/games/doom/doom.zip");
  ASSERT_TRUE(files.create_exclusive(up("games/doom/doom.zip")));
  EXPECT_TRUE(std::filesystem::exists(tree / "games/doom/doom.zip"));
  EXPECT_FALSE(std::filesystem::exists(tree / "games/doom/DOOM.ZIP"));
  // Another directory does not inherit the spelling.
  EXPECT_EQ(files.resolve(up("games/doom.zip"), true), tree.root() + "/games/DOOM.ZIP");
}

TEST_F(DosFilesTest, ExclusiveCreateFailsForAnyExistingSpelling) {
  EXPECT_FALSE(files.create_exclusive(up("games/doom/readme.txt")));
  EXPECT_TRUE(files.create_exclusive(up("games/doom/marker.000")));
  EXPECT_FALSE(files.create_exclusive(up("games/doom/marker.000")));
  EXPECT_FALSE(files.create_exclusive(up("games/none/marker.000")));
  EXPECT_TRUE(files.file_exists(up("games/doom/MARKER.00?")));
}

TEST_F(DosFilesTest, EachDriveKeepsItsCurrentDirectoryAndTheProcessFollows) {
  ASSERT_TRUE(files.change_dir(up("games/doom")));
  EXPECT_EQ(files.current_host_dir(), tree.root() + "/games/doom");
  EXPECT_EQ(std::filesystem::current_path(), tree / "games/doom");
  EXPECT_TRUE(files.file_exists("README.TXT"));
  EXPECT_TRUE(files.file_exists("SUB/../DOOM.ZIP"));

  ASSERT_TRUE(files.select_drive("D:"));
  ASSERT_TRUE(files.change_dir(up("mixed")));
  EXPECT_EQ(files.current_host_dir(), tree.root() + "/Mixed");
  // A change on another drive moves that drive's directory only.
  ASSERT_TRUE(files.change_dir("C:SUB"));
  EXPECT_EQ(std::filesystem::current_path(), tree / "Mixed");
  EXPECT_TRUE(files.file_exists("C:..\\README.TXT"));
  EXPECT_EQ(files.host_spelling("C:"), tree.root() + "/games/doom/sub");

  ASSERT_TRUE(files.select_drive("c"));
  EXPECT_EQ(std::filesystem::current_path(), tree / "games/doom/sub");
  EXPECT_FALSE(files.change_dir(up("games/doom/readme.txt")));
  EXPECT_FALSE(files.change_dir(up("games/none")));
  EXPECT_FALSE(files.select_drive("1"));
  EXPECT_FALSE(files.select_drive(""));
  EXPECT_EQ(files.current_host_dir(), tree.root() + "/games/doom/sub");
}

TEST_F(DosFilesTest, HostSpellingOfWords) {
  ASSERT_TRUE(files.change_dir(up("games")));
  struct Case {
    std::string word;
    std::string expected;
  } cases[] = {
      {"DOOM\\README.TXT", "doom/readme.txt"},  // a relative word stays relative
      {"./DOOM/SUB/", "./doom/sub/"},
      {up("games/doom/*.TXT"), tree.root() + "/games/doom/*.TXT"},
      {"DOOM/*.TXT", "doom/*.TXT"},
      {"C:DOOM", tree.root() + "/games/doom"},
      {"DOOM/NEW.LST", "doom/NEW.LST"},
      {"-r", "-r"},
      {"NOWHERE/X", "NOWHERE/X"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.host_spelling(c.word), c.expected) << c.word;
}

TEST_F(DosFilesTest, SizesAndFreeSpaceOfTheDrivesDirectory) {
  struct RecordingDisk : DiskSpace {
    int64_t free_bytes(const std::string& dir) override {
      asked.push_back(dir);
      return int64_t{5} << 32;  // beyond 32 bits
    }
    std::optional<DirIdentity> identify(const std::string&) override { return {}; }
    std::vector<std::string> asked;
  } recording;
  DosFiles on_disk(recording, *storage);
  ASSERT_TRUE(on_disk.select_drive("E"));
  ASSERT_TRUE(on_disk.change_dir(up("games")));
  ASSERT_TRUE(on_disk.select_drive("C"));
  EXPECT_EQ(on_disk.free_disk_space("e:"), int64_t{5} << 32);
  EXPECT_EQ(on_disk.free_disk_space(""), int64_t{5} << 32);
  EXPECT_EQ(recording.asked, (std::vector<std::string>{tree.root() + "/games",
                                                       std::filesystem::current_path().string()}));

  // Each file holds its own relative name and a line end.
  const int64_t zip = static_cast<int64_t>(std::string("games/doom/doom.zip\n").size());
  const int64_t txt = static_cast<int64_t>(std::string("games/doom/readme.txt\n").size());
  EXPECT_EQ(files.size_of_matching(up("games/doom/*.*")), zip + txt);  // the directory adds 0
  EXPECT_EQ(files.size_of_matching(up("games/doom/doom.zip")), zip);
  EXPECT_EQ(files.size_of_matching(up("games/doom/*.ARJ")), 0);
}

// Only a regular file is read, and nothing waits on a FIFO: one that no program writes would
// stop the run for ever, and a link to /dev/zero never ends.
TEST_F(DosFilesTest, OnlyRegularFilesOpenAndNothingWaits) {
  ASSERT_EQ(mkfifo((tree / "games/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tree / "games/zero");
  std::filesystem::create_symlink(tree / "games/doom/readme.txt", tree / "games/link");
  struct Case {
    const char* name;
    bool regular;
  } cases[] = {
      {"games/doom/readme.txt", true}, {"games/link", true},  {"games/fifo", false},
      {"games/zero", false},           {"games/doom", false}, {"games/missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files.regular_file_exists(up(c.name)), c.regular) << c.name;
    const auto reader = files.open_regular_file(up(c.name));
    ASSERT_EQ(reader != nullptr, c.regular) << c.name;
    if (!reader) continue;
    char buffer[64];
    const size_t n = reader->read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "games/doom/readme.txt\n") << c.name;
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 0u) << c.name;
  }
  // Output into a FIFO that nobody reads cannot be attached; it is not waited for.
  EXPECT_EQ(files.check_redirect(tree.root() + "/games/fifo", true, false),
            RedirectCheck::cannot_open);
}

// The resolved path is the directory itself, however it is spelled and whatever links lead
// to it; the resolver's own walk takes ".." by the text.
TEST_F(DosFilesTest, RealPathsResolveLinksAndDots) {
  std::filesystem::create_directory_symlink(tree / "games/doom", tree / "to-doom");
  const std::string doom = std::filesystem::canonical(tree / "games/doom").string();
  for (const std::string& spelling :
       {up("games/doom"), up("games/./doom/sub/.."), up("to-doom"), up("to-doom/") + "."}) {
    EXPECT_EQ(files.real_path(spelling), doom) << spelling;
  }
  EXPECT_EQ(files.real_path(up("games/none")), std::nullopt);
  ASSERT_TRUE(files.change_dir(up("to-doom/sub/..")));
  EXPECT_EQ(files.real_current_dir(), doom);
}

TEST_F(DosFilesTest, RedirectionTargetsAreTriedAsTheRedirectionWouldOpenThem) {
  const std::string out = tree.root() + "/games/doom/out.txt";
  EXPECT_EQ(files.check_redirect(out, true, false), RedirectCheck::ok);
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(files.check_redirect(tree.root() + "/games/doom/readme.txt", true, true),
            RedirectCheck::ok);
  EXPECT_EQ(testing::read_file(tree / "games/doom/readme.txt"), "games/doom/readme.txt\n");
  EXPECT_EQ(files.check_redirect(tree.root() + "/games/doom/sub", true, false),
            RedirectCheck::cannot_open);
  EXPECT_EQ(files.check_redirect(tree.root() + "/games/doom/sub", false, false),
            RedirectCheck::cannot_open);
  EXPECT_EQ(files.check_redirect(tree.root() + "/none/x", false, false),
            RedirectCheck::cannot_open);
}

TEST_F(DosFilesTest, ADirectoryIsReadAgainOnlyWhenItHasChanged) {
  files.set_settle_time_ns(0);  // the tree was filled just now
  namespace fs = std::filesystem;
  // Upper case below the root: the tree's own directories are read, and nothing else.
  const std::string doom = tree.root() + "/GAMES/DOOM/";
  const int64_t start = files.directory_reads();
  auto reads = [&] { return files.directory_reads() - start; };
  EXPECT_EQ(files.resolve(doom + "README.TXT"), tree.root() + "/games/doom/readme.txt");
  const int64_t walked = reads();
  EXPECT_EQ(walked, 3);  // the tree's root, games and doom
  EXPECT_EQ(files.resolve(doom + "DOOM.ZIP"), tree.root() + "/games/doom/doom.zip");
  EXPECT_FALSE(files.file_exists(doom + "MISSING"));
  EXPECT_TRUE(files.path_exists(doom + "*.ZIP"));
  EXPECT_EQ(files.host_spelling(doom + "NEW.TXT"), tree.root() + "/games/doom/NEW.TXT");
  EXPECT_EQ(reads(), walked);

  // What this process creates or deletes is seen at once: only that directory is read again.
  ASSERT_TRUE(files.create_exclusive(doom + "NEW.TXT"));
  EXPECT_EQ(files.resolve(doom + "new.txt"), tree.root() + "/games/doom/NEW.TXT");
  EXPECT_EQ(reads(), walked + 1);
  ASSERT_TRUE(files.delete_file(doom + "new.txt"));
  EXPECT_FALSE(files.file_exists(doom + "new.txt"));
  EXPECT_EQ(reads(), walked + 2);
  ASSERT_EQ(files.check_redirect(tree.root() + "/games/doom/Out.txt", true, false),
            RedirectCheck::ok);
  EXPECT_EQ(files.resolve(doom + "OUT.TXT"), tree.root() + "/games/doom/Out.txt");
  EXPECT_EQ(reads(), walked + 3);

  // Another program's change shows in the directory's times.
  testing::write_file(tree / "games/doom/Other.txt", "x\n");
  fs::last_write_time(tree / "games/doom",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(files.resolve(doom + "OTHER.TXT"), tree.root() + "/games/doom/Other.txt");
  EXPECT_EQ(reads(), walked + 4);
  EXPECT_TRUE(files.file_exists(doom + "OTHER.TXT"));
  EXPECT_EQ(reads(), walked + 4);
}

TEST_F(DosFilesTest, ADirectoryWhoseTimesHaveNotSettledIsReadAtEveryUse) {
  namespace fs = std::filesystem;
  // Times an hour ahead: longer than a read waits for them to settle.
  fs::last_write_time(tree / "games/doom",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  const std::string doom = tree.root() + "/games/doom/";
  EXPECT_TRUE(files.file_exists(doom + "README.TXT"));
  const int64_t first = files.directory_reads();
  EXPECT_TRUE(files.file_exists(doom + "DOOM.ZIP"));
  EXPECT_TRUE(files.file_exists(doom + "*.ZIP"));
  EXPECT_EQ(files.directory_reads(), first + 2);
  // Settled times: read once more, then kept.
  fs::last_write_time(tree / "games/doom",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  files.set_settle_time_ns(0);
  EXPECT_TRUE(files.file_exists(doom + "README.TXT"));
  EXPECT_TRUE(files.file_exists(doom + "*.ZIP"));
  EXPECT_EQ(files.directory_reads(), first + 3);
}

}  // namespace
}  // namespace quelm
