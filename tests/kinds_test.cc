// The kind table: each row whole, and no two rows that a run could take for one another.

#include "archive/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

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

}  // namespace
}  // namespace quelm
