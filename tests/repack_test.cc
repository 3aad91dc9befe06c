// The repack dispatcher, the repack of each kind with its method tables, and the packing
// transaction, on the fake host.

#include "archive/repack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

/// The rig's work directory packed as `code` by a run that found no archive (QUELM's own
/// packing, so its method is known), then unpacked again: the archive is kept with a record.
void packed_and_unpacked(Rig& rig, const char* code) {
  rig.sys->v.archive_operations = code;
  EXPECT_TRUE(rig.ends(dispatch_repack));
  EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
  EXPECT_FALSE(rig.ends(unpack_archive));
}

/// Writes the file (below the rig's tree) anew at its size and sets its modification time back,
/// as a program that restores a saved file with its time does.
std::function<void(Rig&)> written_with_its_time(const std::string& file) {
  return [file](Rig& r) {
    const fs::path path = r.tree / file;
    const auto time = fs::last_write_time(path);
    std::string data = testing::read_file(path);
    data.front() = data.front() == 'x' ? 'y' : 'x';
    testing::write_file(path, data);
    fs::last_write_time(path, time);
  };
}

/// The packing command of kind 1 with a row's switches, as the transaction runs it.
Argv arj_packing(std::string_view switches) {
  Argv argv{"@/bin/arj", "a", "@/work/.quelm-tmp/GAME.arj.new"};
  for (const std::string& word : words_of(std::string(switches))) argv.push_back(word);
  argv.push_back("-w@/work/.quelm-tmp/work/");
  argv.push_back("!@/work/.quelm-tmp/files");
  return argv;
}

/// The packing command of kind 4 with a row's command text.
Argv zip_packing(std::string_view command) {
  Argv argv = words_of(std::string(command));
  argv[0] = "@/bin/zip";
  for (const char* word : {"-b", "@/work/.quelm-tmp/work", "@/work/GAME.zip.new", ".", "-x",
                           ".quelm-tmp/*", ".quelm-kept/*", "GAME.zip", "GAME.zip.new"}) {
    argv.push_back(word);
  }
  return argv;
}

TEST(MethodTableTest, EveryKind1TagRunsItsRow) {
  for (const texts::PackingMethod& row : texts::kind_1_methods) {
    Rig rig(kSingleUserEdition, {"work/play"});
    rig.sys->v.archive_operations = std::string(row.tag.text);
    EXPECT_TRUE(rig.ends([](System& s) { repack_kind(s, kinds()[0]); }));
    EXPECT_EQ(rig.ran(), std::vector<Argv>{arj_packing(row.text.text)}) << row.tag.text;
  }
}

TEST(MethodTableTest, Kind1TextsThatAreNoTagRunNothing) {
  for (const char* operations : {"ARJX", "XARJ", "ARJ0 ", "ARJ-D1", "ZIPARJ", "ARJARJ"}) {
    Rig rig;
    rig.sys->v.archive_operations = operations;
    EXPECT_TRUE(rig.ends(dispatch_repack)) << operations;
    EXPECT_TRUE(rig.ran().empty()) << operations;
  }
}

TEST(MethodTableTest, EveryKind4TagRunsItsRow) {
  for (const texts::MethodGroup& group : texts::kind_4_method_groups) {
    for (const texts::PackingMethod& row : group.rows) {
      Rig rig(kSingleUserEdition, {"work/play"});
      rig.sys->v.archive_operations = std::string(row.tag.text);
      EXPECT_TRUE(rig.ends(dispatch_repack));
      EXPECT_EQ(rig.ran(), std::vector<Argv>{zip_packing(row.text.text)}) << row.tag.text;
    }
  }
}

TEST(MethodTableTest, TheTablesKeepTheirRules) {
  const std::string code_1(texts::kind_code_1.text);
  const std::string codes_below_4[] = {code_1, std::string(texts::kind_code_2.text),
                                       std::string(texts::kind_code_3.text)};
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
  EXPECT_EQ(texts::kind_1_methods.back().tag.text, code_1);

  std::set<std::string> tags_4;
  std::set<std::string> texts_4;
  size_t rows_4 = 0;
  const std::vector<size_t> group_sizes{6, 16, 16, 16, 14};
  ASSERT_EQ(texts::kind_4_method_groups.size(), group_sizes.size());
  for (size_t g = 0; g < group_sizes.size(); ++g) {
    const texts::MethodGroup& group = texts::kind_4_method_groups[g];
    EXPECT_EQ(group.rows.size(), group_sizes[g]);
    EXPECT_EQ(group.when_absent, g == 0);
    for (const texts::PackingMethod& row : group.rows) {
      const std::string tag(row.tag.text);
      EXPECT_NE(tag.find(texts::kind_code_4.text), std::string::npos) << tag;
      for (const std::string& lower : codes_below_4) {
        EXPECT_EQ(tag.find(lower), std::string::npos) << tag;
      }
      const bool marked = tag.find(group.marker.text) != std::string::npos;
      EXPECT_NE(marked, group.when_absent) << tag;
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
  const auto& group_2 = texts::kind_4_method_groups[2].rows;
  EXPECT_EQ(group_2[2].text.text, group_2[5].text.text);
  EXPECT_EQ(group_2[3].text.text, group_2[6].text.text);
  EXPECT_EQ(texts::kind_4_group_0.back().tag.text, texts::kind_code_4.text);
}

TEST(MethodTableTest, Kind4GroupsAreTestedInOrderEachUpToItsFirstEqualTag) {
  const std::array<texts::PackingMethod, 1> plain{{{{"Z"}, {"zip plain "}}}};
  const std::array<texts::PackingMethod, 1> a{{{{"Z-A-C"}, {"zip a "}}}};
  const std::array<texts::PackingMethod, 1> b{{{{"Z-A-C"}, {"zip b "}}}};
  const std::array<texts::PackingMethod, 3> c{
      {{{"Z-C"}, {"zip c0 "}}, {{"Z-A-C"}, {"zip c1 "}}, {{"Z-A-C"}, {"zip c2 "}}}};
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
    pack_by_groups(*rig.sys, groups, [&](std::string_view method) {
      ran.push_back(words_of(std::string(method)).at(1));
    });
    EXPECT_EQ(ran, k.ran) << k.operations;
  }
}

TEST(MethodTableTest, Kind4EdgesOfTheRealTables) {
  struct Case {
    const char* operations;
    const char* same_as;  // nullptr: nothing runs
  } cases[] = {
      {"ZIP", "ZIP"},       {"ZIP-", nullptr},
      {"ZIP-Z", nullptr},   {"ZIP-QM", "ZIP-Q9"},  // the aliases of group 2
      {"ZIP-QN", "ZIP-Q6"}, {"zip", nullptr},      // tags match in upper case only
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {"work/play"});
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends([](System& s) { repack_kind(s, kinds()[3]); }));
    if (!c.same_as) {
      EXPECT_TRUE(rig.ran().empty()) << c.operations;
      continue;
    }
    Rig other(kSingleUserEdition, {"work/play"});
    other.sys->v.archive_operations = c.same_as;
    EXPECT_TRUE(other.ends([](System& s) { repack_kind(s, kinds()[3]); }));
    ASSERT_EQ(rig.ran().size(), 1u) << c.operations;
    EXPECT_EQ(rig.ran(), other.ran()) << c.operations;
  }
}

TEST(RepackTest, TheLowestKindCodeWins) {
  struct Case {
    const char* operations;
    const char* program;  // nullptr: nothing runs
  } cases[] = {
      {"ARJ", "arj"},    {"7ZPZIP", "7z"}, {"ZIP7ZP", "7z"},
      {"TGZZIP", "tar"}, {"XTGZX", "tar"}, {"ZIP", "zip"},
      {"NONE", nullptr}, {"", nullptr},    {"ARJ7ZPTGZZIP", nullptr},  // kind 1, but no kind-1 tag
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, {"work/play"});
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    // On row 1 of any frame shown (the fake packer writes no archive, and the reason for
    // that replaces the notice afterwards).
    std::vector<Frame> shown = rig.fake.terminal.frames;
    shown.push_back(rig.sys->screen.frame());
    const bool notice = std::any_of(shown.begin(), shown.end(), [](const Frame& frame) {
      return testing::row_text(frame, 1).find(texts::repack_notice.text) != std::string::npos;
    });
    if (!c.program) {
      EXPECT_TRUE(rig.ran().empty()) << c.operations;
      EXPECT_EQ(!notice,
                std::string(c.operations).find(texts::kind_code_1.text) == std::string::npos)
          << c.operations;
      continue;
    }
    ASSERT_EQ(rig.ran().size(), 1u) << c.operations;
    EXPECT_EQ(rig.ran()[0][0], std::string("@/bin/") + c.program) << c.operations;
    EXPECT_TRUE(notice) << c.operations;
    // The archiver runs in the work directory.
    EXPECT_EQ(rig.rooted(rig.fake.processes.ran[0].working_dir), "@/work");
  }
}

TEST(RepackTest, CommandsOfKinds2And3) {
  Rig seven;
  seven.sys->v.archive_operations = "7ZP";
  EXPECT_TRUE(seven.ends(dispatch_repack));
  EXPECT_EQ(seven.ran(),
            (std::vector<Argv>{{"@/bin/7z", "a", "-y", "-snl", "-t7z", "-ms=2m", "-mqs=on",
                                "-w@/work/.quelm-tmp/work", "@/work/GAME.7z.new", "-x!.quelm-tmp",
                                "-x!.quelm-kept", "-x!GAME.7z", "-x!GAME.7z.new"}}));

  Rig tgz;
  tgz.sys->v.archive_operations = "TGZ";
  EXPECT_TRUE(tgz.ends(dispatch_repack));
  EXPECT_EQ(tgz.ran(),
            (std::vector<Argv>{{"@/bin/tar", "--xattrs", "--acls", "--sparse", "--exclude=*.tgz",
                                "-czf", "@/work/.quelm-tmp/GAME.tgz.new", "--exclude=./.quelm-tmp",
                                "--exclude=./.quelm-kept", "."}}));

  // pigz beside tar compresses on every core; tar unpacks through it too.
  Rig pigz(kSingleUserEdition, {"bin/pigz*"});
  pigz.sys->v.archive_operations = "TGZ";
  EXPECT_TRUE(pigz.ends(dispatch_repack));
  EXPECT_EQ(pigz.ran(),
            (std::vector<Argv>{{"@/bin/tar", "--xattrs", "--acls", "--sparse",
                                "--use-compress-program=@/bin/pigz", "--exclude=*.tgz", "-cf",
                                "@/work/.quelm-tmp/GAME.tgz.new", "--exclude=./.quelm-tmp",
                                "--exclude=./.quelm-kept", "."}}));
  Rig unpack(kSingleUserEdition, {"bin/pigz*", "work/GAME.tgz"});
  const FakeArchivers archivers{kArchived};
  serve_reading(unpack, archivers);
  unpack.ends(unpack_archive);
  ASSERT_FALSE(unpack.ran().empty());
  EXPECT_EQ(unpack.ran()[0], (Argv{"@/bin/tar", "--xattrs", "--acls", "--same-permissions",
                                   "--use-compress-program=@/bin/pigz", "--numeric-owner", "-xf",
                                   "@/work/GAME.tgz", "-C", "@/work/.quelm-tmp/unpack"}));
}

TEST(RepackTest, TheArchiveTakesItsNameOnlyWhenItHoldsEverythingPacked) {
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

TEST(RepackTest, AFileReplacedWhilePackingStays) {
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

TEST(RepackTest, ExitCode1IsAWarningOf7zAndAFailureOfTar) {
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
    EXPECT_NE(rig.exists("work/GAME" + std::string(kind_of(operations).suffix)), tar);
    EXPECT_TRUE(rig.exists("work/play.sh") || !tar);
  }
}

TEST(RepackTest, TheKeptArchiveGoesBackOnlyWhenTheRecordVouchesForIt) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> between;  // after the unpacking, before the repack
    const char* operations;
    bool put_back;
    bool changes_follow_modified = false;  // as on exFAT and FAT
  } const cases[] = {
      {"nothing changed", [](Rig&) {}, "ZIP", true},
      {"a file written again as it was",
       [](Rig& r) { testing::write_file(r.tree / "work/play.sh", "work/play.sh\n"); }, "ZIP",
       false},
      // Its size and modification time as recorded: only its change time tells, and where the
      // change times follow the modification times no tree is recorded at all.
      {"a file written at its size with its time set back", written_with_its_time("work/play.sh"),
       "ZIP", false},
      {"the same where the change times follow the modification times",
       written_with_its_time("work/play.sh"), "ZIP", false, true},
      {"another method", [](Rig&) {}, "ZIP0", false},
      {"a record cut short",
       [](Rig& r) {
         const fs::path record = r.tree / "work/.quelm-kept/GAME.ZIP.rec";
         const std::string text = testing::read_file(record);
         testing::write_file(record, text.substr(0, text.size() - 4));
       },
       "ZIP", false},
      // The tree is read beside the walk, in its order: a line out of that order vouches for none.
      {"a record that names an entry twice",
       [](Rig& r) {
         const fs::path record = r.tree / "work/.quelm-kept/GAME.ZIP.rec";
         std::string text = testing::read_file(record);
         const size_t tree = text.find("\ntree\n") + 6;
         const size_t line_end = text.find('\n', tree) + 1;
         text.insert(line_end, text.substr(tree, line_end - tree));
         testing::write_file(record, text);
       },
       "ZIP", false},
      {"another kept archive",
       [](Rig& r) {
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
    rig.fake.storage.changes_follow_modified = c.changes_follow_modified;
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    serve(rig, archivers);
    packed_and_unpacked(rig, "ZIP");
    // No archive is kept beside a tree that cannot be recorded.
    EXPECT_EQ(rig.exists("work/.quelm-kept/GAME.ZIP"), !c.changes_follow_modified);
    EXPECT_FALSE(rig.exists("work/GAME.zip"));
    c.between(rig);
    rig.fake.processes.ran.clear();
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.ran().empty(), c.put_back);
    EXPECT_TRUE(rig.exists("work/GAME.zip"));
    // Whichever way, the kept archive is gone once an archive is in place.
    EXPECT_FALSE(rig.exists("work/.quelm-kept/GAME.ZIP"));
  }
}

// A kind that leaves its files leaves the tree it packed: the next unpacking of that archive
// over that tree as it is runs no archiver, and keeps the archive aside as an unpacking would.
TEST(RepackTest, AnArchivePackedFromTheTreeAsItIsIsNotUnpackedAgain) {
  struct Run {
    Rig& rig;
    FakeArchivers& archivers;
    fs::path archive;
    fs::path record;
    std::string data;  // a file of the tree, relative to the work directory
  };
  struct Case {
    const char* what;
    std::function<void(Run&)> between;  // after the packing, before the unpacking
    bool skipped;
    const Edition* edition = &kSingleUserEdition;
    bool changes_follow_modified = false;  // as on exFAT and FAT
  } const cases[] = {
      {"nothing changed", [](Run&) {}, true},
      // Another machine's change to a shared work directory may not show in the times yet.
      {"the network edition", [](Run&) {}, false, &kNetworkEdition},
      {"a file written",
       [](Run& r) { testing::write_file(r.rig.tree / "work/play.sh", "echo 2\n"); }, false},
      {"a file removed", [](Run& r) { fs::remove(r.rig.tree / "work" / r.data); }, false},
      {"a file added",
       [](Run& r) {
         testing::write_file((r.rig.tree / "work" / r.data).parent_path() / "new.txt", "n\n");
       },
       false},
      // Its size and modification time as recorded: only its change time tells.
      {"a file written at its size with its time set back",
       [](Run& r) { written_with_its_time("work/" + r.data)(r.rig); }, false},
      {"the same where the change times follow the modification times",
       [](Run& r) { written_with_its_time("work/" + r.data)(r.rig); }, false, &kSingleUserEdition,
       true},
      {"the archive replaced by another",
       [](Run& r) {
         fs::remove(r.archive);
         testing::write_file(r.archive, "y");
         r.archivers.archive[r.data] = "data 99999\n";
       },
       false},
      {"REPACK_UNCHANGED=YES", [](Run& r) { r.rig.sys->v.repack_unchanged_setting = "YES"; },
       false},
      {"a record of the tree unpacked, not packed",
       [](Run& r) {
         std::string text = testing::read_file(r.record);
         const size_t at = text.find("\npacked\n");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 8, "\ntree\n");
         testing::write_file(r.record, text);
       },
       false},
      {"a network run that used the files unpacked",
       [](Run& r) { forget_unpacked_trees(*r.rig.sys); }, false},
  };
  // ARJ holds no directories: its tree is flat.
  const std::pair<const char*, std::string> kinds[] = {{"ARJ", "data.txt"},
                                                       {"TGZ", "sub/data.txt"}};
  for (const auto& [code, data] : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(code) + ": " + c.what);
      Rig rig(*c.edition);
      rig.fake.storage.changes_follow_modified = c.changes_follow_modified;
      const Files work{{"play.sh", "echo\n"}, {data, "data 12345\n"}};
      for (const auto& [name, content] : work) {
        fs::create_directories((rig.tree / "work" / name).parent_path());
        testing::write_file(rig.tree / "work" / name, content);
      }
      FakeArchivers archivers{work};
      serve(rig, archivers);
      std::string suffix = kind_of(code).suffix;
      Run run{rig, archivers, rig.tree / "work" / ("GAME" + suffix), {}, data};
      for (char& ch : suffix) ch = static_cast<char>(std::toupper(ch));
      run.record = rig.tree / "work/.quelm-kept" / ("GAME" + suffix + ".rec");
      rig.sys->v.archive_operations = code;
      EXPECT_TRUE(rig.ends(dispatch_repack));
      EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
      ASSERT_TRUE(fs::exists(run.archive));
      c.between(run);
      rig.fake.processes.ran.clear();
      // A disk too full to unpack onto is no reason to stop where nothing is to be unpacked.
      const int64_t free = rig.fake.disk.free;
      rig.fake.disk.free = 0;
      rig.sys->v.use_archive_listing = "NO";
      EXPECT_EQ(rig.ends(check_disk_space), !c.skipped);
      EXPECT_TRUE(rig.ran().empty());
      EXPECT_TRUE(fs::exists(run.archive));
      rig.fake.disk.free = free;
      rig.sys->v.message_key.clear();
      EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
      EXPECT_FALSE(rig.ends(unpack_archive));
      EXPECT_EQ(rig.ran().empty(), c.skipped);
      EXPECT_FALSE(fs::exists(run.archive));
      EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
      // Whichever way, every file the archive holds is its version.
      for (const auto& [name, content] : archivers.archive) {
        EXPECT_EQ(testing::read_file(rig.tree / "work" / name), content) << name;
      }
      if (!c.skipped) continue;
      // Kept aside with the record of the same tree: a run that changes nothing puts it back.
      rig.fake.processes.ran.clear();
      EXPECT_TRUE(rig.ends(dispatch_repack));
      EXPECT_EQ(rig.ran(), std::vector<Argv>{});
      EXPECT_EQ(testing::read_file(run.archive), "x");
    }
  }
}

// The look at the work directory that spares the space check keeps its hands off what another
// run may be doing there: the check command leaves a transaction's directory as it is and
// answers no; a run clears what a killed one left, as its unpacking would.
TEST(RepackTest, TheSpaceChecksLookAtThePackedTreeLeavesAnotherRunsDirectory) {
  for (const Leftovers leftovers : {Leftovers::keep, Leftovers::clear}) {
    const bool keep = leftovers == Leftovers::keep;
    SCOPED_TRACE(keep ? "keep" : "clear");
    Rig rig;
    testing::write_file(rig.tree / "work/play.sh", "echo\n");
    FakeArchivers archivers{{{"play.sh", "echo\n"}}};
    serve(rig, archivers);
    rig.sys->v.archive_operations = "ARJ";
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
    ASSERT_TRUE(rig.exists("work/GAME.arj"));
    rig.mark("work/.quelm-tmp");
    testing::write_file(rig.tree / "work/.quelm-tmp/busy", "x");
    rig.fake.disk.free = 0;
    rig.sys->v.use_archive_listing = "NO";
    const KindSpec* kind = find_archive_kind(*rig.sys);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(room_to_unpack(*rig.sys, *kind, leftovers), !keep);
    EXPECT_EQ(rig.exists("work/.quelm-tmp/busy"), keep);
    EXPECT_TRUE(rig.exists("work/GAME.arj"));
  }
}

TEST(RepackTest, AnUpdateOfTheKeptArchiveIsProvedLikeAPackingOrPacksInFull) {
  const Argv update{"@/bin/zip",           "-ry", "-nw", "-b", "@/work/.quelm-tmp/work",
                    "@/work/GAME.zip.new", "-@"};
  const Argv full = zip_packing("zip -ry ");
  struct Case {
    const char* what;
    const char* new_name;
    Files listed;  // what the temporary archive holds, as its reader finds it
    std::vector<Argv> ran;
    bool in_place = true;
    const char* damaged = "";  // the entry whose data the reader finds damaged when it reads it
  } const cases[] = {
      {"the update lists what the tree holds",
       "new.txt",
       {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}},
       {update}},
      // The data of what the update wrote is checked; what it copied was checked when the kept
      // archive was packed, and is not read again.
      {"the update wrote a damaged entry",
       "new.txt",
       {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}},
       {update, full},
       false,
       "new.txt"},
      {"a copied entry is damaged",
       "new.txt",
       {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}},
       {update},
       true,
       "play.sh"},
      // A kept archive that holds more than its record says proves nothing.
      {"the update lists an entry the tree lacks",
       "new.txt",
       {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}, {"old.txt", "old\n"}},
       {update, full}},
      {"the update lacks the new file",
       "new.txt",
       {{"play.sh", "work/play.sh\n"}},
       {update, full},
       false},
      {"a name that no list can hold",
       "new\nline",
       {{"play.sh", "work/play.sh\n"}, {"new\nline", "new\n"}},
       {full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    serve(rig, archivers);
    packed_and_unpacked(rig, "ZIP");
    testing::write_file(rig.tree / "work" / c.new_name, "new\n");
    archivers.packed = c.listed;
    archivers.damaged = c.damaged;
    rig.fake.processes.ran.clear();
    rig.fake.archives.reads.clear();
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.ran(), c.ran);
    // The update's data pass checks the entries it chose; a full packing's checks every one.
    std::vector<bool> chosen_only;
    for (const auto& read : rig.fake.archives.reads) {
      if (read.pass == ArchivePass::data) chosen_only.push_back(read.chosen_only);
    }
    std::vector<bool> expected_choice{true};
    if (c.ran.size() > 1) expected_choice.push_back(false);
    if (c.ran.front() == full) expected_choice = {false};
    EXPECT_EQ(chosen_only, expected_choice);
    // A full packing's archive may hold more than was packed: it adds to what is there.
    EXPECT_EQ(rig.exists("work/GAME.zip"), c.in_place);
    EXPECT_EQ(rig.exists("work/play.sh"), !c.in_place);
  }
}

// A directory's times change with its entries, which are compared themselves: its own entry
// is added again only when its mode changed, or its owner or group where the kind gives those
// back.  The record holds them for each directory.
TEST(RepackTest, ADirectoryIsAddedAgainOnlyWhenItsOwnEntryChanged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& sub)> change;
    const char* added;  // the update's list of what it adds
    bool root_only = false;
  } const cases[] = {
      {"a file added to it",
       [](const fs::path& sub) { testing::write_file(sub / "new.txt", "n\n"); }, "sub/new.txt\n"},
      {"a file of it removed and one added",
       [](const fs::path& sub) {
         fs::remove(sub / "a.txt");
         testing::write_file(sub / "new.txt", "n\n");
       },
       "sub/new.txt\n"},
      {"its mode", [](const fs::path& sub) { fs::permissions(sub, fs::perms(0711)); }, "sub\n"},
      {"its group",
       [](const fs::path& sub) { ASSERT_EQ(chown(sub.c_str(), static_cast<uid_t>(-1), 4321), 0); },
       "sub\n", true},
  };
  for (const Case& c : cases) {
    if (c.root_only && geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh", "work/sub/a.txt", "work/sub/b.txt"});
    // Most of the bytes elsewhere: a directory's own size counts in the share of change.
    const std::string big(100000, 'b');
    testing::write_file(rig.tree / "work/big.txt", big);
    const Files files{{"big.txt", big},
                      {"play.sh", "work/play.sh\n"},
                      {"sub/a.txt", "work/sub/a.txt\n"},
                      {"sub/b.txt", "work/sub/b.txt\n"}};
    FakeArchivers archivers{files};
    serve(rig, archivers);
    packed_and_unpacked(rig, "ZIP");
    c.change(rig.tree / "work/sub");
    std::string added;
    archivers.while_packing = [&] {
      added = testing::read_file(rig.tree / "work/.quelm-tmp" /
                                 std::string(texts::file_list_name.text));
    };
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(added, c.added);
  }
}

// 7z packs again each solid block that it takes an entry out of: the update removes and adds
// on lists, and 7z tests what it added and the other entries of those blocks.  Where the kept
// archive's blocks cannot be told, those blocks hold most of the bytes, or the test fails, the
// tree is packed in full.
TEST(RepackTest, A7zUpdateTestsTheBlocksItPacksAgainOrPacksInFull) {
  const Argv full{"@/bin/7z",
                  "a",
                  "-y",
                  "-snl",
                  "-t7z",
                  "-ms=2m",
                  "-mqs=on",
                  "-w@/work/.quelm-tmp/work",
                  "@/work/GAME.7z.new",
                  "-x!.quelm-tmp",
                  "-x!.quelm-kept",
                  "-x!GAME.7z",
                  "-x!GAME.7z.new"};
  const Argv test_all{"@/bin/7z", "t", "@/work/GAME.7z.new"};
  const Argv add{"@/bin/7z",
                 "a",
                 "-y",
                 "-snl",
                 "-t7z",
                 "-ms=2m",
                 "-mqs=on",
                 "-spd",
                 "-w@/work/.quelm-tmp/work",
                 "@/work/GAME.7z.new",
                 "@@/work/.quelm-tmp/files"};
  const Argv test{"@/bin/7z", "t", "-spd", "@/work/GAME.7z.new", "@@/work/.quelm-tmp/files"};
  struct Case {
    const char* what;
    std::map<std::string, int64_t> blocks;
    int test_exit;
    std::vector<Argv> ran;
    const char* tested;  // the list of the update's test
  } const cases[] = {
      {"its block's other entry is tested too",
       {{"play.sh", 0}, {"a.txt", 0}, {"b.txt", 1}},
       0,
       {add, test},
       "a.txt\nplay.sh\n"},
      {"a block of its own",
       {{"play.sh", 0}, {"a.txt", 1}, {"b.txt", 2}},
       0,
       {add, test},
       "a.txt\n"},
      {"the blocks cannot be told", {}, 0, {full, test_all}, ""},
      {"its block holds most of the bytes",
       {{"play.sh", 0}, {"a.txt", 0}, {"b.txt", 0}},
       0,
       {full, test_all},
       ""},
      {"the test fails",
       {{"play.sh", 0}, {"a.txt", 0}, {"b.txt", 1}},
       2,
       {add, test, full, test_all},
       "a.txt\nplay.sh\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh", "work/a.txt", "work/b.txt"});
    FakeArchivers archivers{
        {{"play.sh", "work/play.sh\n"}, {"a.txt", "work/a.txt\n"}, {"b.txt", "work/b.txt\n"}}};
    serve(rig, archivers);
    packed_and_unpacked(rig, "7ZP");
    ASSERT_TRUE(rig.exists("work/.quelm-kept/GAME.7Z"));
    testing::write_file(rig.tree / "work/a.txt", "changed\n");
    archivers.packed = archivers.archive;
    (*archivers.packed)["a.txt"] = "changed\n";
    archivers.blocks = c.blocks;
    const std::string work = rig.at("work");
    const std::string list = rig.at("work/.quelm-tmp/files");
    std::string tested;
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      if (spec.argv.size() > 1 && spec.argv[1] == "t" &&
          spec.argv.back() != rig.at("work/GAME.7z.new")) {
        tested = testing::read_file(list);
        return c.test_exit;
      }
      return archivers(spec, work);
    };
    rig.fake.processes.ran.clear();
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.ran(), c.ran);
    EXPECT_EQ(tested, c.tested);
    EXPECT_TRUE(rig.exists("work/GAME.7z"));
    EXPECT_FALSE(rig.exists("work/a.txt"));
  }
}

// ARJ's update adds without the method's test of every entry: the archive reader checks the
// data of what it added as it reads the headers, and only where it cannot does arj test those
// entries (after which the headers are read again, or listed by arj).
TEST(RepackTest, AnArjUpdateIsTestedByArjOnlyWhereTheReaderCannotCheckWhatItWrote) {
  const Argv test{"@/bin/arj", "t", "-y", "@/work/.quelm-tmp/GAME.arj.new",
                  "!@/work/.quelm-tmp/files"};
  struct Case {
    const char* what;
    const char* unread;  // the entry whose data the reader finds damaged or leaves to arj
    int test_exit;
    bool tested;
    bool packed_in_full;
  } const cases[] = {
      {"the reader checks what the update wrote", "", 0, false, false},
      {"a copied entry is not read again", "play.sh", 0, false, false},
      {"the reader cannot check it: arj tests it", "new.txt", 0, true, false},
      {"arj's test fails too", "new.txt", 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    serve(rig, archivers);
    rig.sys->v.archive_operations = "ARJ";
    EXPECT_TRUE(rig.ends(dispatch_repack));
    ASSERT_FALSE(rig.ran().empty());
    const Argv full = rig.ran().front();
    Argv update;
    std::copy_if(full.begin(), full.end(), std::back_inserter(update),
                 [](const std::string& word) { return word.rfind("-jt", 0) != 0; });
    ASSERT_NE(update, full);
    EXPECT_TRUE(change_directory(*rig.sys, rig.sys->v.work_dir));
    EXPECT_FALSE(rig.ends(unpack_archive));
    testing::write_file(rig.tree / "work/new.txt", "new\n");
    archivers.packed = {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}};
    archivers.damaged = c.unread;
    const std::string work = rig.at("work");
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      if (spec.argv.size() > 1 && spec.argv[1] == "t") return c.test_exit;
      return archivers(spec, work);
    };
    rig.fake.processes.ran.clear();
    rig.fake.archives.reads.clear();
    EXPECT_TRUE(rig.ends(dispatch_repack));
    std::vector<Argv> ran{update};
    if (c.tested) ran.push_back(test);
    if (c.packed_in_full) ran.push_back(full);
    EXPECT_EQ(rig.ran(), ran);
    using Read = testing::FakeArchiveReader::Read;
    const std::string temporary = rig.at("work/.quelm-tmp/GAME.arj.new");
    // After arj's test the headers are read again: the update's, or where the test failed,
    // the full packing's (whose method tests every entry).
    std::vector<Read> reads{{temporary, ArchivePass::data, true}};
    if (c.tested) reads.push_back({temporary, ArchivePass::headers, false});
    EXPECT_EQ(rig.fake.archives.reads, reads);
    EXPECT_TRUE(rig.exists("work/GAME.arj"));
  }
}

// The update takes the kept archive itself for its temporary one (its files are all in the
// work directory); it copies it only where the move is refused.
TEST(RepackTest, AnUpdateMovesTheKeptArchiveAndCopiesItOnlyWhereItCannot) {
  for (const bool move_refused : {false, true}) {
    SCOPED_TRACE(move_refused ? "move refused" : "moved");
    Rig rig(kSingleUserEdition, {"work/play.sh"});
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    serve(rig, archivers);
    packed_and_unpacked(rig, "ZIP");
    testing::write_file(rig.tree / "work/new.txt", "new\n");
    archivers.packed = {{"play.sh", "work/play.sh\n"}, {"new.txt", "new\n"}};
    const std::string temporary = rig.at("work/GAME.zip.new");
    rig.fake.storage.fail = [&](const std::string& operation, const std::string& path) {
      return move_refused && operation == "rename" && path == temporary;
    };
    rig.fake.storage.log.clear();
    EXPECT_TRUE(rig.ends(dispatch_repack));
    const auto& log = rig.fake.storage.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "copy_file " + temporary), move_refused ? 1 : 0);
    EXPECT_TRUE(rig.exists("work/GAME.zip"));
    EXPECT_FALSE(rig.exists("work/new.txt"));
  }
}

TEST(RepackTest, TheArchiveIsFlushedAndInPlaceBeforeAFileGoes) {
  Rig rig(kSingleUserEdition, {"work/play.sh"});
  FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
  serve(rig, archivers);
  rig.sys->v.archive_operations = "ZIP";
  EXPECT_TRUE(rig.ends(dispatch_repack));
  std::vector<std::string> steps;
  for (const std::string& entry : rig.fake.storage.log) {
    const std::string step = rig.rooted(entry);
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

TEST(RepackTest, WhatAKilledPackerLeftIsNeverPacked) {
  for (const char* operations : {"ARJ", "7ZP", "TGZ", "ZIP"}) {
    SCOPED_TRACE(operations);
    const std::string suffix = kind_of(operations).suffix;
    Rig rig(kSingleUserEdition,
            {"work/play.sh", "work/.quelm-tmp/work/ziAbCdEf", "work/.quelm-tmp/work/ARJTEMP.$00",
             "work/GAME" + suffix + ".new"});
    rig.mark("work/.quelm-tmp");
    FakeArchivers archivers{{{"play.sh", "work/play.sh\n"}}};
    serve_reading(rig, archivers);
    std::string file_list;
    rig.fake.processes.action = [&](const ProcessSpec& spec) {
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
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected{".quelm-tmp", ".quelm-tmp/made-by-quelm", ".quelm-tmp/work",
                                      "play.sh"};
    if (std::string(operations) == "ARJ") expected.insert(expected.begin() + 1, ".quelm-tmp/files");
    EXPECT_EQ(seen, expected);
    // Nothing else is left at the top, so one line names every file there.
    if (std::string(operations) == "ARJ") EXPECT_EQ(file_list, "*\n");
    EXPECT_TRUE(rig.exists("work/GAME" + suffix));
  }
}

/// The list of files kind 1's packer gets for the rig's work directory.
std::string arj_file_list(Rig& rig) {
  std::string file_list;
  // The packer's list; a record of links added after it has a list of its own.
  rig.fake.processes.action = [&](const ProcessSpec&) -> std::optional<int> {
    if (file_list.empty()) file_list = testing::read_file(rig.tree / "work/.quelm-tmp/files");
    return 0;
  };
  rig.sys->v.archive_operations = "ARJ";
  EXPECT_TRUE(rig.ends(dispatch_repack));
  return file_list;
}

TEST(RepackTest, Kind1PacksNoLinkAndNoDotName) {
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

TEST(RepackTest, Kind1NamesEachFileBesideAnArchiveThatIsThere) {
  // The packer adds to the archive that is there; one line for the top would take it in.
  Rig rig(kSingleUserEdition, {"work/play.sh", "work/GAME.arj"});
  rig.fake.archives.action = [](const std::string&, ArchivePass,
                                const std::function<void(const ArchivedEntry&)>&) {
    return ArchiveRead{true, {}, {}, ArchiveFormat::arj};
  };
  const std::string file_list = arj_file_list(rig);
  EXPECT_EQ(file_list, "play.sh\n");
}

TEST(RepackTest, ALongArchiveNameIsPackedWhole) {
  for (const char* operations : {"ARJ", "7ZP", "TGZ", "ZIP"}) {
    Rig rig(kSingleUserEdition, {"work/play"});
    rig.sys->v.archive_operations = operations;
    rig.sys->v.archive_base = std::string(100, 'G');
    EXPECT_TRUE(rig.ends(dispatch_repack));
    ASSERT_EQ(rig.ran().size(), 1u) << operations;
    const Argv argv = rig.ran()[0];
    // tar's and arj's temporary archive lies in the transaction's directory, which they do
    // not read.
    const bool apart = std::string(operations) == "TGZ" || std::string(operations) == "ARJ";
    std::string temporary = apart ? "@/work/.quelm-tmp/" : "@/work/";
    temporary += std::string(100, 'G') + kind_of(operations).suffix + ".new";
    EXPECT_NE(std::find(argv.begin(), argv.end(), temporary), argv.end()) << operations;
  }
}

TEST(RepackTest, AMissingPackingProgramShowsItsMessageBeforeAnyLock) {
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
    fs::remove(rig.tree / c.program);
    rig.sys->v.archive_operations = c.operations;
    EXPECT_TRUE(rig.ends(dispatch_repack));
    EXPECT_EQ(rig.sys->v.message_key, c.key.text) << c.operations;
    EXPECT_TRUE(rig.ran().empty());
    EXPECT_FALSE(rig.exists("home/GAME.rep"));
  }
}

TEST(RepackTest, TheNetworkEditionPacksUnderTheRepackLock) {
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
    std::vector<std::string> files = c.files;
    files.push_back("work/play");
    Rig rig(*c.edition, files);
    rig.sys->v.in_use_marker_name = "000";
    rig.sys->v.archive_operations = "ZIP";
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

}  // namespace
}  // namespace quelm
