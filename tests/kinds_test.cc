// The kind table: each row whole, and no two rows that a run could take for one another.

#include "archive/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "texts/archive.h"

namespace quelm {
namespace {

TEST(KindTableTest, EveryRowIsWholeAndTellsItsKindApart) {
  std::set<std::string_view> suffixes;
  std::set<std::string_view> codes;
  for (size_t i = 0; i < kinds().size(); ++i) {
    const KindSpec& kind = kinds()[i];
    SCOPED_TRACE(kind.code.text);
    // The index picks the kind's variables, so it must be the row's place.
    EXPECT_EQ(kind.index, i);
    EXPECT_TRUE(kind.unpack && kind.pack && kind.packs);
    EXPECT_FALSE(kind.archiver_program.text.empty() || kind.packing_program.text.empty());
    EXPECT_FALSE(kind.unpack_command.empty());
    // The proofs and the disk space check read the archive, or the archiver lists it and a
    // parser reads the listing.
    EXPECT_EQ(kind.listing == nullptr, kind.proof_listing.empty());
    EXPECT_EQ(kind.listing == nullptr, kind.listing_command.text.empty());
    // Names are put back only where the archive reader says what they are.
    if (kind.written_name || kind.read_name) EXPECT_EQ(kind.listing, nullptr);
    // A piped command needs the compressor that it is piped through.
    for (const Command* command : {&kind.unpack_command, &kind.pack_command}) {
      if (!command->piped.text.empty()) EXPECT_FALSE(kind.compressor_program.text.empty());
    }
    EXPECT_TRUE(suffixes.insert(kind.suffix.text).second);
    EXPECT_TRUE(codes.insert(kind.code.text).second);
  }
}

// 7z keeps each byte of a name that is no UTF-8 as the character U+EF00 plus the byte (as the
// real 7z stored these names) and decodes strictly: an overlong form, a surrogate or a code
// point above U+10FFFF is bytes too.  The reader's name is that character in UTF-8.
TEST(KindTableTest, The7zReaderNameOfANameThatIsNoUtf8) {
  const KindSpec& seven = kinds()[1];
  ASSERT_NE(seven.read_name, nullptr);
  const struct {
    std::string_view on_disk, read;
  } cases[] = {
      {"plain/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "plain/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xe9", "a\xee\xbf\xa9"},                                  // Latin-1
      {"b\xc3", "b\xee\xbf\x83"},                                  // cut short
      {"k\xc3)", "k\xee\xbf\x83)"},                                // no continuation
      {"c\xed\xa0\x80", "c\xee\xbf\xad\xee\xbe\xa0\xee\xbe\x80"},  // a surrogate
      {"e\xc0\x80", "e\xee\xbf\x80\xee\xbe\x80"},                  // overlong
      {"d\xf4\x90\x80\x80", "d\xee\xbf\xb4\xee\xbe\x90\xee\xbe\x80\xee\xbe\x80"},  // above U+10FFFF
      {"m\xf4\x8f\xbf\xbf", "m\xf4\x8f\xbf\xbf"},                                  // U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(seven.read_name(c.on_disk), c.read) << c.on_disk;
  // A name that holds one of those characters would come back as the byte: 7ZP leaves it.
  const WorkEntry held{"x\xee\xbe\x80y", {}};
  const WorkEntry plain{"x\xee\xbd\xbfy", {}};  // U+EF7F
  EXPECT_EQ(seven.cannot_hold(held).text, texts::cannot_hold_seven_zip_bytes.text);
  EXPECT_TRUE(seven.cannot_hold(plain).text.empty());
}

// What arj cannot pack stays in the work directory, with the reason the notice gives.
TEST(KindTableTest, WhatArjCannotHold) {
  const KindSpec& arj = kinds()[0];
  const auto file = [](std::string name, int64_t size) {
    WorkEntry e{std::move(name), {}};
    e.stat.type = EntryType::file;
    e.stat.size = size;
    return e;
  };
  const struct {
    WorkEntry entry;
    std::string_view reason;
  } cases[] = {
      {file("data/plain.txt", 10), ""},
      {file(".env", 10), texts::cannot_hold_dot_names.text},
      {file("a\\b", 10), texts::cannot_hold_backslash.text},
      {file(std::string(481, 'x'), 10), texts::cannot_hold_long_paths.text},
      // Sizes are kept in 32 bits.
      {file("disk.img", 0xffffffff), ""},
      {file("disk.img", int64_t{1} << 32), texts::cannot_hold_large_files.text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arj.cannot_hold(c.entry).text, c.reason) << c.entry.name;
  }
}

// What zip or unzip would not give back as it was stays in the work directory; unzip cannot
// write a name with the byte FF of an archive made elsewhere.
TEST(KindTableTest, WhatZipCannotHoldOrUnzipCannotWrite) {
  const KindSpec& zip = kinds()[3];
  const struct {
    std::string_view name;
    std::string_view reason;
  } cases[] = {
      {"plain/lat\xe9", ""},
      {"mid\\dle", ""},
      {"end\\", texts::cannot_hold_end_backslash.text},
      {"n\x7fn", texts::cannot_hold_zip_bytes.text},
      {"a\xff", texts::cannot_hold_zip_bytes.text},
  };
  for (const auto& c : cases) {
    WorkEntry e{std::string(c.name), {}};
    e.stat.type = EntryType::file;
    EXPECT_EQ(zip.cannot_hold(e).text, c.reason) << c.name;
  }
  ListedEntry listed;
  listed.name = "a\xff";
  EXPECT_EQ(zip.cannot_unpack(listed, nullptr).text, texts::cannot_unpack_byte_ff.text);
  listed.name = "a\x7f\xe9";
  EXPECT_TRUE(zip.cannot_unpack(listed, nullptr).text.empty());
}

}  // namespace
}  // namespace quelm
