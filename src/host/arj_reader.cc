// The ARJ reader.  Each header begins with 0x60 0xEA and a 2-byte size of its basic header
// (0: the archive ends), then the basic header and its CRC-32, then extended headers (a 2-byte
// size, the bytes and their CRC-32, until a size of 0), then the entry's data.  The first
// header is the archive's main header.
//
// What it reads is what arj 3.10 on Linux was seen to write and how `arj v` shows it: files of
// a UNIX or (arj -2d) MS-DOS host, directories of a UNIX host (arj -a1), and second names of a
// file, stored as UNIX special entries whose extended header names the first name.  The rest
// (symbolic links, FIFOs, chapters, owners, comments that change the listing's lines, names
// with control characters or backslashes) it leaves to arj.
//
// A data pass unpacks a chosen file's data into a window of the size arj packs with and checks
// the bytes against the header's CRC-32 and size.  Method 0 stores the bytes; methods 1 to 3
// write blocks of LZSS codes (a literal byte or a match of 3 to 256 bytes), each block with its
// own canonical Huffman codes for the literals and match lengths and for the match distances,
// those codes' lengths themselves sent Huffman-coded; method 4 writes the LZSS codes with fixed
// codes of growing width.  Bits are read from the high bit of each byte down.

#include "host/arj_reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "host/archive_file.h"
#include "texts/archive.h"
#include "texts/arj.h"

namespace quelm {
namespace {

using archive_file::DosClock;
using archive_file::FileDescriptor;
using archive_file::kBlockBytes;
using archive_file::Window;

constexpr unsigned char kMagic0 = 0x60;
constexpr unsigned char kMagic1 = 0xea;
/// The fixed part of a basic header, before its extra fields.
constexpr size_t kFixedBytes = 30;
/// The longest basic header ARJ writes.
constexpr size_t kLongestBasic = 2600;

// Offsets in the basic header.
constexpr size_t kAtHost = 3;
constexpr size_t kAtFlags = 4;
constexpr size_t kAtMethod = 5;
constexpr size_t kAtType = 6;
constexpr size_t kAtTime = 8;
constexpr size_t kAtPacked = 12;
constexpr size_t kAtSize = 16;
constexpr size_t kAtCrc = 20;
constexpr size_t kAtMode = 26;
constexpr size_t kAtFirstChapter = 28;
constexpr size_t kAtLastChapter = 29;

constexpr unsigned char kHostMsDos = 0;
constexpr unsigned char kHostUnix = 2;

constexpr unsigned char kTypeBinary = 0;
constexpr unsigned char kTypeText = 1;
constexpr unsigned char kTypeMain = 2;
constexpr unsigned char kTypeDirectory = 3;
constexpr unsigned char kTypeUnixSpecial = 6;

constexpr unsigned char kFlagGarbled = 0x01;
constexpr unsigned char kFlagVolume = 0x04;
/// Of an entry: it goes on from the volume before; of the main header: a protection record
/// follows the archive's end (arj -hk).
constexpr unsigned char kFlagContinuedOrProtected = 0x08;
/// Set by arj on most entries of every archive; the names read the same either way.
constexpr unsigned char kFlagPathSymbols = 0x10;

constexpr unsigned char kMostMethod = 4;
/// DOS attributes: none, or only the archive bit.
constexpr uint16_t kDosArchiveBit = 0x20;

/// The extended header of a UNIX special entry: 'U', 0, then the kind in the top three bits of
/// a byte whose low five give the length of what follows, or 31 and a 2-byte length.
constexpr unsigned char kSpecialId = 'U';
constexpr unsigned kSpecialHardLink = 1;
constexpr unsigned kShortLengthEscape = 31;

uint16_t u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const unsigned char* p) {
  return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16;
}
uint32_t crc_of(const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

/// A name that `arj v` prints as it is stored and the listing's parser reads back unchanged.
bool listed_as_stored(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') return false;
  }
  return true;
}

/// A comment that leaves the listing's lines as they are: arj prints the archive's comment
/// above the listing, and a line of it that starts as the listing's rule would be taken for
/// the rule.
bool harmless_archive_comment(std::string_view comment) {
  const std::string_view rule = texts::listing_formats[0].separator;
  for (size_t at = 0; at <= comment.size();) {
    const size_t end = std::min(comment.find('\n', at), comment.size());
    if (comment.substr(at, end - at).rfind(rule, 0) == 0) return false;
    at = end + 1;
  }
  return true;
}

/// One header as read: the fixed part of its basic header, its name and comment, and what its
/// extended headers hold.
struct Header {
  std::array<unsigned char, kFixedBytes> fixed{};
  std::string name;
  std::string comment;
  bool extended_unknown = false;  ///< an extended header other than one special one
  std::string special;            ///< the bytes of the 'U' extended header, if any
  uint8_t at(size_t offset) const { return fixed[offset]; }
  uint16_t u16_at(size_t offset) const { return u16(fixed.data() + offset); }
  uint32_t u32_at(size_t offset) const { return u32(fixed.data() + offset); }
};

/// The target of a second name of a file that a special entry's extended header gives; empty
/// where it gives another kind of special entry or its bytes do not add up.
std::string hard_link_target(std::string_view special) {
  if (special.size() < 3 || special[1] != 0) return {};
  const auto kind_and_length = static_cast<unsigned char>(special[2]);
  if (kind_and_length >> 5 != kSpecialHardLink) return {};
  size_t length = kind_and_length & 0x1f;
  size_t from = 3;
  if (length == kShortLengthEscape) {
    if (special.size() < 5) return {};
    length = u16(reinterpret_cast<const unsigned char*>(special.data()) + 3);
    from = 5;
  }
  if (special.size() - from != length) return {};
  return std::string(special.substr(from));
}

// The packed data's shape, as arj packs it.
/// The window the matches reach back into.
constexpr size_t kWindowBytes = 26'624;
/// The shortest match; a literal-or-length symbol above 255 stands for a match of
/// (symbol - 256 + kShortestMatch) bytes.
constexpr unsigned kShortestMatch = 3;
/// The symbols of a block's literal-or-length code: 256 bytes and the lengths 3 to 256.
constexpr size_t kLiteralSymbols = 256 + 256 - kShortestMatch + 1;
/// The symbols of the distance code: 0 for a distance of 0, n for one of 2^(n-1) and n-1 bits.
constexpr size_t kDistanceSymbols = 17;
/// The symbols of the code that sends the literal code's lengths: 0 to 2 count runs of zero
/// lengths, n above 2 a length of n - 2.
constexpr size_t kLengthSymbols = 19;
constexpr unsigned kLongestCode = 16;
/// The widths of the counts that open a block's code tables.
constexpr unsigned kLiteralCountBits = 9;
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kDistanceCountBits = 5;
/// After this many lengths of the length code, 2 bits give how many zero lengths follow.
constexpr size_t kLengthCodeZeroesAfter = 3;
/// Method 4: a match length of 0 (a literal) to 7 ones and then that many bits; a distance
/// from 9 bits, up to 4 ones widening it to 13.
constexpr unsigned kFastLengthOnes = 7;
constexpr unsigned kFastDistanceFirstBits = 9;
constexpr unsigned kFastDistanceLastBits = 13;
/// Bits read past the packed data, which arj reads as zeros, beyond which the data is taken
/// as ended too soon rather than unpacked from nothing.
constexpr uint64_t kBitsPastEnd = 64;

/// The packed data's bits, from each byte's high bit down; zeros past its end.
class BitReader {
 public:
  BitReader(Window& window, uint64_t at, uint64_t bytes)
      : window_(window), at_(at), left_(bytes), bits_left_(bytes * 8 + kBitsPastEnd) {}

  /// The next `n` bits (at most 16) without taking them; skip() and take() take at most 20.
  uint32_t peek(unsigned n) {
    if (have_ < kLongestCode) refill();
    return n == 0 ? 0 : static_cast<uint32_t>(buffer_ >> (64 - n));
  }
  void skip(unsigned n) {
    if (have_ < n) refill();
    buffer_ <<= n;
    have_ -= n;
    bits_left_ = bits_left_ > n ? bits_left_ - n : 0;
  }
  uint32_t take(unsigned n) {
    const uint32_t bits = peek(n);
    skip(n);
    return bits;
  }
  /// Whether the bits taken have gone beyond the packed data and the margin after it.
  bool overrun() const { return bits_left_ == 0; }
  int error() const { return window_.error(); }

 private:
  void refill() {
    while (have_ <= 56) {
      if (next_ == end_) fetch();
      const uint64_t byte = next_ != end_ ? *next_++ : 0;
      buffer_ |= byte << (56 - have_);
      have_ += 8;
    }
  }
  /// The next run of packed bytes; none past the end or where the file cannot be read.
  void fetch() {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, archive_file::kBlockBytes));
    if (n == 0) return;
    const unsigned char* p = window_.get(at_, n);
    if (p == nullptr) {
      left_ = 0;
      return;
    }
    next_ = p;
    end_ = p + n;
    at_ += n;
    left_ -= n;
  }

  Window& window_;
  uint64_t at_;
  uint64_t left_;
  uint64_t bits_left_;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  uint64_t buffer_ = 0;
  unsigned have_ = 0;
};

/// A canonical Huffman code: shorter codes first, and within a length the symbols in order.
/// Codes up to the table's width are looked up at once, longer ones counted out.
template <size_t Symbols, unsigned TableBits>
class HuffmanCode {
 public:
  /// The code of one symbol that takes no bits, as a block sends a table of one symbol.
  void set_single(uint32_t symbol) {
    single_ = true;
    symbol_[0] = static_cast<uint16_t>(symbol);
  }
  /// How lengths (0: the symbol does not occur) make a code.
  enum class Made {
    whole,  ///< a prefix code with no code left over
    /// the lengths fill the code space some whole number of times other than once, or not
    /// at all: arj's own check lets that by, and what it then unpacks is not pinned down
    unsure,
    damaged,  ///< too few or too many codes: arj too refuses the table
  };
  Made set(const std::array<uint8_t, Symbols>& lengths) {
    single_ = false;
    count_.fill(0);
    for (const uint8_t length : lengths) ++count_[length];
    count_[0] = 0;
    uint32_t space = 0;
    for (unsigned length = 1; length <= kLongestCode; ++length) {
      space += static_cast<uint32_t>(count_[length]) << (kLongestCode - length);
    }
    if (space != 1u << kLongestCode) {
      return space % (1u << kLongestCode) == 0 ? Made::unsure : Made::damaged;
    }
    std::array<uint16_t, kLongestCode + 2> offset{};
    for (unsigned length = 1; length <= kLongestCode; ++length) {
      offset[length + 1] = static_cast<uint16_t>(offset[length] + count_[length]);
    }
    for (size_t symbol = 0; symbol < Symbols; ++symbol) {
      if (lengths[symbol] != 0) symbol_[offset[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    // The table: for each code up to TableBits, every entry it begins, as symbol << 5 | length;
    // an entry 0 begins a longer code.  The code is whole, so every entry is written.
    uint32_t code = 0;
    size_t index = 0;
    for (unsigned length = 1; length <= kLongestCode; ++length) {
      first_[length] = code;
      start_[length] = static_cast<uint16_t>(index);
      for (uint32_t k = 0; k < count_[length]; ++k, ++code, ++index) {
        if (length > TableBits) {
          table_[code >> (length - TableBits)] = 0;
          continue;
        }
        const uint32_t from = code << (TableBits - length);
        const uint32_t to = (code + 1) << (TableBits - length);
        const auto entry = static_cast<uint16_t>(symbol_[index] << 5 | length);
        std::fill(table_.begin() + from, table_.begin() + to, entry);
      }
      code <<= 1;
    }
    return Made::whole;
  }
  uint32_t decode(BitReader& bits) const {
    if (single_) return symbol_[0];
    const uint16_t entry = table_[bits.peek(TableBits)];
    if (entry != 0) {
      bits.skip(entry & 0x1f);
      return entry >> 5;
    }
    const uint32_t ahead = bits.peek(kLongestCode);
    for (unsigned length = TableBits + 1;; ++length) {
      const uint32_t code = ahead >> (kLongestCode - length);
      if (code - first_[length] < count_[length]) {
        bits.skip(length);
        return symbol_[start_[length] + code - first_[length]];
      }
    }
  }

 private:
  bool single_ = true;
  std::array<uint16_t, size_t{1} << TableBits> table_{};
  std::array<uint16_t, Symbols> symbol_{};
  std::array<uint32_t, kLongestCode + 1> count_{};
  std::array<uint32_t, kLongestCode + 1> first_{};
  std::array<uint16_t, kLongestCode + 1> start_{};
};

/// Unpacks an entry's data into the window and takes the CRC-32 of what comes out.
class Unpacker {
 public:
  /// Whether the `packed` bytes at `at`, packed with `method`, unpack to `size` bytes of the
  /// CRC-32 `crc`: ArjOutcome::read where they do, and else why not.
  ArjRead check(Window& window, uint64_t at, uint32_t packed, uint8_t method, uint32_t size,
                uint32_t crc) {
    size_ = size;
    out_ = 0;
    pos_ = 0;
    crc_ = 0;
    fault_ = ArjOutcome::damaged;
    why_ = {};
    if (method == 0) {
      if (packed != size) return {ArjOutcome::left_to_arj, {}, std::string(texts::arj_left_data)};
      for (uint64_t done = 0; done < packed;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(packed - done, kBlockBytes));
        const unsigned char* p = window.get(at + done, n);
        if (p == nullptr) return read_failure(window.error());
        crc_ = static_cast<uint32_t>(crc32(crc_, p, static_cast<uInt>(n)));
        done += n;
      }
    } else {
      BitReader bits(window, at, packed);
      const bool unpacked = method == kMostMethod ? fast(bits) : blocks(bits);
      if (bits.error() != 0) return read_failure(bits.error());
      if (!unpacked) return {fault_, {}, std::string(why_)};
      flush();
    }
    if (crc_ != crc) return {ArjOutcome::damaged, {}, std::string(texts::arj_data_crc)};
    return {ArjOutcome::read, {}, {}};
  }

 private:
  using LiteralCode = HuffmanCode<kLiteralSymbols, 12>;
  using SmallCode = HuffmanCode<kLengthSymbols, 8>;

  static ArjRead read_failure(int error) {
    return {ArjOutcome::damaged,
            {},
            std::string(error != 0 ? std::strerror(error) : texts::arj_cut_off.text)};
  }
  /// Data that arj's own unpacker does not refuse, but whose bytes it unpacks are not pinned
  /// down (codes read past the packed data's end as zeros, a match reaching before the
  /// data's start or past its size, counts beyond a table's symbols): only arj can tell.
  bool unsure() {
    fault_ = ArjOutcome::left_to_arj;
    why_ = texts::arj_left_data;
    return false;
  }
  template <typename Code>
  bool made(Code& code, const auto& lengths) {
    switch (code.set(lengths)) {
      case Code::Made::whole:
        return true;
      case Code::Made::unsure:
        return unsure();
      case Code::Made::damaged:
        break;
    }
    fault_ = ArjOutcome::damaged;
    why_ = texts::arj_data_bad_code;
    return false;
  }

  void literal(uint32_t byte) {
    window_[pos_] = static_cast<unsigned char>(byte);
    ++out_;
    if (++pos_ == kWindowBytes) flush();
  }
  /// A match of `length` bytes `distance` + 1 back; false where it reaches before the data's
  /// start or past its size.
  bool match(uint32_t length, uint32_t distance) {
    if (distance >= out_ || distance >= kWindowBytes || size_ - out_ < length) return unsure();
    size_t from = pos_ >= distance + 1 ? pos_ - distance - 1 : pos_ + kWindowBytes - distance - 1;
    out_ += length;
    while (length-- > 0) {
      window_[pos_] = window_[from];
      if (++from == kWindowBytes) from = 0;
      if (++pos_ == kWindowBytes) flush();
    }
    return true;
  }
  void flush() {
    crc_ = static_cast<uint32_t>(crc32(crc_, window_.data(), static_cast<uInt>(pos_)));
    pos_ = 0;
  }

  /// Methods 1 to 3.
  bool blocks(BitReader& bits) {
    uint32_t block_left = 0;
    while (out_ < size_) {
      if (bits.overrun()) return unsure();
      if (block_left == 0) {
        // A count of 0 is read as 65,536, as arj's own unpacker counts.
        block_left = bits.take(16);
        if (block_left == 0) block_left = 1u << 16;
        if (!read_small_code(bits, kLengthSymbols, kLengthCountBits, true) ||
            !read_literal_code(bits) ||
            !read_small_code(bits, kDistanceSymbols, kDistanceCountBits, false)) {
          return false;
        }
      }
      --block_left;
      const uint32_t symbol = literal_code_.decode(bits);
      if (symbol < 256) {
        literal(symbol);
        continue;
      }
      uint32_t distance = distance_code_.decode(bits);
      if (distance != 0) distance = (1u << (distance - 1)) + bits.take(distance - 1);
      if (!match(symbol - 256 + kShortestMatch, distance)) return false;
    }
    return true;
  }

  /// The length code (`lengths`) or the distance code, of at most `symbols` symbols.
  bool read_small_code(BitReader& bits, size_t symbols, unsigned count_bits, bool lengths) {
    SmallCode& code = lengths ? length_code_ : distance_code_;
    const uint32_t n = bits.take(count_bits);
    if (n == 0) {
      const uint32_t symbol = bits.take(count_bits);
      if (symbol >= symbols) return unsure();
      code.set_single(symbol);
      return true;
    }
    if (n > symbols) return unsure();
    std::array<uint8_t, kLengthSymbols> length{};
    for (size_t i = 0; i < n;) {
      // 3 bits, and from 7 on one more for each further 1 bit.
      uint32_t l = bits.peek(3);
      if (l == 7) {
        for (uint32_t ahead = bits.peek(16) << 3 & 0xffff; (ahead & 0x8000) != 0; ahead <<= 1) {
          ++l;
        }
      }
      bits.skip(l < 7 ? 3 : l - 3);
      if (l > kLongestCode) return unsure();
      length[i++] = static_cast<uint8_t>(l);
      // The zero lengths may run past the count, as far as the code's symbols go.
      if (lengths && i == kLengthCodeZeroesAfter) {
        i += bits.take(2);
        if (i > symbols) return unsure();
      }
    }
    return made(code, length);
  }

  bool read_literal_code(BitReader& bits) {
    const uint32_t n = bits.take(kLiteralCountBits);
    if (n == 0) {
      const uint32_t symbol = bits.take(kLiteralCountBits);
      if (symbol >= kLiteralSymbols) return unsure();
      literal_code_.set_single(symbol);
      return true;
    }
    if (n > kLiteralSymbols) return unsure();
    std::array<uint8_t, kLiteralSymbols> length{};
    for (size_t i = 0; i < n;) {
      const uint32_t c = length_code_.decode(bits);
      if (c > 2) {
        length[i++] = static_cast<uint8_t>(c - 2);
        continue;
      }
      const uint32_t zeroes = c == 0 ? 1 : c == 1 ? bits.take(4) + 3 : bits.take(9) + 20;
      if (zeroes > kLiteralSymbols - i) return unsure();
      i += zeroes;
    }
    return made(literal_code_, length);
  }

  /// Method 4: `ones` 1 bits at most, each doubling the span, a 0 bit after fewer, then the
  /// bits of the value.
  static uint32_t widening(BitReader& bits, unsigned first_bits, unsigned last_bits) {
    uint32_t plus = 0;
    unsigned width = first_bits;
    for (; width < last_bits && bits.take(1) == 1; ++width) plus += 1u << width;
    return plus + bits.take(width);
  }
  bool fast(BitReader& bits) {
    while (out_ < size_) {
      if (bits.overrun()) return unsure();
      const uint32_t length = widening(bits, 0, kFastLengthOnes);
      if (length == 0) {
        literal(bits.take(8));
        continue;
      }
      const uint32_t distance = widening(bits, kFastDistanceFirstBits, kFastDistanceLastBits);
      if (!match(length - 1 + kShortestMatch, distance)) return false;
    }
    return true;
  }

  std::array<unsigned char, kWindowBytes> window_{};
  size_t pos_ = 0;
  uint32_t size_ = 0;
  uint32_t out_ = 0;
  uint32_t crc_ = 0;
  /// Of a failed unpacking: whether arj would refuse the data too, and why not.
  ArjOutcome fault_ = ArjOutcome::damaged;
  std::string_view why_;
  SmallCode length_code_;
  SmallCode distance_code_;
  LiteralCode literal_code_;
};

class ArjHeaders {
 public:
  /// With `check`, a data pass that checks the data of the files it chooses (all where it is
  /// empty); else a headers pass.
  ArjHeaders(int fd, uint64_t file_size, const DataChoice* check)
      : file_size_(file_size), window_(fd, file_size), check_(check) {}

  ArjRead run(const std::function<void(const ArchivedEntry&)>& each) {
    uint64_t at = 0;
    bool ended = false;
    if (!read_header(at, true, ended)) return result_;
    if (ended || h_.at(kAtType) != kTypeMain) return damaged({}, texts::arj_not_main_header);
    if (!main_header_read()) return result_;
    while (true) {
      if (!read_header(at, false, ended)) return result_;
      if (ended) return ArjRead{ArjOutcome::read, {}, {}};
      if (!entry_read()) return result_;
      const uint32_t packed = h_.u32_at(kAtPacked);
      if (file_size_ - at < packed) return damaged(h_.name, texts::arj_cut_off);
      if (chosen()) {
        if (!unpacker_) unpacker_ = std::make_unique<Unpacker>();
        result_ = unpacker_->check(window_, at, packed, h_.at(kAtMethod), h_.u32_at(kAtSize),
                                   h_.u32_at(kAtCrc));
        if (result_.outcome != ArjOutcome::read) {
          result_.entry = h_.name;
          return result_;
        }
      }
      at += packed;
      each(entry_);
    }
  }

 private:
  ArjRead damaged(std::string entry, std::string_view why) {
    result_ = ArjRead{ArjOutcome::damaged, std::move(entry), std::string(why)};
    return result_;
  }
  bool stop(std::string entry, std::string_view why) {
    damaged(std::move(entry), why);
    return false;
  }
  bool leave(std::string entry, std::string_view why) {
    result_ = ArjRead{ArjOutcome::left_to_arj, std::move(entry), std::string(why)};
    return false;
  }
  /// What no reading of this file alone can list, but arj may test (with a password, or
  /// with the other volumes).
  bool unlisted(std::string entry, std::string_view why) {
    return check_ != nullptr ? leave(std::move(entry), why) : stop(std::move(entry), why);
  }
  /// Whether the data of the entry in entry_ is checked: a file's, in a data pass, chosen.
  bool chosen() const {
    return check_ != nullptr && entry_.type == ArchivedType::file &&
           (!*check_ || (*check_)(entry_));
  }
  /// Where the file ends too soon, or could not be read (then with the read's own words).
  bool cut_off(std::string entry) {
    return stop(std::move(entry),
                window_.error() != 0 ? std::strerror(window_.error()) : texts::arj_cut_off.text);
  }

  /// Reads the header at `at` into h_ and moves `at` past it and its extended headers; `ended`
  /// where it is the end of the archive.
  bool read_header(uint64_t& at, bool first, bool& ended) {
    const unsigned char* p = window_.get(at, 4);
    if (p == nullptr) {
      if (at == file_size_ && !first && window_.error() == 0) return stop({}, texts::arj_no_end);
      return cut_off({});
    }
    if (p[0] != kMagic0 || p[1] != kMagic1) {
      // arj looks further into a file that does not begin with a header (a self-extracting
      // archive); anywhere else a header must begin.
      if (first) return leave({}, texts::arj_left_no_magic);
      return stop({}, texts::arj_bad_magic);
    }
    const size_t size = u16(p + 2);
    ended = size == 0;
    if (ended) return true;
    if (size < kFixedBytes || size > kLongestBasic) return stop({}, texts::arj_bad_header_size);
    p = window_.get(at + 4, size + 4);
    if (p == nullptr) return cut_off({});
    // The name and the comment, each ended by a NUL; `end` where a NUL is missing.
    const auto text_at = [&](size_t from, bool& whole) {
      from = std::min(from, size);
      const void* nul = std::memchr(p + from, 0, size - from);
      whole = nul != nullptr;
      const size_t end =
          whole ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : size;
      return std::string(reinterpret_cast<const char*>(p + from), end - from);
    };
    const size_t fixed = p[0];
    bool name_whole = false;
    bool comment_whole = false;
    h_.name = text_at(fixed, name_whole);
    if (crc_of(p, size) != u32(p + size)) return stop(h_.name, texts::arj_bad_header_crc);
    if (fixed < kFixedBytes) return stop(h_.name, texts::arj_bad_header_size);
    h_.comment = text_at(fixed + h_.name.size() + 1, comment_whole);
    if (!name_whole || !comment_whole) return stop(h_.name, texts::arj_no_name_end);
    std::memcpy(h_.fixed.data(), p, kFixedBytes);
    at += 4 + size + 4;

    h_.extended_unknown = false;
    h_.special.clear();
    while (true) {
      p = window_.get(at, 2);
      if (p == nullptr) return cut_off(h_.name);
      const size_t extended = u16(p);
      at += 2;
      if (extended == 0) return true;
      p = window_.get(at, extended + 4);
      if (p == nullptr) return cut_off(h_.name);
      if (crc_of(p, extended) != u32(p + extended)) {
        return stop(h_.name, texts::arj_bad_header_crc);
      }
      if (p[0] == kSpecialId && h_.special.empty() && !h_.extended_unknown) {
        h_.special.assign(reinterpret_cast<const char*>(p), extended);
      } else {
        h_.extended_unknown = true;
      }
      at += extended + 4;
    }
  }

  /// Takes the main header in h_: false where the archive is not to be read here.
  bool main_header_read() {
    const uint8_t flags = h_.at(kAtFlags);
    if ((flags & kFlagVolume) != 0) return unlisted({}, texts::arj_multi_volume);
    if ((flags & ~(kFlagGarbled | kFlagContinuedOrProtected | kFlagPathSymbols)) != 0) {
      return leave({}, texts::arj_left_main_flags);
    }
    if (h_.at(kAtLastChapter) != 0) return leave({}, texts::arj_left_chapters);
    if (h_.extended_unknown || !h_.special.empty()) return leave({}, texts::arj_left_extended);
    if (!harmless_archive_comment(h_.comment)) return leave({}, texts::arj_left_comment);
    return true;
  }

  /// Makes entry_ of the entry header in h_: false where it is not to be read here.
  bool entry_read() {
    const std::string& name = h_.name;
    const uint8_t flags = h_.at(kAtFlags);
    if ((flags & kFlagGarbled) != 0) return unlisted(name, texts::arj_garbled);
    if ((flags & (kFlagVolume | kFlagContinuedOrProtected)) != 0) {
      return unlisted(name, texts::arj_multi_volume);
    }
    if ((flags & ~kFlagPathSymbols) != 0) return leave(name, texts::arj_left_flags);
    if (h_.at(kAtFirstChapter) != 0 || h_.at(kAtLastChapter) != 0) {
      return leave(name, texts::arj_left_chapters);
    }
    // arj prints an entry's comment between its name and its figures.
    if (!h_.comment.empty()) return leave(name, texts::arj_left_comment);
    if (h_.extended_unknown) return leave(name, texts::arj_left_extended);
    if (!listed_as_stored(name)) return leave(name, texts::arj_left_name);

    const uint8_t host = h_.at(kAtHost);
    const uint8_t type = h_.at(kAtType);
    const uint16_t mode = h_.u16_at(kAtMode);
    const bool file = type == kTypeBinary || type == kTypeText;
    // Of an MS-DOS host arj prints no attributes, so its listing's parser reads a directory as
    // a file, and other attributes it was not seen to print.
    const bool plain_dos_file = host == kHostMsDos && file && (mode & ~kDosArchiveBit) == 0;
    if (host != kHostUnix && !plain_dos_file) return leave(name, texts::arj_left_host);
    if (type != kTypeUnixSpecial && !h_.special.empty()) {
      return leave(name, texts::arj_left_extended);
    }
    const uint8_t method = h_.at(kAtMethod);
    if (method > (file ? kMostMethod : 0)) return leave(name, texts::arj_left_method);

    entry_ = ArchivedEntry{};
    entry_.name = name;
    entry_.size = h_.u32_at(kAtSize);
    entry_.mode = host == kHostUnix ? mode & 07777u : 0664u;
    const uint32_t time = h_.u32_at(kAtTime);
    entry_.modified_ns =
        clock_.ns_of(static_cast<uint16_t>(time >> 16), static_cast<uint16_t>(time & 0xffff));
    if (file) return true;
    if (type == kTypeDirectory) {
      entry_.type = ArchivedType::directory;
      entry_.name += '/';
      return true;
    }
    if (type != kTypeUnixSpecial) return leave(name, texts::arj_left_type);
    // A second name of a file: its size is the first name's.
    entry_.link_target = hard_link_target(h_.special);
    if (entry_.link_target.empty()) return leave(name, texts::arj_left_type);
    if (!listed_as_stored(entry_.link_target)) return leave(name, texts::arj_left_name);
    entry_.type = ArchivedType::hard_link;
    entry_.size = 0;
    entry_.sized = false;
    return true;
  }

  uint64_t file_size_;
  Window window_;
  DosClock clock_;
  Header h_;
  ArchivedEntry entry_;
  ArjRead result_;
  const DataChoice* check_;
  /// Made for the first entry whose data is checked.
  std::unique_ptr<Unpacker> unpacker_;
};

ArjRead read_arj(const std::string& path, const DataChoice* check,
                 const std::function<void(const ArchivedEntry&)>& each) {
  const FileDescriptor file(path);
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    return ArjRead{ArjOutcome::damaged, {}, std::strerror(errno)};
  }
  ArjHeaders headers(file.get(), static_cast<uint64_t>(st.st_size), check);
  return headers.run(each);
}

}  // namespace

ArjRead read_arj_headers(const std::string& path,
                         const std::function<void(const ArchivedEntry&)>& each) {
  return read_arj(path, nullptr, each);
}

ArjRead read_arj_data(const std::string& path, const DataChoice& check,
                      const std::function<void(const ArchivedEntry&)>& each) {
  return read_arj(path, &check, each);
}

}  // namespace quelm
