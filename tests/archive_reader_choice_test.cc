// A data pass that checks the data of chosen entries only, on archives of the real archivers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/archive_reader.h"
#include "host/posix_host.h"
#include "support/e2e.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::installed;
using testing::TempDir;

struct Reader {
  const char* name;
  std::unique_ptr<ArchiveReader> (*make)();
};

const Reader kReaders[] = {{"libarchive", make_libarchive_reader},
                           {"by format", make_posix_archive_reader}};

TEST(ArchiveReaderTest, TheDataPassChecksTheChosenEntriesOnly) {
  // Three stored files, the middle one with a changed byte that only its CRC shows.
  const std::string body(4000, 'q');
  struct Packer {
    const char* program;
    const char* file;
    const char* command;
    bool own_reader_only = false;  ///< libarchive does not read the format
  } packers[] = {
      {"zip", "t.zip", "zip -q0 ../t.zip a.txt bad.txt c.txt"},
      {"7z", "t.7z", "7z a -mx0 -bd ../t.7z a.txt bad.txt c.txt"},
      {"arj", "t.arj", "arj a -y -m0 ../t.arj a.txt bad.txt c.txt", true},
  };
  for (const Packer& packer : packers) {
    SCOPED_TRACE(packer.file);
    if (!installed(packer.program)) {
      ADD_FAILURE() << packer.program << " is not installed";
      continue;
    }
    TempDir dir;
    fs::create_directories(dir / "tree");
    testing::write_file(dir / "tree" / "a.txt", "a\n");
    testing::write_file(dir / "tree" / "bad.txt", body);
    testing::write_file(dir / "tree" / "c.txt", "c\n");
    const std::string pack = "cd '" + (dir / "tree").string() + "' && " + packer.command;
    ASSERT_EQ(std::system((pack + " >/dev/null").c_str()), 0);
    const fs::path archive = dir / packer.file;
    std::string bytes = testing::read_file(archive);
    const size_t at = bytes.find(body);
    ASSERT_NE(at, std::string::npos);
    bytes[at + body.size() / 2] ^= 1;
    testing::write_file(archive, bytes);

    for (const Reader& reader : kReaders) {
      if (packer.own_reader_only && reader.make == make_libarchive_reader) continue;
      SCOPED_TRACE(reader.name);
      const auto made = reader.make();
      std::vector<std::string> handed;
      std::vector<std::string> asked;
      const auto collect = [&](const ArchivedEntry& e) { handed.push_back(e.name); };
      const auto all_but_bad = [&](const ArchivedEntry& e) {
        asked.push_back(e.name);
        return e.name != "bad.txt";
      };
      // Every entry is handed and asked about once, the damaged one unread.
      const ArchiveRead skipped = made->read(archive, ArchivePass::data, collect, all_but_bad);
      EXPECT_TRUE(skipped.ok) << skipped.entry << ": " << skipped.error;
      const std::vector<std::string> all{"a.txt", "bad.txt", "c.txt"};
      EXPECT_EQ(handed, all);
      EXPECT_EQ(asked, all);

      handed.clear();
      const ArchiveRead chosen =
          made->read(archive, ArchivePass::data, collect,
                     [](const ArchivedEntry& e) { return e.name == "bad.txt"; });
      EXPECT_FALSE(chosen.ok);
      EXPECT_EQ(chosen.entry, "bad.txt");
      EXPECT_NE(chosen.error.find("CRC"), std::string::npos) << chosen.error;
      EXPECT_EQ(handed, std::vector<std::string>{"a.txt"});

      // A headers pass asks nothing.
      asked.clear();
      EXPECT_TRUE(made->read(archive, ArchivePass::headers, collect, all_but_bad).ok);
      EXPECT_TRUE(asked.empty());
    }
  }
}

// The format a read names is what the archive is, whatever its name says: a packing goes over
// or adds to what is under the archive's name only when it is of the kind.
TEST(ArchiveReaderTest, AReadNamesTheFormatTheArchiveIsOf) {
  struct Packed {
    const char* program;
    const char* command;  ///< packs a.txt into t.any in the directory above
    ArchiveFormat format;
    bool own_reader_only = false;  ///< libarchive does not read the format
  } packed[] = {
      {"zip", "zip -q ../t.any a.txt", ArchiveFormat::zip},
      {"7z", "7z a -t7z -bd ../t.any a.txt", ArchiveFormat::seven_zip},
      {"arj", "arj a -y ../t.any a.txt", ArchiveFormat::arj, true},
      {"tar", "tar -czf ../t.any a.txt", ArchiveFormat::gzip_tar},
      // A tar archive that is not compressed is none of the kinds'.
      {"tar", "tar -cf ../t.any a.txt", ArchiveFormat::other},
  };
  for (const Packed& p : packed) {
    SCOPED_TRACE(p.command);
    if (!installed(p.program)) {
      ADD_FAILURE() << p.program << " is not installed";
      continue;
    }
    TempDir dir;
    fs::create_directories(dir / "tree");
    testing::write_file(dir / "tree" / "a.txt", "a\n");
    const std::string pack = "cd '" + (dir / "tree").string() + "' && " + p.command;
    ASSERT_EQ(std::system((pack + " >/dev/null").c_str()), 0);
    for (const Reader& reader : kReaders) {
      if (p.own_reader_only && std::string(reader.name) == "libarchive") continue;
      SCOPED_TRACE(reader.name);
      const ArchiveRead read = reader.make()->read((dir / "t.any").string(), ArchivePass::headers,
                                                   [](const ArchivedEntry&) {});
      EXPECT_TRUE(read.ok) << read.error;
      EXPECT_EQ(read.format, p.format);
    }
  }
}

}  // namespace
}  // namespace quelm
