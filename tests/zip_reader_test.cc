// The own ZIP reader: the same entries as libarchive's reader on the archives that the real zip,
// 7z and python's zipfile write, and a failure naming the entry on a damaged archive.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/archive_reader.h"
#include "host/posix_host.h"
#include "support/archived_entry.h"
#include "support/e2e.h"
#include "texts/services.h"
#include "texts/zip.h"

namespace quelm {

namespace {

namespace fs = std::filesystem;
using testing::installed;
using testing::run_in;
using testing::TempDir;

// Writes entries that the archivers on this host do not make: a backslash in a name, a UTF-8
// name, attributes of a DOS archiver (read-only, a directory by its attribute alone), owners in
// both Unix extra fields, a stored and a bzip2 entry beside deflated ones.  To a pipe, it
// writes every entry with a data descriptor.
const char* const kPythonArchive = R"(python3 -c '
import struct, sys, zipfile
def entry(name, system=3, attr=0o100644 << 16, extra=b"", method=zipfile.ZIP_DEFLATED):
    i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
    i.create_system, i.external_attr, i.extra, i.compress_type = system, attr, extra, method
    return i
out = open(sys.argv[1], "wb") if sys.argv[1] != "-" else sys.stdout.buffer
with zipfile.ZipFile(out, "w") as z:
    z.writestr(entry("dos\\path\\file.txt", 0, 0x20), "a DOS name\n" * 50)
    z.writestr(entry("read-only.txt", 0, 0x21), "r")
    z.writestr(entry("dos dir", 0, 0x10), "")
    z.writestr(entry("\u00fcn\u00efcode.txt"), "u")
    z.writestr(entry("stored.bin", method=zipfile.ZIP_STORED), bytes(range(256)) * 300)
    z.writestr(entry("bzip2.txt", method=zipfile.ZIP_BZIP2), "bzip2 " * 30000)
    z.writestr(entry("owner-new", extra=struct.pack("<HHBBHBI", 0x7875, 9, 1, 2, 4242, 4, 99999)), "n")
    z.writestr(entry("owner-old", extra=struct.pack("<HHIIHH", 0x5855, 12, 1000000000, 1100000000, 77, 88)), "o")
    z.writestr(entry("sub/"), "")
    z.writestr(entry("link", attr=0o120777 << 16), "dos\\path\\file.txt")
' )";

TEST(ZipReaderTest, GivesTheEntriesThatLibarchiveGivesForEveryWriterAndMethod) {
  TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "empty dir");
  fs::create_directories(tree / "sub");
  testing::write_file(tree / "a file.txt", "hello\n");
  testing::write_file(tree / "\xc3\xbcn \xc3\xaf.txt", "zzz");
  testing::write_file(tree / "empty", "");
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i) big += "line " + std::to_string(i) + "\n";
  testing::write_file(tree / "sub" / "big.txt", big);
  testing::write_file(tree / "sub" / "noise.bin", testing::noise(150'000));
  fs::permissions(tree / "sub" / "big.txt", fs::perms(0750));
  fs::create_symlink("a file.txt", tree / "lnk");
  ASSERT_TRUE(run_in(tree, "touch -h -d @1700000000 'a file.txt' sub/big.txt lnk"));

  // Which entries record their owner, as libarchive does not tell: zip's own unless told -X,
  // and of the python archive the two with an owner field.
  enum class Owners { every, none, two };
  struct Writer {
    const char* program;
    const char* command;  ///< run in the tree, writes ../t.zip
    Owners owners;
  } writers[] = {
      {"zip", "zip -qry ../t.zip .", Owners::every},
      {"zip", "zip -qryX ../t.zip .", Owners::none},  // no extra fields: DOS times, no owners
      {"zip", "zip -qry0 ../t.zip .", Owners::every},
      {"zip", "zip -qry -Z bzip2 ../t.zip .", Owners::every},
      {"zip", "zip -qry -fz ../t.zip .", Owners::every},  // ZIP64 records
      // To a pipe: data descriptors.  zip stores nothing there, so no link and no noise.
      {"zip",
       "zip -qr - 'a file.txt' sub/big.txt '\xc3\xbcn \xc3\xaf.txt' 'empty dir' empty | "
       "cat > ../t.zip",
       Owners::every},
      {"7z", "7z a -tzip -bd ../t.zip .", Owners::none},
      {"python3", kPythonArchive, Owners::two},
  };
  const auto libarchive = make_libarchive_reader();
  const auto own = make_zip_reader();
  for (const Writer& writer : writers) {
    std::string command = writer.command;
    if (std::string(writer.program) == "python3") command += " ../t.zip";
    SCOPED_TRACE(writer.command);
    if (!installed(writer.program)) {
      ADD_FAILURE() << writer.program << " is not installed";
      continue;
    }
    fs::remove(dir / "t.zip");
    ASSERT_TRUE(run_in(tree, command));
    for (const ArchivePass pass : {ArchivePass::headers, ArchivePass::data}) {
      SCOPED_TRACE(pass == ArchivePass::data ? "data" : "headers");
      const Listing expected = list(*libarchive, dir / "t.zip", pass);
      const Listing got = list(*own, dir / "t.zip", pass);
      ASSERT_TRUE(expected.read.ok) << expected.read.entry << ": " << expected.read.error;
      EXPECT_TRUE(got.read.ok) << got.read.entry << ": " << got.read.error;
      EXPECT_GE(got.entries.size(), 5u);
      EXPECT_EQ(got.entries, expected.entries);
      for (size_t i = 0; i < got.entries.size(); ++i) {
        const std::string& name = got.entries[i].name;
        const bool owned = writer.owners == Owners::every ||
                           (writer.owners == Owners::two && name.starts_with("owner-"));
        EXPECT_EQ(got.owners_recorded[i], owned) << name;
      }
    }
  }
  // The python archive again, written to a pipe.
  if (installed("python3")) {
    fs::remove(dir / "t.zip");
    ASSERT_TRUE(run_in(tree, std::string(kPythonArchive) + " - | cat > ../t.zip"));
    const Listing expected = list(*libarchive, dir / "t.zip", ArchivePass::data);
    const Listing got = list(*own, dir / "t.zip", ArchivePass::data);
    EXPECT_TRUE(got.read.ok) << got.read.entry << ": " << got.read.error;
    EXPECT_EQ(got.entries.size(), 10u);
    EXPECT_EQ(got.entries, expected.entries);
  }
}

uint32_t get32(const std::string& bytes, size_t at) {
  uint32_t out = 0;
  for (size_t i = 4; i > 0; --i) out = out << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
  return out;
}
void put(std::string& bytes, size_t at, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
/// Where the record with `signature` for the entry `name` begins (the name follows its fixed
/// part of `fixed` bytes).
size_t record_of(const std::string& bytes, const char* signature, size_t fixed,
                 const std::string& name) {
  for (size_t at = bytes.find(signature); at != std::string::npos;
       at = bytes.find(signature, at + 1)) {
    if (bytes.compare(at + fixed, name.size(), name) == 0) return at;
  }
  ADD_FAILURE() << "no record of " << name;
  return 0;
}
size_t local_of(const std::string& bytes, const std::string& name) {
  return record_of(bytes, "PK\x03\x04", 30, name);
}
size_t central_of(const std::string& bytes, const std::string& name) {
  return record_of(bytes, "PK\x01\x02", 46, name);
}

TEST(ZipReaderTest, ADamagedArchiveFailsNamingTheEntryAndWhy) {
  const std::string payload = payload_lines(300);
  const std::string name = "payload.txt";
  using Damage = std::function<void(std::string&)>;
  struct Case {
    const char* what;
    const char* command;  ///< run in the tree of good.txt and payload.txt, writes ../t.zip
    Damage damage;
    bool headers_read;       ///< whether a headers pass still reads the archive
    const char* entry;       ///< the entry a data pass names
    std::string_view error;  ///< its words; empty: any
  } cases[] = {
      {"a changed byte of stored data", "zip -q0 ../t.zip good.txt payload.txt",
       [&](std::string& b) { b[b.find(payload) + 1000] ^= 1; }, true, "payload.txt",
       texts::zip_bad_crc},
      {"a changed byte of deflated data",
       "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) { b[local_of(b, name) + 30 + name.size() + 300] ^= 0x40; },
       true,
       "payload.txt",
       {}},
      {"a file cut off", "zip -q ../t.zip good.txt payload.txt",
       [](std::string& b) { b.resize(b.size() - 30); }, false, "", texts::zip_no_end_record},
      {"a local header without its signature", "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) { b[local_of(b, name) + 3] = 9; }, true, "payload.txt",
       texts::zip_bad_local_header},
      {"a local header with another name", "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) { b[local_of(b, name) + 30] = 'P'; }, true, "payload.txt",
       texts::zip_local_differs},
      {"an encrypted entry",
       "zip -q -P secret ../t.zip good.txt payload.txt",
       {},
       true,
       "good.txt",
       texts::zip_encrypted},
      {"an unknown method", "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) {
         put(b, local_of(b, name) + 8, 14, 2);
         put(b, central_of(b, name) + 10, 14, 2);
       },
       true, "payload.txt", texts::zip_unknown_method},
      {"an end record that counts one entry more", "zip -q ../t.zip good.txt payload.txt",
       [](std::string& b) {
         const size_t end = b.rfind("PK\x05\x06");
         put(b, end + 8, 3, 2);
         put(b, end + 10, 3, 2);
       },
       false, "", texts::zip_count_differs},
      {"an entry over the one before it", "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) { put(b, central_of(b, name) + 42, 0, 4); }, false, "payload.txt",
       texts::zip_overlap},
      {"an entry beyond the end of the file", "zip -q ../t.zip good.txt payload.txt",
       [&](std::string& b) { put(b, central_of(b, name) + 42, 0x7fffffff, 4); }, false,
       "payload.txt", texts::zip_outside_file},
      {"a data descriptor with another CRC", "zip -q - good.txt payload.txt | cat > ../t.zip",
       [&](std::string& b) {
         const size_t descriptor = b.find("PK\x07\x08", local_of(b, name));
         ASSERT_NE(descriptor, std::string::npos);
         b[descriptor + 4] ^= 1;
       },
       true, "payload.txt", texts::zip_bad_descriptor},
  };
  if (!installed("zip")) GTEST_SKIP() << "zip is not installed";
  const auto reader = make_zip_reader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_damage_tree(dir, payload, name);
    ASSERT_TRUE(run_in(dir / "tree", c.command));
    const fs::path archive = dir / "t.zip";
    const Listing whole = list(*reader, archive, ArchivePass::data);
    if (c.damage) {
      ASSERT_TRUE(whole.read.ok) << whole.read.error;
      std::string bytes = testing::read_file(archive);
      c.damage(bytes);
      testing::write_file(archive, bytes);
    }

    const Listing headers = list(*reader, archive, ArchivePass::headers);
    EXPECT_EQ(headers.read.ok, c.headers_read) << headers.read.error;
    const Listing data = list(*reader, archive, ArchivePass::data);
    EXPECT_FALSE(data.read.ok);
    EXPECT_EQ(data.read.entry, c.entry);
    EXPECT_FALSE(data.read.error.empty());
    if (!c.error.empty()) EXPECT_EQ(data.read.error, c.error);
    // What was handed before the damage was read whole; the damaged entry never is.
    for (const ArchivedEntry& e : data.entries) EXPECT_NE(e.name, c.entry);
  }
}

}  // namespace
}  // namespace quelm
