// The proof listing parsers on listings captured from the real archivers (tests/fixtures/).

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

TEST(ListingTest, ProofListingsOfTheRealArchivers) {
  // The same tree in each: a file with a blank in its name, a file in a directory, a hard
  // link to it, a symbolic link and an empty directory (arj follows the link and stores no
  // directories).
  using T = EntryType;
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
    auto parser = kinds()[static_cast<size_t>(kind - 1)].listing();
    std::istringstream in(fixture(kind == 3 ? "proof_zip.txt" : "proof_tgz.txt"));
    for (std::string line; std::getline(in, line);) parser->line(line);
    parser->finish();
    EXPECT_FALSE(parser->recognised) << kind;
  }
}

}  // namespace
}  // namespace quelm
