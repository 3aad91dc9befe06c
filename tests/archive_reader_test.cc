// The archive reader on archives that the real archivers make.

#include "host/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/posix_host.h"
#include "support/archived_entry.h"
#include "support/e2e.h"

namespace quelm {

namespace {

namespace fs = std::filesystem;
using testing::installed;
using testing::run_in;
using testing::TempDir;
using T = ArchivedType;

struct Packer {
  const char* program;
  const char* file;
  const char* command;  ///< run in the tree to pack, the archive's path follows
};

// Each packs every name at the top of the tree, links as links.
const Packer kZip{"zip", "t.zip", "zip -qry -X ../t.zip *"};
const Packer kSevenZip{"7z", "t.7z", "7z a -snl -bd ../t.7z *"};
const Packer kTgz{"tar", "t.tgz", "tar czf ../t.tgz *"};

std::map<std::string, ArchivedEntry> read_headers(ArchiveReader& reader, const fs::path& archive,
                                                  ArchiveRead& result) {
  std::map<std::string, ArchivedEntry> out;
  result = reader.read(archive.string(), ArchivePass::headers,
                       [&](const ArchivedEntry& e) { out[e.name] = e; });
  return out;
}

TEST(ArchiveReaderTest, EntriesOfTheRealArchiversWithTheirExactNames) {
  // Names that the archivers' text listings escape or rewrite, a file with its own mode and
  // time, a link, a hard link and an empty directory.
  TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub" / "empty");
  testing::write_file(tree / "a file.txt", "hello\n");
  testing::write_file(tree / "new\nline", "x");
  testing::write_file(tree / "back\\slash", "yy");
  testing::write_file(tree / "\xc3\xbcn\xc3\xaf.txt", "zzz");
  testing::write_file(tree / "sub" / "n.bin", "abcde");
  ASSERT_EQ(::chmod((tree / "sub" / "n.bin").c_str(), 0750), 0);
  ASSERT_EQ(::link((tree / "sub" / "n.bin").c_str(), (tree / "z-hard.bin").c_str()), 0);
  fs::create_symlink("a file.txt", tree / "lnk");
  ASSERT_TRUE(run_in(tree, "touch -h -d @1700000000 'a file.txt' sub/n.bin lnk"));

  const auto reader = make_libarchive_reader();
  for (const Packer& packer : {kZip, kSevenZip, kTgz}) {
    SCOPED_TRACE(packer.file);
    if (!installed(packer.program)) {
      ADD_FAILURE() << packer.program << " is not installed";
      continue;
    }
    ASSERT_TRUE(run_in(tree, packer.command));
    ArchiveRead result;
    const auto entries = read_headers(*reader, dir / packer.file, result);
    EXPECT_TRUE(result.ok) << result.error;

    const bool tar = packer.program == kTgz.program;
    const bool zip = packer.program == kZip.program;
    // The ZIP reader takes a backslash for a directory separator, as archives written on DOS
    // and Windows mean it.
    const std::string sub = "sub/";
    const std::string empty = "sub/empty/";
    const std::string backslash = zip ? "back/slash" : "back\\slash";
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) names.push_back(name);
    std::vector<std::string> expected{"a file.txt", backslash,    "lnk",
                                      "new\nline",  sub,          "sub/n.bin",
                                      empty,        "z-hard.bin", "\xc3\xbcn\xc3\xaf.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (names != expected) continue;

    const ArchivedEntry& file = entries.at("a file.txt");
    EXPECT_EQ(file.type, T::file);
    EXPECT_EQ(file.size, 6);
    EXPECT_EQ(file.modified_ns / 1'000'000'000, 1700000000);
    EXPECT_EQ(entries.at("new\nline").size, 1);
    EXPECT_EQ(entries.at(backslash).size, 2);
    EXPECT_EQ(entries.at("\xc3\xbcn\xc3\xaf.txt").size, 3);
    EXPECT_EQ(entries.at("sub/n.bin").mode, 0750u);
    EXPECT_EQ(entries.at("sub/n.bin").size, 5);
    EXPECT_EQ(entries.at(sub).type, T::directory);
    EXPECT_EQ(entries.at(empty).type, T::directory);

    const ArchivedEntry& link = entries.at("lnk");
    EXPECT_EQ(link.type, T::symlink);
    EXPECT_EQ(link.link_target, "a file.txt");

    // Only tar keeps a second name of a file as such; the others store the data twice.
    const ArchivedEntry& hard = entries.at("z-hard.bin");
    if (tar) {
      EXPECT_EQ(hard.type, T::hard_link);
      EXPECT_EQ(hard.link_target, "sub/n.bin");
      EXPECT_EQ(entries.at("sub/n.bin").uid, ::getuid());
      EXPECT_EQ(entries.at("sub/n.bin").gid, ::getgid());
    } else {
      EXPECT_EQ(hard.type, T::file);
      EXPECT_EQ(hard.size, 5);
    }
  }
}

/// The bytes of `path` with `change` made to them, written back.
void change_file(const fs::path& path, const std::function<void(std::string&)>& change) {
  std::string bytes = testing::read_file(path);
  change(bytes);
  testing::write_file(path, bytes);
}

TEST(ArchiveReaderTest, TheDataPassFindsDamageThatTheHeadersDoNotShow) {
  // The archive is whole but for one changed byte: in a stored file's data, where only that
  // file's CRC shows it, or in the gzip trailer's CRC of the tar inside.
  const std::string payload = "payload line\n";
  std::string payload_file;
  for (int i = 0; i < 200; ++i) payload_file += payload;
  const auto flip_in_payload = [&](std::string& bytes) {
    const size_t at = bytes.find(payload + payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + payload.size() + 3] ^= 1;
  };
  const auto flip_in_trailer = [](std::string& bytes) { bytes[bytes.size() - 6] ^= 1; };
  const auto cut_in_half = [](std::string& bytes) { bytes.resize(bytes.size() / 2); };
  struct Case {
    Packer packer;
    std::function<void(std::string&)> damage;
    bool headers_read;       ///< whether the headers pass still reads
    const char* bad_entry;   ///< the entry the data pass names
    const char* error_part;  ///< in the error text
  } cases[] = {
      {{"zip", "t.zip", "zip -qr0 ../t.zip *"}, flip_in_payload, true, "payload.txt", "CRC"},
      {{"7z", "t.7z", "7z a -mx0 -bd ../t.7z *"}, flip_in_payload, true, "payload.txt", "CRC"},
      {kTgz, flip_in_trailer, false, "", "data check"},
      {kTgz, cut_in_half, false, "", ""},
  };
  const auto reader = make_libarchive_reader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packer.command);
    if (!installed(c.packer.program)) {
      ADD_FAILURE() << c.packer.program << " is not installed";
      continue;
    }
    TempDir dir;
    write_damage_tree(dir, payload_file);
    ASSERT_TRUE(run_in(dir / "tree", c.packer.command));
    const fs::path archive = dir / c.packer.file;

    std::vector<std::string> intact;
    const auto collect = [&](const ArchivedEntry& e) { intact.push_back(e.name); };
    ASSERT_TRUE(reader->read(archive, ArchivePass::data, collect).ok);
    EXPECT_EQ(intact, (std::vector<std::string>{"good.txt", "payload.txt"}));

    change_file(archive, c.damage);
    std::vector<std::string> listed;
    const ArchiveRead headers = reader->read(
        archive, ArchivePass::headers, [&](const ArchivedEntry& e) { listed.push_back(e.name); });
    EXPECT_EQ(headers.ok, c.headers_read) << headers.error;
    if (c.headers_read) EXPECT_EQ(listed, (std::vector<std::string>{"good.txt", "payload.txt"}));

    intact.clear();
    const ArchiveRead data = reader->read(archive, ArchivePass::data, collect);
    EXPECT_FALSE(data.ok);
    EXPECT_EQ(data.entry, c.bad_entry);
    EXPECT_NE(data.error.find(c.error_part), std::string::npos) << data.error;
    EXPECT_FALSE(data.error.empty());
    // What was handed before the damage was read whole; the damaged entry never is.
    EXPECT_EQ(std::find(intact.begin(), intact.end(), c.bad_entry), intact.end());
  }
}

TEST(ArchiveReaderTest, WhatIsNoArchiveReadsAsAFailureWithItsReason) {
  TempDir dir;
  testing::write_file(dir / "empty.zip", "");
  testing::write_file(dir / "text.7z", "no archive at all\n");
  testing::write_file(dir / "half.tgz", "\x1f\x8b");
  const auto reader = make_libarchive_reader();
  for (const char* name : {"missing.zip", "empty.zip", "text.7z", "half.tgz"}) {
    int handed = 0;
    const ArchiveRead read =
        reader->read(dir / name, ArchivePass::headers, [&](const ArchivedEntry&) { ++handed; });
    EXPECT_FALSE(read.ok) << name;
    EXPECT_EQ(read.entry, "") << name;
    EXPECT_FALSE(read.error.empty()) << name;
    EXPECT_EQ(handed, 0) << name;
  }
}

}  // namespace
}  // namespace quelm
