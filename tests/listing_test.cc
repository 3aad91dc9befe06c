// The proof listing parser on a listing captured from the real archiver (tests/fixtures/).

#include "archive/listing.h"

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

TEST(ListingTest, TheArjProofListingOfTheRealArchiver) {
  // A file with a blank in its name, a file in a directory, a hard link to it and a symbolic
  // link (arj follows the link and stores no directories).
  using T = EntryType;
  auto parser = kinds()[0].listing();
  std::istringstream in(fixture("proof_arj.txt"));
  for (std::string line; std::getline(in, line);) parser->line(line);
  parser->finish();
  EXPECT_TRUE(parser->recognised);
  EXPECT_EQ(parser->entries, (std::vector<ListedEntry>{{"sub/n.bin", T::file, 5, true, {}},
                                                       {"hard.bin", T::file, 0, false, "sub/n.bin"},
                                                       {"a file.txt", T::file, 6, true, {}},
                                                       {"lnk", T::file, 6, true, {}}}));
  // Another archiver's listing, or an error text, proves nothing.
  for (const char* other : {"listing_zip.txt", "listing_tgz.txt", "listing_7z.txt"}) {
    auto wrong = kinds()[0].listing();
    std::istringstream text(fixture(other));
    for (std::string line; std::getline(text, line);) wrong->line(line);
    wrong->finish();
    EXPECT_FALSE(wrong->recognised) << other;
  }
}

TEST(ListingTest, ZipNamesWithABackslashAreTakenBackFromTheNamesOnDisk) {
  // The ZIP reader reads "a\\b" as "a/b"; only a name on disk can say which was meant.
  struct Case {
    const char* what;
    std::vector<std::string_view> on_disk;
    std::vector<std::string> read;
    std::vector<std::string> restored;
  } cases[] = {
      {"one name on disk", {"a\\b", "c"}, {"a/b", "c"}, {"a\\b", "c"}},
      {"in a directory", {"d", "d/x\\y\\z"}, {"d/", "d/x/y/z"}, {"d/", "d/x\\y\\z"}},
      {"the name with a slash is there too", {"a\\b", "a", "a/b"}, {"a/b"}, {"a/b"}},
      {"two names on disk read alike", {"a\\b/c", "a/b\\c"}, {"a/b/c"}, {"a/b/c"}},
      {"no name on disk for it", {"e"}, {"a/b"}, {"a/b"}},
  };
  for (const Case& c : cases) {
    std::vector<ListedEntry> listed;
    for (const std::string& name : c.read) listed.push_back({name});
    restore_read_names(kinds()[3], listed, c.on_disk);
    std::vector<std::string> names;
    for (const ListedEntry& e : listed) names.push_back(e.name);
    EXPECT_EQ(names, c.restored) << c.what;
  }
  // The other kinds' readers read every name as it is stored.
  std::vector<ListedEntry> listed{{"a/b"}};
  restore_read_names(kinds()[1], listed, {"a\\b"});
  EXPECT_EQ(listed[0].name, "a/b");
}

// Only a regular file with a set-ID bit and no owner says the archive holds a set-ID file
// without its owner; a directory's set-group-ID bit, or an owned set-ID file, does not.
TEST(ListingTest, TheReadingTellsWhetherEverySetIdFileRecordsItsOwner) {
  const auto entry = [](const char* name, ArchivedType type, uint32_t mode, bool owned) {
    ArchivedEntry e;
    e.name = name;
    e.type = type;
    e.mode = mode;
    e.owner_recorded = owned;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<ArchivedEntry> entries;
    bool set_id_owned;
  } cases[] = {
      {"set-user-ID, owned", {entry("su", ArchivedType::file, 04755, true)}, true},
      {"set-group-ID, no owner",
       {entry("a", ArchivedType::file, 0644, true), entry("g", ArchivedType::file, 02755, false)},
       false},
      {"set-user-ID, no owner", {entry("su", ArchivedType::file, 04711, false)}, false},
      {"no set-ID bit, no owner", {entry("f", ArchivedType::file, 0755, false)}, true},
      {"a set-group-ID directory, no owner",
       {entry("d/", ArchivedType::directory, 02775, false)},
       true},
  };
  for (const Case& c : cases) {
    testing::FakeArchiveReader reader;
    reader.action = [&](const std::string&, ArchivePass,
                        const std::function<void(const ArchivedEntry&)>& each) {
      for (const ArchivedEntry& e : c.entries) each(e);
      return ArchiveRead{true, {}, {}, ArchiveFormat::zip};
    };
    StepFailure why;
    ArchiveFindings found;
    EXPECT_TRUE(read_archive(
        reader, "/a.zip", ArchivePass::headers, [](ListedEntry&&) {}, &why, nullptr, &found));
    EXPECT_EQ(found.set_id_owned, c.set_id_owned) << c.what;
  }
}

}  // namespace
}  // namespace quelm
