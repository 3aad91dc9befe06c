// The unpacking step on the fake host: the first kind found is unpacked in a transaction,
// under the unpack lock in the network edition.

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

// Runs the step on a fresh rig per row and compares four things: the command lines started, the
// notice, the archives left and the unpacked data. With 7z and zip side by side, 7z goes first, so
// game.zip is still there afterwards.
TEST(UnpackTest, TheFirstKindFoundIsUnpackedAndDeleted) {
  struct Case {
    std::vector<std::string> archives;
    // Goes into archiver4_switch_setting before the run. In the two otherwise equal zip rows,
    // "YES" is what adds -qq to the unzip command.
    const char* switch_setting;
    std::vector<Argv> expected;  // empty: nothing runs
    std::vector<std::string> left;
    bool any_owner = false;  // unpacked by a user who may give files to any owner
  } cases[] = {
      // The reader reads the ARJ archive's headers: arj only unpacks.
      {{"work/game.arj"}, "", {{"@/bin/arj", "x", "@/work/game.arj", "-y"}}, {}},
      {{"work/game.7z", "work/game.zip"},
       "",
       {{"@/bin/7z", "x", "-y", "-snld20", "-o@/work/.quelm-tmp/unpack", "@/work/game.7z"}},
       {"work/game.zip"}},
      {{"work/game.tgz"},
       "YES",
       {{"@/bin/tar", "--xattrs", "--acls", "--same-permissions", "--numeric-owner", "-xzf",
         "@/work/game.tgz", "-C", "@/work/.quelm-tmp/unpack"}},
       {}},
      {{"work/game.zip"},
       "",
       {{"@/bin/unzip", "-K", "-o", "@/work/game.zip", "-d", "@/work/.quelm-tmp/unpack"}},
       {}},
      {{"work/game.zip"},
       "YES",
       {{"@/bin/unzip", "-K", "-o", "-qq", "@/work/game.zip", "-d", "@/work/.quelm-tmp/unpack"}},
       {}},
      // Only such a user gets the owners the archive recorded; tar does so by itself.
      {{"work/game.zip"},
       "",
       {{"@/bin/unzip", "-K", "-X", "-o", "@/work/game.zip", "-d", "@/work/.quelm-tmp/unpack"}},
       {},
       true},
      {{}, "YES", {}, {}},
  };
  for (const Case& c : cases) {
    Rig rig(kSingleUserEdition, c.archives);
    FakeArchivers archivers{kArchived};
    serve(rig, archivers);
    rig.sys->v.archiver4_switch_setting = c.switch_setting;
    rig.fake.storage.any_owner = c.any_owner;
    EXPECT_FALSE(rig.ends(unpack_archive));
    // The whole list is compared, in order, so an extra listing or test process fails the row just
    // as a wrong switch does.
    EXPECT_EQ(rig.ran(), c.expected);
    // No archiver's question can wait on the terminal.
    for (const ProcessSpec& spec : rig.fake.processes.ran) EXPECT_TRUE(spec.no_input);
    // The notice is shown once above the lister and the unpacker.
    const auto notices = std::count_if(
        rig.fake.terminal.frames.begin(), rig.fake.terminal.frames.end(), [](const Frame& f) {
          // The notice is looked for in row 1 of each recorded frame, so the count is of frames
          // that show it there, not of calls that print it.
          return testing::row_text(f, 1).find(texts::unpack_notice.text) != std::string::npos;
        });
    EXPECT_EQ(notices, c.expected.empty() ? 0 : 1);
    // Collected in the order of c.archives, so c.left has to name the survivors in that same
    // order.
    std::vector<std::string> left;
    for (const std::string& archive : c.archives) {
      if (rig.exists(archive)) left.push_back(archive);
    }
    EXPECT_EQ(left, c.left);
    if (!c.expected.empty()) {
      EXPECT_EQ(testing::read_file(rig.tree / "work/sub/data.txt"), "data 12345\n");
    }
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  }
}

// Where the reader leaves an ARJ archive to arj, arj lists it, once for the space check and the
// proof of the same archive.
TEST(UnpackTest, Kind1ProvesFromTheSpaceChecksListingOfTheSameArchive) {
  const Argv listing{"@/bin/arj", "v", "@/work/game.arj"};
  const Argv unpacking{"@/bin/arj", "x", "@/work/game.arj", "-y"};
  struct Case {
    const char* what;
    // Runs between the two steps on the same rig. It can make the listing kept by the space check
    // out of date, or take it away, before the unpacking looks for it.
    std::function<void(Rig&)> between;  // after the space check, before the unpacking
    std::vector<Argv> expected;
  } const cases[] = {
      {"the same archive", [](Rig&) {}, {listing, unpacking}},
      {"the archive written since",
       [](Rig& r) { testing::write_file(r.tree / "work/game.arj", "another"); },
       {listing, listing, unpacking}},
      {"the space check not listing",
       [](Rig& r) { r.sys->v.space_listing_kept.clear(); },
       {listing, listing, unpacking}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/game.arj"});
    FakeArchivers archivers{kArchived};
    serve(rig, archivers);
    // Set after serve, so that this reader is the one both steps meet. It refuses the archive,
    // which is what makes arj list it at all.
    rig.fake.archives.action = [](const std::string&, ArchivePass,
                                  const std::function<void(const ArchivedEntry&)>&) {
      return ArchiveRead{false, {}, "left to arj"};
    };
    // Has to come before unpack_archive on the same rig: the listing it makes is held in
    // space_listing_kept, and the unpacking proves from that when the archive is unchanged.
    EXPECT_FALSE(rig.ends(check_disk_space));
    c.between(rig);
    EXPECT_FALSE(rig.ends(unpack_archive));
    // An unchanged archive gives two processes, one listing and one unpacking. A rewritten archive
    // or a cleared listing gives three, because the unpacking then lists again for itself.
    EXPECT_EQ(rig.ran(), c.expected);
    EXPECT_FALSE(rig.exists("work/game.arj")) << "unpacked and proved";
    EXPECT_EQ(testing::read_file(rig.tree / "work/sub/data.txt"), kArchived.at("sub/data.txt"));
    // Neither the home directory nor the kept directory keeps a listing.
    EXPECT_TRUE(fs::is_empty(rig.tree / "home"));
    EXPECT_FALSE(rig.exists("work/.quelm-kept/GAME.ARJ.lst"));
  }
}

// Crosses four archive formats with six arrangements, so the rule is held whether the contents
// come from the archive reader or from an archiver's own listing. Deleting the archive is the last
// step that can lose data, so any doubt before it has to keep the archive.
TEST(UnpackTest, TheArchiveGoesOnlyWhenEveryListedFileIsInPlace) {
  struct Case {
    const char* what;
    std::function<void(Rig&, FakeArchivers&)> arrange;
    // Stands for two results at once: the archive is gone and the step returns normally. When
    // false, the archive stays and the step ends the run.
    bool deleted;
  } cases[] = {
      {"every file at its size", [](Rig&, FakeArchivers&) {}, true},
      // arj on a full disk: files written empty, and an exit code of 0.
      {"a file cut short",
       [](Rig&, FakeArchivers& a) {
         // The archive holds 11 bytes for sub/data.txt ("data 12345\n") and 0 are on disk. The
         // sizes have to show the failure, since the exit code does not.
         a.written = Files{{"play.sh", "echo\n"}, {"sub/data.txt", ""}};
       },
       false},
      {"a file missing",
       [](Rig&, FakeArchivers& a) {
         a.written = Files{{"play.sh", "echo\n"}};
       },
       false},
      {"a listing that is none, or an archive the archive reader cannot read",
       [](Rig& r, FakeArchivers& a) {
         // Lets the fake archiver run first, then overwrites the file its output went to.
         // Processes without an output file are untouched and the exit code is passed on, so the
         // bad listing has to be noticed from its text.
         r.fake.processes.action = [&a, work = r.at("work")](const ProcessSpec& spec) {
           auto code = a(spec, work);
           if (!spec.stdout_path.empty()) testing::write_file(spec.stdout_path, "Error\n");
           return code;
         };
         // Takes the reader away as well. With the listing alone spoiled, a kind whose headers the
         // reader can read would still be proved and its archive deleted.
         r.fake.archives.action = nullptr;
       },
       false},
      {"a rename that fails",
       [](Rig& r, FakeArchivers&) {
         // The size check comes first because size() - 4 is unsigned: for a path of 3 characters
         // it would wrap round and substr would throw. The failure hits the move of the directory
         // sub, so play.sh may already be in place when it comes.
         r.fake.storage.fail = [](const std::string& op, const std::string& path) {
           return op == "rename" && path.size() > 4 && path.substr(path.size() - 4) == "/sub";
         };
       },
       false},
      {"a flush that fails",
       [](Rig& r, FakeArchivers&) {
         // Fails whichever file system flush comes first. In the order the flush test below
         // expects for a zip, that is the one on the unpack directory, before any file has moved.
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
      c.arrange(rig, archivers);
      EXPECT_EQ(rig.ends(unpack_archive), !c.deleted);
      // Both sides are bool, so "not equal" reads as: the archive exists exactly when it was not
      // to be deleted.
      EXPECT_NE(rig.exists(archive), c.deleted);
      EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
      if (c.deleted) EXPECT_EQ(testing::read_file(rig.tree / "work/play.sh"), "echo\n");
    }
  }
}

// Calls the transaction itself rather than unpack_archive, so that the step, the entry and the
// error text can be checked directly.
TEST(UnpackTest, AnEntryUnzipWroteUnderAnotherNameIsPutBackOrTheArchiveStays) {
  // The archive holds names as the archive reader reads them; unzip writes them without
  // their control characters.
  const std::string elsewhere(texts::written_elsewhere.text);
  struct Case {
    const char* what;
    Files archive;
    Files written;
    // Names the entry that cannot be given its own name back. "a\tb" and "a\nb" are both written
    // as "ab", which then holds just "2", so one content is lost and "a\nb" is refused. Where each
    // written name belongs to one entry, as "sub/ab.txt" does to "sub/a\nb.txt", it is renamed
    // back and this is empty.
    std::optional<std::string> refused;  ///< the entry named, when the archive stays
  } cases[] = {
      {"a newline in a file's name",
       {{"play.sh", "echo\n"}, {"sub/a\nb.txt", "x"}},
       {{"play.sh", "echo\n"}, {"sub/ab.txt", "x"}},
       std::nullopt},
      {"a directory's name, with what it holds",
       {{"d\x01/f.txt", "x"}, {"d\x01/g.txt", "y"}},
       {{"d/f.txt", "x"}, {"d/g.txt", "y"}},
       std::nullopt},
      {"two names written as one", {{"a\tb", "1"}, {"a\nb", "2"}}, {{"ab", "2"}}, "a\nb"},
      {"a name written as another entry's", {{"a\nb", "1"}, {"ab", "2"}}, {{"ab", "2"}}, "a\nb"},
      {"a name of control characters only", {{"\x01\x02", "1"}}, {}, "\x01\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(kSingleUserEdition, {"work/game.zip"});
    FakeArchivers archivers{c.archive, c.written};
    serve(rig, archivers);
    const auto why = unpack_in_transaction(*rig.sys, kinds()[3]);
    EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
    if (!c.refused) {
      EXPECT_EQ(why, std::nullopt);
      EXPECT_FALSE(rig.exists("work/game.zip"));
      // Comparing the content under each recorded name also shows that no two files were swapped
      // when they were renamed.
      for (const auto& [name, content] : c.archive) {
        EXPECT_EQ(testing::read_file(rig.tree / "work" / name), content) << name;
      }
      // The shortened names must be gone: "sub/ab.txt" may not stay beside "sub/a\nb.txt". Names
      // that are the same in both maps, such as play.sh, are skipped.
      for (const auto& [name, content] : c.written) {
        if (!c.archive.count(name)) EXPECT_FALSE(rig.exists("work/" + name)) << name;
      }
      continue;
    }
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->step, StepFailure::Step::check_entry);
    EXPECT_EQ(why->file, *c.refused);
    EXPECT_EQ(why->error, elsewhere);
    EXPECT_TRUE(rig.exists("work/game.zip"));
    // The one entry is game.zip itself, so nothing of the refused archive, not even a file with a
    // good name, reached the work directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.tree / "work"), fs::directory_iterator()),
              1);
  }
}

// Tells apart an archiver that ran and failed, one that could not be started and one that is not
// installed. The archive stays in all of them, in both editions.
TEST(UnpackTest, AnArchiveThatIsNotUnpackedStays) {
  struct Case {
    const char* what;
    // What the fake process returns. 137 is 128 + 9, which the message has to report as signal 9
    // and not as a plain exit code.
    int exit_code;
    std::function<void(Rig&)> arrange;
    // Independent of runs: a missing archiver lets the step return without a word, while one that
    // is there but cannot be started ends the run although no process ran.
    bool ends;
    bool runs;
    const char* reason;  // how the standard-error line says the archiver ended
  } cases[] = {
      {"the archiver fails", 1, [](Rig&) {}, true, true, "/bin/7z ended with exit code 1."},
      {"the archiver is killed", 137, [](Rig&) {}, true, true,
       "/bin/7z was ended by signal 9 (exit code 137)."},
      {"the archiver is missing", 0, [](Rig& r) { fs::remove(r.tree / "bin/7z"); }, false, false,
       ""},
      // A program file that cannot be started would leave errorlevel at 0.
      {"the archiver cannot be started", 0,
       [](Rig& r) { fs::permissions(r.tree / "bin/7z", fs::perms::owner_read); }, true, false,
       "/bin/7z could not be started. The archive is as it was; nothing was moved into the work "
       "directory. Install "},
  };
  for (const Case& c : cases) {
    for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
      Rig rig(*edition, {"work/game.7z"});
      const FakeArchivers archivers{kArchived};
      serve_reading(rig, archivers);
      c.arrange(rig);
      rig.fake.processes.exit_code = c.exit_code;
      EXPECT_EQ(rig.ends(unpack_archive), c.ends) << c.what;
      EXPECT_EQ(rig.ran().empty(), !c.runs) << c.what;
      EXPECT_TRUE(rig.exists("work/game.7z")) << c.what;
      // The unpack lock may not outlive a failure either, or the next run in the network edition
      // would be stopped by it.
      EXPECT_FALSE(rig.exists("home/GAME.unp")) << c.what;
      const std::vector<std::string>& said = rig.fake.terminal.error_lines;
      // An ASSERT, because said[0] is read next and would be out of range if no line had been
      // written.
      ASSERT_EQ(said.size(), c.ends ? 1u : 0u) << c.what;
      if (c.ends) {
        EXPECT_NE(said[0].find("unpacking GAME.7z stopped: The archive could not be unpacked"),
                  std::string::npos)
            << said[0];
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
      }
    }
  }
}

// Reads the fake storage's log, which holds the operations in the order they were made, so a flush
// moved to the wrong side of a rename fails here even though the final files would look the same.
TEST(UnpackTest, FilesAreFlushedBeforeTheyMoveAndMovedBeforeTheArchiveGoes) {
  Rig rig(kSingleUserEdition, {"work/game.zip"});
  FakeArchivers archivers{kArchived};
  serve(rig, archivers);
  EXPECT_FALSE(rig.ends(unpack_archive));
  std::vector<std::string> steps;
  for (const std::string& entry : rig.fake.storage.log) {
    const std::string step = rig.rooted(entry);
    // The entries of the transaction's directory go one by one before it, in the
    // directory's order.
    if (step.find("make_dir") != std::string::npos ||
        step.rfind("remove_tree @/work/.quelm-tmp/", 0) == 0) {
      continue;
    }
    steps.push_back(step);
  }
  // The unpacked files are flushed before the renames, and the work directory after them. The
  // record is written under a .new name, synced, renamed and its directory synced, so a cut at any
  // point leaves either no record or a whole one. The directory sub is not in the work directory
  // yet, so one rename moves it with its contents.
  const std::vector<std::string> expected{
      "remove_tree @/work/.quelm-tmp",
      "write_file @/work/.quelm-tmp/made-by-quelm",
      "sync_file_system @/work/.quelm-tmp/unpack",
      "rename @/work/play.sh",
      "rename @/work/sub",
      "sync_file_system @/work",
      // The record of the archive's spelling, whole before the archive goes.
      "write_file @/work/.quelm-kept/made-by-quelm",
      "write_file @/work/.quelm-kept/GAME.ZIP.rec.new",
      "sync @/work/.quelm-kept/GAME.ZIP.rec.new",
      "rename @/work/.quelm-kept/GAME.ZIP.rec",
      "sync @/work/.quelm-kept",
      "remove_tree @/work/.quelm-tmp",
  };
  EXPECT_EQ(steps, expected);
  // No step in the list names game.zip, so its removal is checked separately.
  EXPECT_FALSE(rig.exists("work/game.zip"));
}

// 7z writes every directory open to its owner: each gets the mode its archive records once all
// is moved in, one below before the one it is in, which may let nobody through.  A directory
// that records no mode stays as the unpacker wrote it.
TEST(UnpackTest, SevenZipDirectoriesGetTheirRecordedModesTheDeepestFirst) {
  Rig rig(kSingleUserEdition, {"work/game.7z"});
  FakeArchivers archivers{{{"closed/open/f.txt", "f\n"}, {"plain/g.txt", "g\n"}}};
  // Mode 0 on the outer directory makes the order matter: once closed has it, an ordinary user can
  // no longer reach closed/open to set 0555. The directory plain is given no mode on purpose.
  archivers.modes = {{"closed", 0}, {"closed/open", 0555}};
  serve(rig, archivers);
  const auto mode_of = [&](const char* name) {
    return static_cast<unsigned>(fs::status(rig.tree / name).permissions());
  };
  // The mode of a new directory depends on the umask of the test process, so it is measured on a
  // directory made here instead of being written down as a number.
  const unsigned plain = [&] {
    fs::create_directories(rig.tree / "made");
    return mode_of("made");
  }();
  EXPECT_FALSE(rig.ends(unpack_archive));
  std::vector<std::string> given;
  for (const std::string& entry : rig.fake.storage.log) {
    if (entry.rfind("take_mode ", 0) == 0) given.push_back(rig.rooted(entry));
  }
  EXPECT_EQ(given,
            (std::vector<std::string>{"take_mode @/work/closed/open", "take_mode @/work/closed"}));
  EXPECT_EQ(mode_of("work/closed/open"), 0555u);
  EXPECT_EQ(mode_of("work/closed"), 0u);
  EXPECT_EQ(mode_of("work/plain"), plain);
  EXPECT_FALSE(rig.exists("work/game.7z"));
  // So that the test's directory can go.
  fs::permissions(rig.tree / "work/closed", fs::perms::owner_all);
  // Has to follow the line above: closed must be opened before a path through it can be used, the
  // reverse of the order in which the modes were given.
  fs::permissions(rig.tree / "work/closed/open", fs::perms::owner_all);
}

TEST(UnpackTest, NothingIsWrittenThroughALinkInTheWorkDirectory) {
  // The rig fills each of these files with its own path and a line end, which is how the checks
  // below tell an untouched file from one the archive wrote.
  Rig rig(kSingleUserEdition,
          {"work/game.zip", "outside/docs/x.txt", "outside/note.txt", "work/sub/keep.txt"});
  // A relative link target is resolved from the directory that holds the link, so this leads from
  // work to the tree's outside/docs.
  fs::create_directory_symlink("../outside/docs", rig.tree / "work/docs");
  fs::create_symlink("../outside/note.txt", rig.tree / "work/note.txt");
  // The names meet three different things in the work directory: docs a link to a directory,
  // note.txt a link to a file, and sub a real directory, which has to keep keep.txt.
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

TEST(UnpackTest, LeftoversOfAKilledRunAreRemovedFirst) {
  Rig rig(kSingleUserEdition, {"work/game.zip", "work/.quelm-tmp/unpack/play.sh",
                               "work/.quelm-tmp/work/ziAbCdEf", "work/game.zip.new"});
  // Without the mark, a directory that holds other files counts as the user's, and the transaction
  // would refuse to start instead of clearing it.
  rig.mark("work/.quelm-tmp");
  FakeArchivers archivers{kArchived};
  serve(rig, archivers);
  EXPECT_FALSE(rig.ends(unpack_archive));
  EXPECT_FALSE(rig.exists("work/.quelm-tmp"));
  EXPECT_FALSE(rig.exists("work/game.zip.new"));
  // The leftover play.sh held its own path as text, so "echo\n" shows that the file came from the
  // archive and not from the killed run.
  EXPECT_EQ(testing::read_file(rig.tree / "work/play.sh"), "echo\n");
}

TEST(UnpackTest, TheNetworkEditionHoldsTheUnpackLockWhileUnpacking) {
  for (const Edition* edition : {&kSingleUserEdition, &kNetworkEdition}) {
    Rig rig(*edition, {"work/game.zip"});
    bool locked = false;
    FakeArchivers archivers{kArchived};
    serve_reading(rig, archivers);
    // The lock exists just for the length of the step, so it is looked for from inside the
    // archiver's run; after the step it would be too late.
    rig.fake.processes.action = [&](const ProcessSpec& spec) -> std::optional<int> {
      locked = rig.exists("home/GAME.unp");
      return archivers(spec, rig.at("work"));
    };
    EXPECT_FALSE(rig.ends(unpack_archive));
    EXPECT_EQ(locked, edition->network);
    EXPECT_FALSE(rig.exists("home/GAME.unp"));
    EXPECT_FALSE(rig.exists("work/game.zip"));
  }
}

// In the network edition a lock file is enough to stop the step before any process starts. The
// message key tells the user which kind of run holds it, and with both locks present the repack
// lock is the one named.
TEST(UnpackTest, ALockOfAnotherRunStopsTheUnpacking) {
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
    // The locks belong to another run, so being stopped by them must not remove them.
    for (const std::string& lock : c.locks) EXPECT_TRUE(net.exists(lock)) << lock;
    EXPECT_TRUE(net.exists("work/game.zip"));

    // The single-user edition does not look at locks.
    Rig single(kSingleUserEdition, files);
    FakeArchivers archivers{kArchived};
    serve(single, archivers);
    // The same files, locks included, no longer stop the step: the edition alone makes the
    // difference.
    EXPECT_FALSE(single.ends(unpack_archive));
    EXPECT_FALSE(single.ran().empty());
    EXPECT_FALSE(single.exists("work/game.zip"));
  }
}

}  // namespace
}  // namespace quelm
