// The own 7-Zip header reader: the same entries as libarchive's reader on the archives the real
// 7z writes in its several ways and on archives written here with what 7z does not write, a
// large header read from an unlinked file, an archive with symbolic links left to libarchive,
// and a failure naming the entry and the reason on a damaged archive.

#include "host/seven_zip_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive_reader.h"
#include "host/posix_host.h"
#include "support/archived_entry.h"
#include "support/e2e.h"
#include "texts/seven_zip.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::installed;
using testing::run_in;
using testing::TempDir;

struct Own {
  SevenZipRead read;
  std::vector<ArchivedEntry> entries;  ///< without their blocks, their modes taken as recorded
  std::vector<int64_t> blocks;
  std::vector<bool> modes_recorded;
};

Own own(const fs::path& archive, uint64_t most_in_memory = kSevenZipHeaderInMemory,
        const std::function<void()>& while_handing = {}) {
  Own out;
  out.read = read_seven_zip_headers(
      archive.string(),
      [&](const ArchivedEntry& e) {
        if (while_handing && out.entries.empty()) while_handing();
        out.entries.push_back(e);
        out.blocks.push_back(e.block);
        out.modes_recorded.push_back(e.mode_recorded);
        out.entries.back().block = -1;
        out.entries.back().mode_recorded = true;
      },
      most_in_memory);
  return out;
}

// Writes a 7-Zip archive of stored files with a plain header, one folder for all the streams:
// what the real 7z does not write (Windows attributes, a lone read-only bit, no attributes or
// times, a mode with no type, anti items) and headers that disagree with themselves, each with
// good CRCs.  Arguments: the archive, the case.
const char* const kPythonArchive = R"(python3 -c '
import struct, sys, zlib
def num(v):
    n = 0
    while n < 8 and v >= 1 << (7 * (n + 1)):
        n += 1
    if n == 8:
        return b"\xff" + struct.pack("<Q", v)
    return bytes([((0xff00 >> n) & 0xff) | (v >> (8 * n))]) + v.to_bytes(8, "little")[:n]
def bits(flags):
    out = bytearray((len(flags) + 7) // 8)
    for i, f in enumerate(flags):
        if f:
            out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)
def prop(pid, body):
    return bytes([pid]) + num(len(body)) + body
def write(path, files, pack_at=0, folder_size=None, more_files=0):
    streams = [f for f in files if "data" in f]
    data = b"".join(f["data"] for f in streams)
    h = b"\x01"
    if streams:
        h += b"\x04\x06" + num(pack_at) + num(1) + b"\x09" + num(len(data)) + b"\x00"
        h += b"\x07\x0b\x01\x00\x01\x01\x00\x0c" + num(len(data) if folder_size is None else folder_size) + b"\x00"
        h += b"\x08\x0d" + num(len(streams)) + b"\x09" + b"".join(num(len(f["data"])) for f in streams[:-1])
        h += b"\x0a\x01" + b"".join(struct.pack("<I", zlib.crc32(f["data"])) for f in streams) + b"\x00\x00"
    h += b"\x05" + num(len(files) + more_files)
    empty = ["data" not in f for f in files]
    if any(empty):
        h += prop(0x0e, bits(empty))
        e = [f for f in files if "data" not in f]
        h += prop(0x0f, bits([f.get("empty_file", False) for f in e]))
        if any(f.get("anti") for f in e):
            h += prop(0x10, bits([f.get("anti", False) for f in e]))
    h += prop(0x11, b"\x00" + b"".join(f.get("raw", f["name"].encode("utf-16-le")) + b"\x00\x00" for f in files))
    def vector(key, fmt):
        d = [key in f for f in files]
        head = b"\x01" if all(d) else b"\x00" + bits(d)
        return head + b"\x00" + b"".join(struct.pack(fmt, f[key]) for f in files if key in f)
    if any("mtime" in f for f in files):
        h += prop(0x14, vector("mtime", "<Q"))
    if any("attr" in f for f in files):
        h += prop(0x15, vector("attr", "<I"))
    h += b"\x00\x00"
    start = struct.pack("<QQI", len(data), len(h), zlib.crc32(h))
    with open(path, "wb") as out:
        out.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + data + h)
T = 132000000000000000
U = 0x8000
two = [{"name": "first", "data": b"1234"}, {"name": "second", "data": b"5678"}]
cases = {
    "windows": [
        {"name": "dir", "attr": 0x10, "mtime": T},
        {"name": "read-only dir", "attr": 0x11, "mtime": T + 1234567},
        {"name": "no attribute dir", "attr": 0, "mtime": T},
        {"name": "empty file", "empty_file": True, "attr": 0x20, "mtime": T},
        {"name": "dir attribute on an empty file", "empty_file": True, "attr": 0x10, "mtime": T},
        {"name": "file.txt", "data": b"win\n", "attr": 0x20, "mtime": T},
        {"name": "read-only.txt", "data": b"ro\n", "attr": 0x21, "mtime": T},
        {"name": "dir attribute with data", "data": b"d\n", "attr": 0x10, "mtime": T},
        {"name": "a\\back\\slash", "data": b"b", "attr": 0x20, "mtime": T},
        {"name": "trailing slash/", "attr": 0, "mtime": T},
        {"name": "before 1970", "data": b"o", "attr": 0, "mtime": 100},
    ],
    "unix": [
        {"name": "exec", "data": b"#!\n", "attr": U | 0o100755 << 16},
        {"name": "suid", "data": b"x", "attr": U | 0o104750 << 16},
        {"name": "read-only bit", "data": b"x", "attr": U | 1 | 0o100644 << 16},
        {"name": "dir", "attr": U | 0x10 | 0o040700 << 16},
        {"name": "file mode on a dir", "attr": U | 0o100600 << 16},
        {"name": "dir mode with data", "data": b"x", "attr": U | 0o040755 << 16},
        {"name": "dir mode on an empty file", "empty_file": True, "attr": U | 0o040755 << 16},
        {"name": "no type", "data": b"x", "attr": U | 0o640 << 16},
        {"name": "no mode", "data": b"x", "attr": U},
        {"name": "no mode dir", "attr": U},
        {"name": "fifo", "empty_file": True, "attr": U | 0o010644 << 16},
        {"name": "mode without the extension bit", "data": b"x", "attr": 0x20 | 0o100700 << 16},
    ],
    "bare": [{"name": "dir"}, {"name": "empty", "empty_file": True}, {"name": "file", "data": b"f"}],
    "link": [{"name": "file", "data": b"f", "attr": U | 0o100644 << 16},
             {"name": "link", "data": b"file", "attr": U | 0o120777 << 16}],
    "anti": [{"name": "kept", "data": b"k"}, {"name": "gone", "anti": True}],
    "name": [{"name": "fine", "data": b"k"}, {"name": "bad", "raw": b"\x00\xd8x\x00", "data": b"b"}],
}
name = sys.argv[2]
if name == "counts":
    write(sys.argv[1], two, more_files=1)
elif name == "sizes":
    write(sys.argv[1], two, folder_size=3)
elif name == "outside":
    write(sys.argv[1], two, pack_at=1 << 20)
else:
    write(sys.argv[1], cases[name])
' )";

/// The solid block of each entry of `archive` as 7z lists them, -1 for an entry without one.
std::vector<int64_t> blocks_7z_lists(const fs::path& archive) {
  std::vector<int64_t> blocks;
  for (const testing::SevenZipListed& e : testing::seven_zip_listing(archive)) {
    blocks.push_back(e.block);
  }
  return blocks;
}

/// The hand-made archive of the case `name` at `archive`.
void hand_made(const fs::path& archive, const std::string& name) {
  fs::remove(archive);
  ASSERT_TRUE(run_in(archive.parent_path(),
                     std::string(kPythonArchive) + " '" + archive.string() + "' " + name));
}

TEST(SevenZipReaderTest, GivesTheEntriesThatLibarchiveGivesForEveryWayOfPacking) {
  if (!installed("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "empty dir");
  fs::create_directories(tree / "sub" / "deep" / "deeper");
  testing::write_file(tree / "a file.txt", "hello\n");
  testing::write_file(tree / "\xc3\xbcn \xc3\xaf.txt", "zzz");
  testing::write_file(tree / "4-byte \xf0\x9f\x98\x80.txt", "u");
  testing::write_file(tree / "empty", "");
  testing::write_file(tree / "sub" / "deep" / "deeper" / "file", "deep\n");
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i) big += "line " + std::to_string(i) + "\n";
  testing::write_file(tree / "sub" / "big.txt", big);
  testing::write_file(tree / "sub" / "noise.bin", testing::noise(150'000));
  fs::permissions(tree / "sub" / "big.txt", fs::perms(0750));
  ASSERT_TRUE(run_in(tree, "touch -d @1700000000.123456789 'a file.txt' sub/big.txt"));

  const char* const switches[] = {
      "",
      "-mhc=off",  // a plain header
      "-mx0",
      "-m0=lzma",
      "-m0=ppmd",
      "-m0=bzip2",
      "-ms=off",  // a folder for each file
      "-mhc=off -ms=off",
      "-ms=200k",  // blocks of some size
  };
  const auto libarchive = make_libarchive_reader();
  const auto by_format = make_posix_archive_reader();
  // Each entry's solid block is the one 7z lists it in.
  const auto compare = [&](const fs::path& archive,
                           const std::optional<std::vector<int64_t>>& listed_blocks) {
    const Listing expected = list(*libarchive, archive);
    ASSERT_TRUE(expected.read.ok) << expected.read.entry << ": " << expected.read.error;
    EXPECT_GE(expected.entries.size(), 3u);
    // In memory, and unpacked into a file however small.
    for (const uint64_t most_in_memory : {kSevenZipHeaderInMemory, uint64_t{0}}) {
      const Own got = own(archive, most_in_memory);
      EXPECT_EQ(got.read.outcome, SevenZipOutcome::read) << got.read.entry << ": " << got.read.why;
      EXPECT_EQ(got.entries, expected.entries);
      if (listed_blocks) EXPECT_EQ(got.blocks, *listed_blocks);
      // 7z on this host records every entry's mode.
      if (listed_blocks) EXPECT_EQ(got.modes_recorded, std::vector<bool>(got.entries.size(), true));
    }
    const Listing composed = list(*by_format, archive);
    EXPECT_TRUE(composed.read.ok) << composed.read.error;
    EXPECT_EQ(composed.entries, expected.entries);
    if (listed_blocks) EXPECT_EQ(composed.blocks, *listed_blocks);
  };
  for (const char* extra : switches) {
    SCOPED_TRACE(extra);
    fs::remove(dir / "t.7z");
    ASSERT_TRUE(run_in(tree, std::string("7z a -y -snl -t7z ") + extra + " ../t.7z"));
    compare(dir / "t.7z", blocks_7z_lists(dir / "t.7z"));
  }
  if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
  for (const char* made : {"windows", "unix", "bare"}) {
    SCOPED_TRACE(made);
    hand_made(dir / "h.7z", made);
    compare(dir / "h.7z", std::nullopt);
    // Windows attributes, none at all and Unix bits of 0 record no mode: the mode given is
    // the reader's.
    const Own got = own(dir / "h.7z");
    std::vector<bool> recorded;
    for (const ArchivedEntry& e : got.entries) {
      recorded.push_back(std::string(made) == "unix" && !e.name.starts_with("no mode"));
    }
    EXPECT_EQ(got.modes_recorded, recorded);
  }
}

/// The descriptors of this process open on files of `directory` that have no name.
std::vector<std::string> unlinked_files_in(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.rfind(directory.string() + "/", 0) == 0 &&
        target.ends_with(" (deleted)")) {
      found.push_back(target);
    }
  }
  return found;
}

/// TMPDIR set to a directory for the life of the object.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const fs::path& dir) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TemporaryDirectory() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

 private:
  std::optional<std::string> before_;
};

// Many entries: a header of some megabytes, unpacked into a file of the temporary directory that
// has no name while it is read and is gone after.
TEST(SevenZipReaderTest, ALargeHeaderIsReadFromAnUnlinkedFile) {
  if (!installed("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  for (int i = 0; i < 20'000; ++i) {
    const fs::path d = dir / "tree" / ("directory " + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(d);
    testing::write_file(d / ("a file with a longer name " + std::to_string(i)), std::to_string(i));
  }
  ASSERT_TRUE(run_in(dir / "tree", "7z a -y -snl -t7z ../t.7z"));
  const fs::path temporary = dir / "tmp";
  fs::create_directories(temporary);
  const TemporaryDirectory tmpdir(temporary);
  std::vector<std::string> unlinked;
  const Own got =
      own(dir / "t.7z", kSevenZipHeaderInMemory, [&] { unlinked = unlinked_files_in(temporary); });
  EXPECT_EQ(got.read.outcome, SevenZipOutcome::read) << got.read.entry << ": " << got.read.why;
  EXPECT_EQ(unlinked.size(), 1u);
  EXPECT_TRUE(unlinked_files_in(temporary).empty());
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(got.entries, list(*make_libarchive_reader(), dir / "t.7z").entries);
  EXPECT_EQ(got.entries.size(), 20'020u);
}

// A symbolic link's target is its data: the reader hands nothing, and the reader the programs
// use reads the archive with libarchive.
TEST(SevenZipReaderTest, AnArchiveHoldingLinksIsLeftToLibarchive) {
  if (!installed("7z") || !installed("python3")) GTEST_SKIP() << "7z or python3 is missing";
  TempDir dir;
  fs::create_directories(dir / "tree");
  testing::write_file(dir / "tree" / "file", "f");
  fs::create_symlink("file", dir / "tree" / "link");
  ASSERT_TRUE(run_in(dir / "tree", "7z a -y -snl -t7z ../t.7z"));
  hand_made(dir / "h.7z", "link");
  for (const char* archive : {"t.7z", "h.7z"}) {
    SCOPED_TRACE(archive);
    const Own got = own(dir / archive);
    EXPECT_EQ(got.read.outcome, SevenZipOutcome::holds_links);
    EXPECT_TRUE(got.entries.empty());
    const Listing expected = list(*make_libarchive_reader(), dir / archive);
    const Listing composed = list(*make_posix_archive_reader(), dir / archive);
    ASSERT_TRUE(composed.read.ok) << composed.read.error;
    EXPECT_EQ(composed.entries, expected.entries);
    ASSERT_EQ(composed.entries.size(), 2u);
    EXPECT_EQ(composed.entries[1].link_target, "file");
  }
}

TEST(SevenZipReaderTest, ADamagedArchiveFailsNamingTheEntryAndWhy) {
  if (!installed("7z") || !installed("python3")) GTEST_SKIP() << "7z or python3 is missing";
  const std::string payload = payload_lines(300);
  using Damage = std::function<void(std::string&)>;
  /// Where the next header begins, by the signature header.
  const auto next_header = [](const std::string& b) {
    uint64_t offset = 0;
    for (size_t i = 8; i > 0; --i) offset = offset << 8 | static_cast<unsigned char>(b[11 + i]);
    return static_cast<size_t>(32 + offset);
  };
  struct Case {
    const char* what;
    const char* make;  ///< 7z's switches, run in the tree of good.txt and payload.txt; or, after
                       ///< "hand:", a hand-made archive's case
    Damage damage;
    const char* entry;     ///< the entry the failure names
    std::string_view why;  ///< empty: any words
  } cases[] = {
      {"a changed byte of the signature header", "", [](std::string& b) { b[20] ^= 1; }, "",
       texts::seven_zip_bad_start_crc},
      {"a changed byte of a plain header", "-mhc=off",
       [&](std::string& b) { b[next_header(b) + 8] ^= 1; }, "", texts::seven_zip_bad_header_crc},
      {"a changed byte of the packed header",
       "",
       [&](std::string& b) { b[next_header(b) - 6] ^= 0x10; },
       "",
       {}},
      {"cut off at its end", "", [](std::string& b) { b.resize(b.size() - 1); }, "",
       texts::seven_zip_cut_off},
      {"cut off in its data", "", [](std::string& b) { b.resize(200); }, "",
       texts::seven_zip_cut_off},
      {"cut off in the signature header", "", [](std::string& b) { b.resize(20); }, "",
       texts::seven_zip_cut_off},
      {"another kind of file", "", [](std::string& b) { b = "PK\x03\x04 not a 7-Zip archive"; }, "",
       texts::seven_zip_no_signature},
      {"an encrypted header", "-psecret -mhe=on", {}, "", texts::seven_zip_encrypted_header},
      {"streams beyond the end of the file", "hand:outside", {}, "", texts::seven_zip_cut_off},
      {"more files than streams and empty entries",
       "hand:counts",
       {},
       "",
       texts::seven_zip_counts_differ},
      {"files larger than their folder", "hand:sizes", {}, "first", texts::seven_zip_sizes_differ},
      {"an anti item", "hand:anti", {}, "gone", texts::seven_zip_anti},
      {"a name with half a surrogate pair", "hand:name", {}, "", texts::seven_zip_bad_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path archive = dir / "t.7z";
    const std::string_view make = c.make;
    if (make.rfind("hand:", 0) == 0) {
      hand_made(archive, std::string(make.substr(5)));
    } else {
      write_damage_tree(dir, payload);
      ASSERT_TRUE(run_in(dir / "tree", "7z a -y -t7z " + std::string(make) + " ../t.7z"));
    }
    if (c.damage) {
      ASSERT_EQ(own(archive).read.outcome, SevenZipOutcome::read);
      std::string bytes = testing::read_file(archive);
      c.damage(bytes);
      testing::write_file(archive, bytes);
    }
    const Own got = own(archive);
    EXPECT_EQ(got.read.outcome, SevenZipOutcome::damaged);
    EXPECT_EQ(got.read.entry, c.entry);
    EXPECT_FALSE(got.read.why.empty());
    if (!c.why.empty()) EXPECT_EQ(got.read.why, c.why);
    // What was handed before the damage was read whole; the damaged entry never is.
    for (const ArchivedEntry& e : got.entries) EXPECT_NE(e.name, c.entry);
    // The reader the programs use says the same of what begins as a 7-Zip archive.
    const Listing composed = list(*make_posix_archive_reader(), archive);
    EXPECT_FALSE(composed.read.ok);
    if (testing::read_file(archive).rfind("7z\xbc\xaf\x27\x1c", 0) == 0) {
      EXPECT_EQ(composed.read.entry, got.read.entry);
      EXPECT_EQ(composed.read.error, got.read.why);
    }
  }
}

}  // namespace
}  // namespace quelm
