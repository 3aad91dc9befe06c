// QUELM's own record of links inside an archive: its text, what the walk of the work
// directory puts in it, and what unpacking makes of it in the staging directory.

#include "archive/link_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "archive/transaction.h"
#include "archive/work_tree.h"
#include "archive_rig.h"
#include "texts/archive.h"

namespace quelm {
namespace {

using Step = StepFailure::Step;

const KindSpec& kind_named(std::string_view code) {
  for (const KindSpec& kind : kinds()) {
    if (kind.code.text == code) return kind;
  }
  return kinds()[0];
}

TEST(LinkRecordTest, TheTextGivesBackEveryNameAndTargetByteForByte) {
  LinkRecord record;
  record.links = {
      {"venv/bin/python3", "/usr/bin/python3", 1'700'000'000'123'456'789},
      {"tab\there", "back\\slash", 0},
      {"line\nend\r", "../../up and out", -5},
      {"ünï", "target\twith\ttabs", 7},
  };
  record.hard = {{"a", "b\tc", "d/e"}, {"x\\y", "z\n"}};
  const std::string text = record_text(record);
  // One entry to a line, whatever its names hold.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  const auto back = parse_record(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->links, record.links);
  EXPECT_EQ(back->hard, record.hard);

  const auto empty = parse_record(record_text(LinkRecord{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(LinkRecordTest, ARecordThatIsNotWholeIsRefused) {
  const char* const texts[] = {
      "",
      "QUELM LINKS 2\nend 0\n",
      "QUELM LINKS 1\nlink 5 a\tb\n",            // no end: cut short
      "QUELM LINKS 1\nlink 5 a\tb\nend 0\n",     // the count is not the lines'
      "QUELM LINKS 1\nend 0",                    // the last line unended
      "QUELM LINKS 1\nend 0\nlink 5 a\tb\n",     // more after the end
      "QUELM LINKS 1\nlink 5 a\\q\tb\nend 1\n",  // an escape it never writes
      "QUELM LINKS 1\nlink 5 a\\\tb\nend 1\n",   // a backslash at a field's end
      "QUELM LINKS 1\nlink 5 ab\nend 1\n",       // no target
      "QUELM LINKS 1\nlink 5 a\tb\tc\nend 1\n",  // a third field
      "QUELM LINKS 1\nlink 5 \tb\nend 1\n",      // an empty name
      "QUELM LINKS 1\nlink x5 a\tb\nend 1\n",    // a time that is no number
      "QUELM LINKS 1\nlink 5a\tb\nend 1\n",      // no time at all
      "QUELM LINKS 1\nhard a\nend 1\n",          // one name is no group
      "QUELM LINKS 1\nhard a\t\nend 1\n",        // an empty name
      "QUELM LINKS 1\nmode 4755 a\nend 1\n",     // a line it does not know
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_record(text).has_value());
  }
}

TEST(LinkRecordTest, TheWalkRecordsWhatEachKindCannotHoldAndNamesTheRestAsLeft) {
  Rig rig(kSingleUserEdition, {"work/play.sh", "work/.env", "work/bin/tool", "work/QUELMLNK.TXT"});
  fs::create_symlink("/usr/bin/python3", rig.tree / "work/bin/python3");
  fs::create_symlink("python3", rig.tree / "work/bin/python");
  fs::create_hard_link(rig.tree / "work/play.sh", rig.tree / "work/bin/twin.sh");
  fs::create_hard_link(rig.tree / "work/play.sh", rig.tree / "work/bin/zz.sh");
  struct Case {
    const char* kind;
    std::vector<LinkRecord::Link> links;
    std::vector<std::vector<std::string>> hard;
    std::vector<std::string> left;
  } cases[] = {
      {"ARJ",
       {{"bin/python", "python3", 0}, {"bin/python3", "/usr/bin/python3", 0}},
       {{"bin/twin.sh", "bin/zz.sh", "play.sh"}},
       {".env", "QUELMLNK.TXT"}},
      // 7z and zip hold links and pack every name as a file of its own.
      {"7ZP", {}, {{"bin/twin.sh", "bin/zz.sh", "play.sh"}}, {"QUELMLNK.TXT"}},
      {"ZIP", {}, {{"bin/twin.sh", "bin/zz.sh", "play.sh"}}, {"QUELMLNK.TXT"}},
      // tar holds all of it, and a file of that name is the user's own.
      {"TGZ", {}, {}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const KindSpec& kind = kind_named(c.kind);
    const auto p = paths_of(*rig.sys, kind);
    ASSERT_TRUE(p.has_value());
    WorkTree tree(*rig.sys->host.storage, p->own_dir);
    StepFailure why;
    ASSERT_TRUE(collect(*rig.sys->host.storage, *p, kind, tree, &why));
    std::vector<std::string> left;
    for (const WorkTree::Left& e : tree.left) left.push_back(e.name);
    EXPECT_EQ(left, c.left);
    std::vector<LinkRecord::Link> links = tree.record.links;
    for (LinkRecord::Link& l : links) l.modified_ns = 0;
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(tree.record.hard, c.hard);
  }
}

TEST(LinkRecordTest, PackingOverAnArchiveThatIsThereReplacesItsRecord) {
  LinkRecord old;
  old.hard = {{"play.sh", "twin.sh"}};
  for (const bool archive_there : {false, true}) {
    SCOPED_TRACE(archive_there ? "an archive there" : "no archive there");
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    if (archive_there) testing::write_file(rig.tree / "work/GAME.zip", "x");
    // What the packer adds to: the old archive's entries, its record among them.
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}, {"QUELMLNK.TXT", record_text(old)}}};
    if (!archive_there) archivers.archive.erase("QUELMLNK.TXT");
    serve(rig, archivers);
    ASSERT_EQ(pack_in_transaction(*rig.sys, kind_named("ZIP"), "zip -ry "), std::nullopt);
    // No link needs a record now: the old one gives way to an empty one, and an archive
    // packed afresh gets none.
    const auto record = archivers.archive.find("QUELMLNK.TXT");
    EXPECT_EQ(record != archivers.archive.end(), archive_there);
    if (archive_there) EXPECT_EQ(record->second, record_text(LinkRecord{}));
  }
}

/// The 7z kind: the archive reader reads its archives, and its unpacker writes what the fake
/// archive holds.
const KindSpec& seven_zip() {
  return kind_named("7ZP");
}

const Files kArchived{
    {"play.sh", "echo hi\n"}, {"sub/data.txt", "data\n"}, {"sub/copy.txt", "data\n"}};

TEST(LinkRecordTest, UnpackingMakesTheLinksAndTheRecordNeverReachesTheWorkDirectory) {
  Rig rig(kSingleUserEdition, {"work/game.7z"});
  FakeArchivers archivers{kArchived};
  LinkRecord record;
  record.links = {{"python3", "/usr/bin/python3", 1'000'000'000'000'000'000},
                  {"new/deeper/up", "../../play.sh", 0},
                  {"sub/lib64", "lib\nodd", 0}};
  record.hard = {{"sub/data.txt", "sub/copy.txt", "sub/third.txt"}};
  archivers.archive["QUELMLNK.TXT"] = record_text(record);
  serve(rig, archivers);
  const std::optional<StepFailure> why = unpack_in_transaction(*rig.sys, seven_zip());
  ASSERT_FALSE(why.has_value()) << why->file << ": " << why->error;
  const fs::path work = rig.tree / "work";
  EXPECT_EQ(fs::read_symlink(work / "python3"), "/usr/bin/python3");
  EXPECT_EQ(fs::read_symlink(work / "new/deeper/up"), "../../play.sh");
  EXPECT_EQ(fs::read_symlink(work / "sub/lib64"), "lib\nodd");
  struct stat link {};
  ASSERT_EQ(lstat((work / "python3").c_str(), &link), 0);
  EXPECT_EQ(link.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_TRUE(fs::equivalent(work / "sub/data.txt", work / "sub/copy.txt"));
  EXPECT_TRUE(fs::equivalent(work / "sub/data.txt", work / "sub/third.txt"));
  EXPECT_EQ(fs::hard_link_count(work / "sub/data.txt"), 3u);
  EXPECT_FALSE(rig.exists("work/QUELMLNK.TXT"));
  EXPECT_FALSE(rig.exists("work/game.7z"));
  EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
}

TEST(LinkRecordTest, ARecordThatIsNotWholeOrNamesAnEntryOutsideStagingLeavesTheArchive) {
  const std::string outside = "@/outside";
  struct Case {
    const char* what;
    std::string record;  ///< "@" stands for the tree's root
    std::string file;
    Fixed reason;
  } cases[] = {
      {"cut short", "QUELM LINKS 1\nlink 0 x\ty\n", "QUELMLNK.TXT", texts::link_record_not_whole},
      {"an absolute name", "QUELM LINKS 1\nlink 0 @/outside\ty\nend 1\n", "@/outside",
       texts::link_record_climbs},
      {"a name that climbs out", "QUELM LINKS 1\nlink 0 sub/../../outside\ty\nend 1\n",
       "sub/../../outside", texts::link_record_climbs},
      {"a hard link that climbs out", "QUELM LINKS 1\nhard play.sh\t../outside\nend 1\n",
       "../outside", texts::link_record_climbs},
      {"a hard link to a file outside", "QUELM LINKS 1\nhard ../outside\tplay2.sh\nend 1\n",
       "../outside", texts::link_record_climbs},
      {"a name through a link it made",
       "QUELM LINKS 1\nlink 0 out\t@\nlink 0 out/outside\ty\nend 2\n", "out/outside",
       texts::link_record_through_link},
      {"a hard link through a link it made",
       "QUELM LINKS 1\nlink 0 out\t@\nhard play.sh\tout/outside\nend 2\n", "out/outside",
       texts::link_record_through_link},
      {"a hard link from a file through a link",
       "QUELM LINKS 1\nlink 0 out\t@/work\nhard out/game.7z\tgrab\nend 2\n", "out/game.7z",
       texts::link_record_through_link},
      {"a name the archive holds", "QUELM LINKS 1\nlink 0 play.sh\ty\nend 1\n", "play.sh",
       texts::link_record_taken},
      {"a hard link over another file", "QUELM LINKS 1\nhard sub/data.txt\tplay.sh\nend 1\n",
       "play.sh", texts::link_record_taken},
      {"a hard link to no file", "QUELM LINKS 1\nhard sub\tx\nend 1\n", "sub",
       texts::link_record_no_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/game.7z"});
    FakeArchivers archivers{kArchived};
    std::string record = c.record;
    for (size_t at; (at = record.find('@')) != std::string::npos;) {
      record.replace(at, 1, rig.tree.root());
    }
    archivers.archive["QUELMLNK.TXT"] = record;
    serve(rig, archivers);
    const std::optional<StepFailure> why = unpack_in_transaction(*rig.sys, seven_zip());
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->step, Step::check_entry);
    EXPECT_EQ(rig.rooted(why->file), c.file);
    EXPECT_EQ(why->error, c.reason.text);
    EXPECT_TRUE(why->archive_in_place);
    EXPECT_TRUE(why->files_in_place);
    EXPECT_TRUE(rig.exists("work/game.7z"));
    EXPECT_FALSE(rig.exists("work/play.sh"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(rig.tree / "outside")));
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  }
}

}  // namespace
}  // namespace quelm
