// The reason a transaction gives for a failure: the step, the file, the archiver with its exit
// code or the system's error text, and what it left in place.

#include "archive/transaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/kinds.h"
#include "archive_rig.h"
#include "texts/archive.h"

namespace quelm {
namespace {

using Step = StepFailure::Step;

/// The 7z kind: the archive reader reads its archives, and it moves its files.
const KindSpec& seven_zip() {
  return kinds()[1];
}

/// A rename into a path that ends with `tail` fails with the system's EACCES.
std::function<bool(const std::string&, const std::string&)> rename_fails_at(std::string tail) {
  return [tail](const std::string& op, const std::string& path) {
    if (op != "rename" || !path.ends_with(tail)) return false;
    errno = EACCES;
    return true;
  };
}

/// Fails every file of a spool (once `after` is set, when it is given).
std::function<bool(const std::string&, const std::string&)> spool_fails(
    std::shared_ptr<bool> after) {
  return [after](const std::string& op, const std::string& path) {
    if (op != "write_file" || path.find("/.quelm-tmp/spool-") == std::string::npos ||
        (after && !*after)) {
      return false;
    }
    errno = EACCES;
    return true;
  };
}

/// More files in the work directory and the archive than a packing holds in memory.
void many_files(Rig& rig, FakeArchivers& archivers) {
  fs::create_directories(rig.tree / "work/many");
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "many/f" + std::to_string(i);
    testing::write_file(rig.tree / "work" / name, "");
    archivers.archive[name] = "";
  }
}

struct Expected {
  Step step;
  std::string file;  ///< Relative to the tree's root, "@/" in front; empty: not looked at.
  std::string program;
  std::optional<int> exit_code;
  std::string error;
  bool files_in_place;
};

void expect_failure(const Rig& rig, const std::optional<StepFailure>& why, const Expected& e) {
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->step, e.step);
  if (!e.file.empty()) EXPECT_EQ(rig.rooted(why->file), e.file);
  EXPECT_EQ(rig.rooted(why->program), e.program);
  EXPECT_EQ(why->exit_code, e.exit_code);
  EXPECT_EQ(why->error, e.error);
  EXPECT_TRUE(why->archive_in_place);
  EXPECT_EQ(why->files_in_place, e.files_in_place);
}

TEST(TransactionTest, AFailedUnpackingSaysWhichStepAndWhy) {
  const std::string denied = std::strerror(EACCES);
  struct Case {
    const char* what;
    std::function<void(Rig&, FakeArchivers&)> arrange;
    Expected expected;
  } cases[] = {
      {"the archive reader cannot read the archive",
       [](Rig& r, FakeArchivers&) { r.fake.archives.action = nullptr; },
       {Step::read_archive, "@/work/game.7z", "", std::nullopt, "Unrecognized archive format",
        true}},
      {"the unpacker exits with 2",
       [](Rig& r, FakeArchivers&) {
         r.fake.processes.action = nullptr;
         r.fake.processes.exit_code = 2;
       },
       {Step::unpack, "", "@/bin/7z", 2, "", true}},
      {"the archiver is missing",
       [](Rig& r, FakeArchivers&) { fs::remove(r.tree / "bin/7z"); },
       {Step::unpack, "", "@/bin/7z", std::nullopt, "", true}},
      {"a file is written short",
       [](Rig&, FakeArchivers& a) {
         a.written = Files{{"play.sh", "echo\n"}, {"sub/data.txt", "data"}};
       },
       {Step::check_entry, "sub/data.txt", "", std::nullopt, "", true}},
      {"a file is written that the archive does not hold",
       [](Rig&, FakeArchivers& a) {
         a.written = kArchived;
         a.written->emplace("sub/extra.txt", "");
       },
       {Step::check_entry, "sub/extra.txt", "", std::nullopt,
        std::string(texts::not_in_archive.text), true}},
      {"a file cannot be moved in",
       [](Rig& r, FakeArchivers&) { r.fake.storage.fail = rename_fails_at("/work/play.sh"); },
       {Step::move_in, "@/work/play.sh", "", std::nullopt, denied, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/game.7z"});
    FakeArchivers archivers{kArchived};
    serve(rig, archivers);
    c.arrange(rig, archivers);
    expect_failure(rig, unpack_in_transaction(*rig.sys, seven_zip()), c.expected);
    EXPECT_TRUE(rig.exists("work/game.7z"));
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  }
}

TEST(TransactionTest, AFailedPackingSaysWhichStepAndWhy) {
  const std::string denied = std::strerror(EACCES);
  struct Case {
    const char* what;
    std::function<void(Rig&, FakeArchivers&)> arrange;
    Expected expected;
  } cases[] = {
      {"the packer exits with 2",
       [](Rig&, FakeArchivers& a) { a.pack_exit = 2; },
       {Step::pack, "", "@/bin/7z", 2, "", true}},
      {"the archiver's test of the new archive fails",
       [](Rig&, FakeArchivers& a) { a.test_exit = 2; },
       {Step::test_archive, "", "@/bin/7z", 2, "", true}},
      // The test checked the data: the reader reads the headers alone.
      {"the archive reader finds a header damaged",
       [](Rig& r, FakeArchivers&) { r.fake.archives.action = nullptr; },
       {Step::read_archive, "", "", std::nullopt, "Unrecognized archive format", true}},
      {"the listing lacks a file packed",
       [](Rig&, FakeArchivers& a) {
         a.packed = Files{{"play.sh", "work/play.sh\n"}};
       },
       {Step::proof, "sub/data.txt", "", std::nullopt, "", true}},
      {"the archive cannot take its name",
       [](Rig& r, FakeArchivers&) { r.fake.storage.fail = rename_fails_at("/work/GAME.7z"); },
       {Step::rename_archive, "@/work/GAME.7z", "", std::nullopt, denied, true}},
      {"the archive lacks QUELM's record of a file's two names",
       [](Rig& r, FakeArchivers& a) {
         fs::create_hard_link(r.tree / "work/play.sh", r.tree / "work/sub/twin.sh");
         a.packed = Files{{"play.sh", "work/play.sh\n"},
                          {"sub/data.txt", "work/sub/data.txt\n"},
                          {"sub/twin.sh", "work/play.sh\n"}};
         a.adds_record = false;
       },
       {Step::proof, "QUELMLNK.TXT", "", std::nullopt, "", true}},
      {"the packer that adds the record exits with 2",
       [](Rig& r, FakeArchivers& a) {
         fs::create_hard_link(r.tree / "work/play.sh", r.tree / "work/sub/twin.sh");
         a.while_packing = [&a, runs = 0]() mutable {
           if (++runs == 2) a.pack_exit = 2;
         };
       },
       {Step::pack, "", "@/bin/7z", 2, "", true}},
      // Enough files that what a packing sets aside spills to files in its directory.
      {"the walk's entries cannot be set aside",
       [](Rig& r, FakeArchivers& a) {
         many_files(r, a);
         r.fake.storage.fail = spool_fails(nullptr);
       },
       {Step::file_list, "@/work/.quelm-tmp", "", std::nullopt, denied, true}},
      {"the archive's entries cannot be set aside",
       [](Rig& r, FakeArchivers& a) {
         many_files(r, a);
         auto packed = std::make_shared<bool>(false);
         a.while_packing = [packed] { *packed = true; };
         r.fake.storage.fail = spool_fails(packed);
       },
       {Step::proof, "@/work/.quelm-tmp", "", std::nullopt, denied, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
    FakeArchivers archivers{
        {{"play.sh", "work/play.sh\n"}, {"sub/data.txt", "work/sub/data.txt\n"}}};
    serve(rig, archivers);
    c.arrange(rig, archivers);
    expect_failure(rig, pack_in_transaction(*rig.sys, seven_zip(), {}), c.expected);
    EXPECT_FALSE(rig.exists("work/GAME.7z"));
    EXPECT_TRUE(rig.exists("work/play.sh"));
    EXPECT_TRUE(rig.exists("work/sub/data.txt"));
  }
}

// What is under the archive's name when packing starts (this run unpacked its archive away)
// is added to or packed over only when it is an archive of the kind; anything else is the
// user's and stays as it is, and no packer runs.
TEST(TransactionTest, OnlyAnArchiveOfTheKindUnderItsNameIsPackedOver) {
  const ArchiveRead unread{false, {}, "Unrecognized archive format"};
  struct Case {
    const char* what;
    const KindSpec& kind;
    std::string name;  ///< under the archive's name in the work directory
    bool link;         ///< a symbolic link to play.sh, not a file
    /// How the reader reads it; nothing: as the archivers' archive of the kind.
    std::optional<ArchiveRead> read;
    bool lists;  ///< the kind's archiver lists it, where the reader cannot read it
    /// Why it is no archive of the kind; nothing: it is packed over.
    std::optional<std::string> error;
  } cases[] = {
      {"a file the reader cannot read", seven_zip(), "game.7z", false, unread, false, unread.error},
      {"an archive of another format", seven_zip(), "GAME.7z", false,
       ArchiveRead{true, {}, {}, ArchiveFormat::zip}, false, std::string(texts::other_format.text)},
      {"a symbolic link", seven_zip(), "GAME.7z", true, std::nullopt, false,
       std::string(texts::not_a_file.text)},
      {"an archive of the kind", seven_zip(), "game.7z", false, std::nullopt, false, std::nullopt},
      {"an ARJ archive the reader leaves to arj, which lists it", kinds()[0], "GAME.arj", false,
       unread, true, std::nullopt},
      {"a file neither the reader nor arj reads", kinds()[0], "game.arj", false, unread, false,
       unread.error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
    const fs::path entry = rig.tree / "work" / c.name;
    if (c.link) {
      fs::create_symlink("play.sh", entry);
    } else {
      testing::write_file(entry, "own\n");
    }
    FakeArchivers archivers{
        {{"play.sh", "work/play.sh\n"}, {"sub/data.txt", "work/sub/data.txt\n"}}};
    serve(rig, archivers);
    const std::string work = rig.at("work");
    rig.fake.archives.action = [&](const std::string& path, ArchivePass,
                                   const std::function<void(const ArchivedEntry&)>& each) {
      if (c.read && path == entry.string()) return *c.read;
      return archivers.read(rig.fake.archives, path, each);
    };
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      if (!c.lists && spec.argv.back() == entry.string()) return 3;
      return archivers(spec, work);
    };
    const auto why = pack_in_transaction(*rig.sys, c.kind, {});
    if (!c.error) {
      EXPECT_EQ(why, std::nullopt);
      EXPECT_TRUE(fs::exists(entry.parent_path() / c.name));
      continue;
    }
    expect_failure(rig, why, {Step::not_an_archive, c.name, "", std::nullopt, *c.error, true});
    // arj's listing of it, and nothing else.
    EXPECT_EQ(rig.ran().size(), c.kind.listing != nullptr ? 1u : 0u);
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(entry));
    } else {
      EXPECT_EQ(testing::read_file(entry), "own\n");
    }
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
    EXPECT_TRUE(rig.exists("work/play.sh"));
    EXPECT_TRUE(rig.exists("work/sub/data.txt"));
  }
}

// 7z tests the data of the archive it packed; the proof then reads only the headers.
TEST(TransactionTest, SevenZipTestsItsNewArchiveAndTheProofReadsTheHeaders) {
  Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
  FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}, {"sub/data.txt", "work/sub/data.txt\n"}}};
  serve(rig, archivers);
  ASSERT_EQ(pack_in_transaction(*rig.sys, seven_zip(), {}), std::nullopt);
  const std::vector<Argv> ran = rig.ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], (Argv{"@/bin/7z", "t", "@/work/GAME.7z.new"}));
  ASSERT_EQ(rig.fake.archives.reads.size(), 1u);
  EXPECT_EQ(rig.fake.archives.reads[0].pass, ArchivePass::headers);
  EXPECT_TRUE(rig.exists("work/GAME.7z"));
  EXPECT_FALSE(rig.exists("work/play.sh"));
}

// A file or a directory without QUELM's mark under the name of the transaction's directory or
// the kept one is the user's: neither unpacking nor packing starts, and it stays as it was.
TEST(TransactionTest, AnEntryOfTheUsersUnderQuelmsNamesIsLeftAlone) {
  for (const char* name : {".quelm-tmp", ".quelm-kept"}) {
    for (const bool directory : {false, true}) {
      for (const bool packing : {false, true}) {
        SCOPED_TRACE(std::string(name) + (directory ? "/" : "") + (packing ? ", packing" : ""));
        Rig rig(kSingleUserEdition, {"work/game.7z", "work/play.sh"});
        const fs::path users = rig.tree / "work" / name;
        const fs::path note = directory ? users / "notes.txt" : users;
        if (directory) fs::create_directory(users);
        testing::write_file(note, "the user's\n");
        FakeArchivers archivers{kArchived};
        serve(rig, archivers);
        const auto why = packing ? pack_in_transaction(*rig.sys, seven_zip(), {})
                                 : unpack_in_transaction(*rig.sys, seven_zip());
        expect_failure(rig, why,
                       {Step::not_ours, "@/work/" + std::string(name), "", std::nullopt, "", true});
        EXPECT_TRUE(rig.ran().empty());
        EXPECT_EQ(testing::read_file(note), "the user's\n");
        if (directory) EXPECT_EQ(std::distance(fs::directory_iterator(users), {}), 1);
        EXPECT_TRUE(rig.exists("work/game.7z"));
        EXPECT_TRUE(rig.exists("work/play.sh"));
      }
    }
  }
}

// A run killed right after making one of its directories left it empty or with its mark cut
// short: the next run takes it for QUELM's.
TEST(TransactionTest, ADirectoryLeftEmptyOrWithACutMarkIsQuelms) {
  for (const char* name : {".quelm-tmp", ".quelm-kept"}) {
    for (const char* mark : {"", "QUELM made"}) {
      SCOPED_TRACE(std::string(name) + " with the mark \"" + mark + "\"");
      Rig rig(kSingleUserEdition, {"work/game.7z"});
      fs::create_directory(rig.tree / "work" / name);
      if (*mark) {
        testing::write_file(rig.tree / "work" / name / std::string(texts::own_mark_name.text),
                            mark);
      }
      FakeArchivers archivers{kArchived};
      serve(rig, archivers);
      EXPECT_EQ(unpack_in_transaction(*rig.sys, seven_zip()), std::nullopt);
      EXPECT_FALSE(rig.exists("work/game.7z"));
    }
  }
}

// A kept directory of an earlier version has no mark but a whole record: it is QUELM's, and
// gets the mark.  One whose record does not read is the user's.
TEST(TransactionTest, AKeptDirectoryOfAnEarlierVersionIsTakenOver) {
  const KindSpec& zip = kinds()[3];
  Rig rig(kSingleUserEdition, {"work/game.zip"});
  FakeArchivers archivers{kArchived};
  serve(rig, archivers);
  ASSERT_EQ(unpack_in_transaction(*rig.sys, zip), std::nullopt);
  const std::string mark = "work/.quelm-kept/" + std::string(texts::own_mark_name.text);
  ASSERT_TRUE(fs::remove(rig.tree / mark));
  EXPECT_EQ(pack_in_transaction(*rig.sys, zip, "zip -ry "), std::nullopt);
  EXPECT_TRUE(rig.exists(mark));

  Rig other(kSingleUserEdition, {"work/play.sh"});
  fs::create_directory(other.tree / "work/.quelm-kept");
  testing::write_file(other.tree / "work/.quelm-kept/GAME.ZIP.rec", "not a record\n");
  serve(other, archivers);
  expect_failure(other, pack_in_transaction(*other.sys, zip, "zip -ry "),
                 {Step::not_ours, "@/work/.quelm-kept", "", std::nullopt, "", true});
}

TEST(TransactionTest, ADoneTransactionGivesNoReason) {
  Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/data.txt"});
  FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}, {"sub/data.txt", "work/sub/data.txt\n"}}};
  serve(rig, archivers);
  EXPECT_EQ(pack_in_transaction(*rig.sys, seven_zip(), {}), std::nullopt);
  EXPECT_TRUE(rig.exists("work/GAME.7z"));
}

}  // namespace
}  // namespace quelm
