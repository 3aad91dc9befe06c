// The 7-Zip header reader.  An archive begins with a signature header of 32 bytes: the
// signature, the format's version, the CRC-32 of the next 20 bytes, and the offset (from the
// signature header's end), size and CRC-32 of the next header, which follows the packed
// streams.  The next header is the header itself (kHeader), or a record of where the header
// lies packed and with which coders (kEncodedHeader); such a header is unpacked with liblzma's
// raw decoder: LZMA or LZMA2, behind up to three branch-converter or delta filters.
//
// The header gives the files' properties as vectors one after the other: the folders (each a
// chain of coders) and their sizes, how many files each folder holds and their sizes, then
// which files have no stream, which of those are empty files, the names, the times and the
// attributes.  The first pass walks the whole header once, checks that its counts agree and
// notes where each vector begins; the second pass walks all the vectors side by side, a cursor
// on each, and makes one entry at a time.  A header in memory is read in place; a header in a
// file (the archive's own plain one, or a large one unpacked) through a buffer for each cursor.
//
// Entries come out as libarchive 3.6 gives them for a 7-Zip archive: the mode is the upper 16
// bits of the attributes (the Unix extension's; without it, 0); a file without a stream that
// is no empty file is a directory, its mode made one's, 0777 where it has none; any other file
// with no mode gets a file's 0666; the DOS read-only attribute takes the write bits away; the
// type is the mode's; the modified time counts from 1970, and an earlier one gives none.

#include "host/seven_zip_reader.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/archive_file.h"
#include "host/utf8.h"
#include "texts/seven_zip.h"
#include "texts/startup.h"

namespace quelm {
namespace {

using archive_file::FileDescriptor;
using archive_file::kBlockBytes;
using archive_file::Window;

constexpr size_t kSignatureBytes = 32;
constexpr std::array<unsigned char, 6> kSignature{'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};

// The header's record and property IDs.
constexpr uint64_t kEnd = 0x00;
constexpr uint64_t kHeader = 0x01;
constexpr uint64_t kArchiveProperties = 0x02;
constexpr uint64_t kAdditionalStreamsInfo = 0x03;
constexpr uint64_t kMainStreamsInfo = 0x04;
constexpr uint64_t kFilesInfo = 0x05;
constexpr uint64_t kPackInfo = 0x06;
constexpr uint64_t kUnpackInfo = 0x07;
constexpr uint64_t kSubStreamsInfo = 0x08;
constexpr uint64_t kSize = 0x09;
constexpr uint64_t kCrc = 0x0a;
constexpr uint64_t kFolder = 0x0b;
constexpr uint64_t kCodersUnpackSize = 0x0c;
constexpr uint64_t kNumUnpackStream = 0x0d;
constexpr uint64_t kEmptyStream = 0x0e;
constexpr uint64_t kEmptyFile = 0x0f;
constexpr uint64_t kAnti = 0x10;
constexpr uint64_t kName = 0x11;
constexpr uint64_t kMTime = 0x14;
constexpr uint64_t kWinAttributes = 0x15;
constexpr uint64_t kEncodedHeader = 0x17;

// Coder IDs, their bytes read as one big-endian number.
constexpr uint64_t kCoderCopy = 0x00;
constexpr uint64_t kCoderDelta = 0x03;
constexpr uint64_t kCoderArm64 = 0x0a;
constexpr uint64_t kCoderLzma2 = 0x21;
constexpr uint64_t kCoderLzma = 0x030101;
constexpr uint64_t kCoderX86 = 0x03030103;
constexpr uint64_t kCoderPowerPc = 0x03030205;
constexpr uint64_t kCoderIa64 = 0x03030401;
constexpr uint64_t kCoderArm = 0x03030501;
constexpr uint64_t kCoderArmThumb = 0x03030701;
constexpr uint64_t kCoderSparc = 0x03030805;
constexpr uint64_t kCoderAes = 0x06f10701;

/// The buffer of each cursor on a header in a file: a dozen of them read side by side.
constexpr size_t kCursorBytes = 8 * 1024;
/// The blocks in which a packed header is read and unpacked.
constexpr size_t kStreamBytes = 16 * 1024;
/// The streams of one folder at the most (7-Zip's own limit).
constexpr uint64_t kMostFolderStreams = 64;
/// The largest header unpacked: some twenty times what 7z writes for a million files.
constexpr uint64_t kMostHeaderBytes = uint64_t{1} << 30;
/// Packed headers inside packed headers, at the most.
constexpr int kMostHeaderLayers = 4;
/// The memory that unpacking a header may take: 7-Zip packs headers with a dictionary of 1 MB.
constexpr uint64_t kMostHeaderMemory = 64 * 1024 * 1024;

constexpr uint32_t kReadOnlyAttribute = 0x01;
/// 1970-01-01 in 100-nanosecond steps since 1601-01-01.
constexpr uint64_t kUnixEpoch = 116444736000000000;

uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t u64(const unsigned char* p) {
  return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32;
}
uint32_t crc_step(uint32_t crc, const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

/// The first reason a read fails, kept where it was found.
struct Trouble {
  bool failed = false;
  std::string why;
  void fail(std::string_view words) {
    if (failed) return;
    failed = true;
    why = words;
  }
};

/// A header's bytes: in memory, or a span of an open file.
struct Bytes {
  const unsigned char* memory = nullptr;
  int fd = -1;
  uint64_t start = 0;  ///< Of the span, in the file.
  uint64_t size = 0;
};

/// A place in a header and the bytes from there up to an end; reads past the end, or a read
/// after the first trouble, give zeros and leave the trouble as it is.
class Cursor {
 public:
  Cursor() = default;
  Cursor(const Bytes& bytes, Trouble& trouble, uint64_t at, uint64_t end)
      : bytes_(&bytes), trouble_(&trouble), at_(at), end_(std::min(end, bytes.size)) {
    if (at_ > end_) at_ = end_;
    if (bytes.memory == nullptr) {
      window_ = std::make_unique<Window>(bytes.fd, bytes.start + bytes.size, kCursorBytes);
    }
  }
  /// A cursor of its own on the same bytes.
  Cursor at(uint64_t offset, uint64_t end) const { return Cursor(*bytes_, *trouble_, offset, end); }

  uint64_t offset() const { return at_; }
  uint64_t end() const { return end_; }
  uint64_t left() const { return end_ - at_; }
  bool good() const { return trouble_ != nullptr && !trouble_->failed; }
  void fail(std::string_view why) { trouble_->fail(why); }

  const unsigned char* take(size_t n) {
    if (!good()) return nullptr;
    if (left() < n) {
      fail(texts::seven_zip_header_short);
      return nullptr;
    }
    const unsigned char* p =
        bytes_->memory != nullptr ? bytes_->memory + at_ : window_->get(bytes_->start + at_, n);
    if (p == nullptr) {
      fail(window_->error() != 0 ? std::strerror(window_->error())
                                 : texts::seven_zip_header_short.text);
      return nullptr;
    }
    at_ += n;
    return p;
  }
  uint8_t byte() {
    const unsigned char* p = take(1);
    return p != nullptr ? *p : 0;
  }
  /// A number as 7-Zip writes it: the first byte's top bits count the bytes that follow.
  uint64_t number() {
    const uint8_t first = byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        return value | static_cast<uint64_t>(first & (mask - 1)) << (8 * i);
      }
      value |= static_cast<uint64_t>(byte()) << (8 * i);
      mask = static_cast<uint8_t>(mask >> 1);
    }
    return value;
  }
  uint32_t word32() {
    const unsigned char* p = take(4);
    return p != nullptr ? u32(p) : 0;
  }
  uint64_t word64() {
    const unsigned char* p = take(8);
    return p != nullptr ? u64(p) : 0;
  }
  void skip(uint64_t n) {
    if (!good()) return;
    if (left() < n) {
      fail(texts::seven_zip_header_short);
      return;
    }
    at_ += n;
  }
  /// The next record's ID, which must be `id`.
  void expect(uint64_t id) {
    if (number() != id) fail(texts::seven_zip_bad_header);
  }

 private:
  const Bytes* bytes_ = nullptr;
  Trouble* trouble_ = nullptr;
  uint64_t at_ = 0;
  uint64_t end_ = 0;
  std::unique_ptr<Window> window_;
};

/// The bytes that `bits` bits take.
uint64_t bytes_of_bits(uint64_t bits) {
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

/// Reads a vector of `n` bits and counts those that are set.
uint64_t count_bits(Cursor& c, uint64_t n) {
  if (c.left() < bytes_of_bits(n)) {
    c.fail(texts::seven_zip_header_short);
    return 0;
  }
  uint64_t set = 0;
  for (uint64_t i = 0; i < n && c.good(); i += 8) {
    unsigned bits = c.byte();
    if (n - i < 8) bits &= 0xffu << (8 - (n - i));
    set += static_cast<uint64_t>(__builtin_popcount(bits & 0xffu));
  }
  return set;
}

/// A vector of bits, read one at a time, the first in a byte's top bit; or all of one value.
class Bits {
 public:
  explicit Bits(bool all = false) : all_(all) {}
  explicit Bits(Cursor cursor) : cursor_(std::move(cursor)), read_(true) {}
  bool next() {
    if (!read_) return all_;
    if (mask_ == 0) {
      byte_ = cursor_.byte();
      mask_ = 0x80;
    }
    const bool bit = (byte_ & mask_) != 0;
    mask_ = static_cast<uint8_t>(mask_ >> 1);
    return bit;
  }

 private:
  Cursor cursor_;
  bool read_ = false;
  bool all_ = false;
  uint8_t byte_ = 0;
  uint8_t mask_ = 0;
};

/// Where a property vector of defined values begins: its "all defined" byte.  Reads that byte
/// and the vector of which are defined, leaving `c` at the first value; the bits, and the count
/// of the defined values.
Bits defined_bits(Cursor& c, uint64_t n, uint64_t& defined) {
  if (c.byte() != 0) {
    defined = n;
    return Bits(true);
  }
  Bits bits(c.at(c.offset(), c.end()));
  defined = count_bits(c, n);
  return bits;
}

/// Skips a vector of `n` CRCs, each there where it is defined.
void skip_digests(Cursor& c, uint64_t n) {
  uint64_t defined = 0;
  defined_bits(c, n, defined);
  if (defined > c.left() / 4) return c.fail(texts::seven_zip_header_short);
  c.skip(defined * 4);
}

/// One coder of a folder.
struct Coder {
  uint64_t id = 0;
  uint64_t in_streams = 1;
  uint64_t out_streams = 1;
  std::vector<uint8_t> properties;
};

/// One folder: a chain of coders whose last output is the folder's data.
struct Folder {
  uint64_t out_streams = 0;
  uint64_t main_out = 0;  ///< The output no coder reads: the folder's data.
  uint64_t packed_streams = 0;
  /// The coders, where they are kept.
  std::vector<Coder> coders;
  /// The coders make a chain: each reads the output of the one after it, the last the packed
  /// stream.
  bool chain = false;
};

/// Reads a folder's record; with `keep`, its coders where they make a plain chain.
bool read_folder(Cursor& c, Folder& f, bool keep) {
  const uint64_t coders = c.number();
  if (coders == 0 || coders > kMostFolderStreams) {
    c.fail(texts::seven_zip_complex_folder);
    return false;
  }
  std::vector<Coder> kept;
  uint64_t in_total = 0;
  uint64_t out_total = 0;
  for (uint64_t i = 0; i < coders && c.good(); ++i) {
    Coder coder;
    const uint8_t flags = c.byte();
    const size_t id_size = flags & 0x0f;
    if ((flags & 0x80) != 0 || id_size > 8) {
      c.fail(texts::seven_zip_complex_folder);
      return false;
    }
    const unsigned char* id = c.take(id_size);
    for (size_t b = 0; id != nullptr && b < id_size; ++b) coder.id = coder.id << 8 | id[b];
    if ((flags & 0x10) != 0) {
      coder.in_streams = c.number();
      coder.out_streams = c.number();
    }
    if ((flags & 0x20) != 0) {
      const uint64_t size = c.number();
      if (size > c.left()) {
        c.fail(texts::seven_zip_header_short);
        return false;
      }
      const unsigned char* p = keep ? c.take(static_cast<size_t>(size)) : nullptr;
      if (keep && p != nullptr) coder.properties.assign(p, p + size);
      if (!keep) c.skip(size);
    }
    if (coder.in_streams > kMostFolderStreams || coder.out_streams > kMostFolderStreams) {
      c.fail(texts::seven_zip_complex_folder);
      return false;
    }
    in_total += coder.in_streams;
    out_total += coder.out_streams;
    if (keep) kept.push_back(std::move(coder));
  }
  if (!c.good()) return false;
  if (out_total == 0 || out_total > kMostFolderStreams || in_total > kMostFolderStreams ||
      in_total < out_total - 1) {
    c.fail(texts::seven_zip_complex_folder);
    return false;
  }
  std::array<bool, kMostFolderStreams> out_bound{};
  bool plain_chain = keep && in_total == coders && out_total == coders;
  for (uint64_t i = 0; i + 1 < out_total && c.good(); ++i) {
    const uint64_t in = c.number();
    const uint64_t out = c.number();
    if (in >= in_total || out >= out_total || out_bound[out]) {
      c.fail(texts::seven_zip_complex_folder);
      return false;
    }
    out_bound[out] = true;
    // In a plain chain the input of coder n is the output of coder n + 1.
    if (out != in + 1) plain_chain = false;
  }
  f.out_streams = out_total;
  f.packed_streams = in_total - (out_total - 1);
  if (f.packed_streams != 1) {
    for (uint64_t i = 0; i < f.packed_streams && c.good(); ++i) {
      if (c.number() >= in_total) c.fail(texts::seven_zip_complex_folder);
    }
    plain_chain = false;
  }
  f.main_out = 0;
  while (f.main_out < out_total && out_bound[f.main_out]) ++f.main_out;
  f.chain = plain_chain;
  f.coders = std::move(kept);
  return c.good();
}

/// A liblzma filter chain, its options freed at the end.
class Filters {
 public:
  Filters() { filters_[0].id = LZMA_VLI_UNKNOWN; }
  ~Filters() {
    for (lzma_filter& f : filters_) std::free(f.options);
  }
  Filters(const Filters&) = delete;
  Filters& operator=(const Filters&) = delete;

  /// Adds the coder, whose output is `size` bytes; false with `why` where liblzma does not
  /// decode it.
  bool add(const Coder& coder, uint64_t size, std::string_view& why) {
    lzma_vli id = LZMA_VLI_UNKNOWN;
    switch (coder.id) {
      case kCoderCopy:
        return true;
      case kCoderLzma:
        id = LZMA_FILTER_LZMA1;
        break;
      case kCoderLzma2:
        id = LZMA_FILTER_LZMA2;
        break;
      case kCoderDelta:
        id = LZMA_FILTER_DELTA;
        break;
      case kCoderX86:
        id = LZMA_FILTER_X86;
        break;
      case kCoderPowerPc:
        id = LZMA_FILTER_POWERPC;
        break;
      case kCoderIa64:
        id = LZMA_FILTER_IA64;
        break;
      case kCoderArm:
        id = LZMA_FILTER_ARM;
        break;
      case kCoderArmThumb:
        id = LZMA_FILTER_ARMTHUMB;
        break;
      case kCoderSparc:
        id = LZMA_FILTER_SPARC;
        break;
      case kCoderArm64:
        id = LZMA_FILTER_ARM64;
        break;
      default:
        why = texts::seven_zip_unknown_coder.text;
        return false;
    }
    why = texts::seven_zip_unknown_coder.text;
    if (count_ == LZMA_FILTERS_MAX) return false;
    lzma_filter& f = filters_[count_];
    f.id = id;
    f.options = nullptr;
    if (lzma_properties_decode(&f, nullptr, coder.properties.data(), coder.properties.size()) !=
        LZMA_OK) {
      f.id = LZMA_VLI_UNKNOWN;
      return false;
    }
    if (id == LZMA_FILTER_LZMA1 || id == LZMA_FILTER_LZMA2) {
      // No match reaches back past the output's start: a dictionary larger than the output
      // would only take memory.
      auto& options = *static_cast<lzma_options_lzma*>(f.options);
      options.dict_size =
          static_cast<uint32_t>(std::clamp<uint64_t>(size, LZMA_DICT_SIZE_MIN, options.dict_size));
    }
    ++count_;
    filters_[count_].id = LZMA_VLI_UNKNOWN;
    filters_[count_].options = nullptr;
    return true;
  }
  bool empty() const { return count_ == 0; }
  lzma_filter* get() { return filters_.data(); }

 private:
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_{};
  size_t count_ = 0;
};

/// liblzma's memory: its dictionary mapped apart and unmapped when it is freed.  From the heap,
/// the freed dictionary would stay with the process (the heap is given back only above a
/// limit that such a block raises) beside what the program allocates later.
struct LzmaMemory {
  /// Blocks from this size up are mapped.
  static constexpr size_t kMappedFrom = 64 * 1024;
  /// Before each block: its whole size, and whether it is mapped.
  struct Head {
    size_t size;
    bool mapped;
  };
  static constexpr size_t kHeadBytes = alignof(std::max_align_t) > sizeof(Head)
                                           ? alignof(std::max_align_t)
                                           : sizeof(Head);
  static void* alloc(void*, size_t count, size_t size) {
    if (size != 0 && count > (SIZE_MAX - kHeadBytes) / size) return nullptr;
    const size_t whole = count * size + kHeadBytes;
    const bool mapped = whole >= kMappedFrom;
    void* block =
        mapped ? ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
               : std::malloc(whole);
    if (block == MAP_FAILED || block == nullptr) return nullptr;
    *static_cast<Head*>(block) = Head{whole, mapped};
    return static_cast<unsigned char*>(block) + kHeadBytes;
  }
  static void free(void*, void* address) {
    if (address == nullptr) return;
    void* block = static_cast<unsigned char*>(address) - kHeadBytes;
    const Head head = *static_cast<Head*>(block);
    if (head.mapped) {
      ::munmap(block, head.size);
    } else {
      std::free(block);
    }
  }
};
const lzma_allocator kLzmaMemory{LzmaMemory::alloc, LzmaMemory::free, nullptr};

/// Where an unpacked header goes: memory, or an unlinked temporary file.
class Sink {
 public:
  Sink() = default;
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  Sink(Sink&& other) noexcept { *this = std::move(other); }
  Sink& operator=(Sink&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      memory_ = std::move(other.memory_);
      buffer_ = std::move(other.buffer_);
      fd_ = std::exchange(other.fd_, -1);
      size_ = other.size_;
    }
    return *this;
  }

  /// Ready for `size` bytes; false with errno set where no temporary file can be made.
  bool open(uint64_t size, uint64_t most_in_memory) {
    size_ = 0;
    if (size <= most_in_memory) {
      memory_.reserve(static_cast<size_t>(size));
      return true;
    }
    const char* dir = std::getenv(texts::check_temp_dir_variable.text.data());
    std::string place(dir != nullptr && *dir != '\0' ? std::string_view(dir)
                                                     : texts::check_default_temp_dir.text);
    fd_ = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      place += '/';
      place += texts::seven_zip_spill_template.text;
      fd_ = ::mkostemp(place.data(), O_CLOEXEC);
      if (fd_ < 0) return false;
      ::unlink(place.c_str());
    }
    buffer_.reserve(kStreamBytes);
    return true;
  }
  /// False with errno set where the file cannot be written.
  bool write(const unsigned char* p, size_t n) {
    size_ += n;
    if (fd_ < 0) {
      memory_.insert(memory_.end(), p, p + n);
      return true;
    }
    buffer_.insert(buffer_.end(), p, p + n);
    return buffer_.size() < kStreamBytes || flush();
  }
  bool flush() {
    for (size_t done = 0; done < buffer_.size();) {
      const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<size_t>(wrote);
    }
    buffer_.clear();
    return true;
  }
  Bytes bytes() const {
    Bytes b;
    b.size = size_;
    if (fd_ >= 0) {
      b.fd = fd_;
    } else {
      b.memory = memory_.data();
    }
    return b;
  }

 private:
  std::vector<unsigned char> memory_;
  std::vector<unsigned char> buffer_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

/// A span of the header: a property's bytes.
struct Span {
  bool given = false;
  uint64_t at = 0;
  uint64_t end = 0;
};

/// A property of a value for some of the files: which have one, and the values.
struct Defined {
  bool given = false;
  bool all = false;
  uint64_t bits_at = 0;
  uint64_t values_at = 0;
  uint64_t end = 0;
};

/// The sizes of the files' streams, folder by folder.
class Streams {
 public:
  Streams(Cursor folders, Cursor unpack_sizes, std::optional<Cursor> counts, Cursor sizes,
          uint64_t folder_count)
      : folders_(std::move(folders)),
        unpack_sizes_(std::move(unpack_sizes)),
        counts_(std::move(counts)),
        sizes_(std::move(sizes)),
        folders_left_(folder_count) {}

  /// The next stream's size.
  uint64_t next() {
    while (in_folder_ == 0 && folders_.good()) {
      if (folders_left_ == 0) {
        folders_.fail(texts::seven_zip_counts_differ);
        return 0;
      }
      --folders_left_;
      ++folder_;
      Folder f;
      if (!read_folder(folders_, f, false)) return 0;
      for (uint64_t out = 0; out < f.out_streams; ++out) {
        const uint64_t size = unpack_sizes_.number();
        if (out == f.main_out) left_ = size;
      }
      in_folder_ = counts_ ? counts_->number() : 1;
    }
    if (!folders_.good()) return 0;
    if (--in_folder_ == 0) return left_;
    const uint64_t size = sizes_.number();
    if (size > left_) {
      sizes_.fail(texts::seven_zip_sizes_differ);
      return 0;
    }
    left_ -= size;
    return size;
  }
  /// The folder of the stream `next` gave last.
  int64_t folder() const { return folder_; }

 private:
  Cursor folders_;
  Cursor unpack_sizes_;
  std::optional<Cursor> counts_;
  Cursor sizes_;
  uint64_t folders_left_;
  uint64_t in_folder_ = 0;
  uint64_t left_ = 0;
  int64_t folder_ = -1;
};

/// Reads a name, UTF-16LE ended by a 0, into UTF-8; false where it is no valid UTF-16.
bool read_name(Cursor& c, std::string& name) {
  name.clear();
  const auto unit = [&] {
    const unsigned char* p = c.take(2);
    return p != nullptr ? static_cast<uint32_t>(p[0] | p[1] << 8) : 0u;
  };
  for (uint32_t u = unit(); u != 0; u = unit()) {
    if (u >= 0xdc00 && u < 0xe000) return false;
    if (u >= 0xd800 && u < 0xdc00) {
      const uint32_t low = unit();
      if (low < 0xdc00 || low >= 0xe000) return false;
      u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(name, u);
  }
  return c.good();
}

/// The entry's type and mode from its mode bits as stored, as libarchive settles them.
void settle_mode(ArchivedEntry& e, uint32_t mode, bool directory, uint32_t attributes) {
  e.mode_recorded = mode != 0;
  if (directory) {
    mode = mode == 0 ? (S_IFDIR | 0777) : ((mode & ~static_cast<uint32_t>(S_IFMT)) | S_IFDIR);
  } else if (mode == 0) {
    mode = S_IFREG | 0666;
  }
  if ((attributes & kReadOnlyAttribute) != 0) mode &= ~0222u;
  e.mode = mode & 07777;
  switch (mode & S_IFMT) {
    case S_IFREG:
      e.type = ArchivedType::file;
      break;
    case S_IFDIR:
      e.type = ArchivedType::directory;
      if (e.name.empty() || e.name.back() != '/') e.name += '/';
      break;
    case S_IFLNK:
      e.type = ArchivedType::symlink;
      break;
    default:
      e.type = ArchivedType::other;
  }
}

class SevenZipHeaders {
 public:
  SevenZipHeaders(int fd, uint64_t file_size, uint64_t most_in_memory)
      : fd_(fd), file_size_(file_size), most_in_memory_(most_in_memory) {}

  SevenZipRead run(const std::function<void(const ArchivedEntry&)>& each) {
    if (!find_header() || !survey()) return stop({});
    if (links_) return SevenZipRead{SevenZipOutcome::holds_links, {}, {}};
    return hand_entries(each);
  }

 private:
  SevenZipRead stop(std::string entry) {
    return SevenZipRead{SevenZipOutcome::damaged, std::move(entry),
                        trouble_.failed ? trouble_.why : std::string(texts::seven_zip_bad_header)};
  }
  bool fail(std::string_view why) {
    trouble_.fail(why);
    return false;
  }
  /// Where the file ends too soon, or could not be read (then with the read's own words).
  bool cut_off(const Window& window) {
    return fail(window.error() != 0 ? std::strerror(window.error())
                                    : texts::seven_zip_cut_off.text);
  }
  /// Whether `size` bytes at `at`, counted from the signature header's end, lie in the file.
  bool in_file(uint64_t at, uint64_t size) const {
    const uint64_t room = file_size_ - kSignatureBytes;
    return at <= room && size <= room - at;
  }

  /// Reads the signature header and the next header, unpacking the header where it is packed;
  /// header_ holds the header then, from its kHeader on.
  bool find_header() {
    Window window(fd_, file_size_, kSignatureBytes);
    const unsigned char* p = window.get(0, kSignatureBytes);
    if (p == nullptr) {
      if (window.error() == 0 && file_size_ >= kSignature.size() &&
          !std::equal(kSignature.begin(), kSignature.end(), window.get(0, kSignature.size()))) {
        return fail(texts::seven_zip_no_signature);
      }
      return cut_off(window);
    }
    if (!std::equal(kSignature.begin(), kSignature.end(), p)) {
      return fail(texts::seven_zip_no_signature);
    }
    if (p[6] != 0) return fail(texts::seven_zip_version);
    if (crc_step(0, p + 12, 20) != u32(p + 8)) return fail(texts::seven_zip_bad_start_crc);
    const uint64_t offset = u64(p + 12);
    const uint64_t size = u64(p + 20);
    const uint32_t crc = u32(p + 28);
    header_ = Bytes{nullptr, fd_, kSignatureBytes + offset, size};
    if (size == 0) {
      // An archive of no files.
      empty_ = true;
      return true;
    }
    if (!in_file(offset, size)) return fail(texts::seven_zip_cut_off);
    if (!crc_holds(header_.start, size, crc)) return false;
    for (int layer = 0; layer <= kMostHeaderLayers; ++layer) {
      Cursor c(header_, trouble_, 0, header_.size);
      const uint64_t id = c.number();
      if (id == kHeader) {
        header_start_ = c.offset();
        return c.good();
      }
      if (id != kEncodedHeader || layer == kMostHeaderLayers)
        return fail(texts::seven_zip_bad_header);
      Sink unpacked;
      if (!unpack_header(c, unpacked)) return false;
      sink_ = std::move(unpacked);
      header_ = sink_.bytes();
    }
    return fail(texts::seven_zip_bad_header);
  }

  /// Whether the `size` bytes at `at` in the file have the CRC `crc`.
  bool crc_holds(uint64_t at, uint64_t size, uint32_t crc) {
    Window window(fd_, file_size_);
    uint32_t running = 0;
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size - done));
      const unsigned char* block = window.get(at + done, n);
      if (block == nullptr) return cut_off(window);
      running = crc_step(running, block, n);
      done += n;
    }
    return running == crc || fail(texts::seven_zip_bad_header_crc);
  }

  /// Unpacks the header that the record at `c` (after its kEncodedHeader) describes.
  bool unpack_header(Cursor& c, Sink& sink) {
    c.expect(kPackInfo);
    const uint64_t pack_at = c.number();
    if (c.number() != 1) return fail(texts::seven_zip_complex_folder);
    c.expect(kSize);
    const uint64_t pack_size = c.number();
    uint64_t id = c.number();
    if (id == kCrc) {
      skip_digests(c, 1);
      id = c.number();
    }
    if (id != kEnd) return fail(texts::seven_zip_bad_header);
    c.expect(kUnpackInfo);
    c.expect(kFolder);
    if (c.number() != 1) return fail(texts::seven_zip_complex_folder);
    if (c.byte() != 0) return fail(texts::seven_zip_external);
    Folder folder;
    if (!read_folder(c, folder, true)) return false;
    c.expect(kCodersUnpackSize);
    // Of a chain, output n is coder n's.
    std::vector<uint64_t> out_sizes;
    for (uint64_t out = 0; out < folder.out_streams; ++out) out_sizes.push_back(c.number());
    const uint64_t size = c.good() ? out_sizes[folder.main_out] : 0;
    std::optional<uint32_t> crc;
    id = c.number();
    if (id == kCrc) {
      uint64_t defined = 0;
      Bits bits = defined_bits(c, 1, defined);
      if (bits.next()) crc = c.word32();
      id = c.number();
    }
    if (id != kEnd) return fail(texts::seven_zip_bad_header);
    c.expect(kEnd);
    if (!c.good()) return false;
    const auto encrypted = [](const Coder& coder) { return coder.id == kCoderAes; };
    if (std::any_of(folder.coders.begin(), folder.coders.end(), encrypted)) {
      return fail(texts::seven_zip_encrypted_header);
    }
    if (!folder.chain) return fail(texts::seven_zip_complex_folder);
    Filters filters;
    std::string_view why;
    for (size_t i = 0; i < folder.coders.size(); ++i) {
      if (!filters.add(folder.coders[i], out_sizes[i], why)) return fail(why);
    }
    if (!filters.empty() && lzma_raw_decoder_memusage(filters.get()) > kMostHeaderMemory) {
      return fail(texts::seven_zip_header_memory);
    }
    if (!in_file(pack_at, pack_size)) return fail(texts::seven_zip_cut_off);
    if (size > kMostHeaderBytes) return fail(texts::seven_zip_header_too_large);
    if (!sink.open(size, most_in_memory_)) return fail(std::strerror(errno));
    uint32_t running = 0;
    const auto out = [&](const unsigned char* p, size_t n) {
      running = crc_step(running, p, n);
      if (sink.write(p, n)) return true;
      return fail(std::strerror(errno));
    };
    if (!decode(filters, kSignatureBytes + pack_at, pack_size, size, out)) return false;
    if (!sink.flush()) return fail(std::strerror(errno));
    if (crc && running != *crc) return fail(texts::seven_zip_bad_unpacked_crc);
    return true;
  }

  /// Unpacks `size` bytes from the `packed` bytes at `at` in the file through the filters (none:
  /// a copy), handing them to `out`.
  template <class Out>
  bool decode(Filters& filters, uint64_t at, uint64_t packed, uint64_t size, const Out& out) {
    Window window(fd_, file_size_, kStreamBytes);
    if (filters.empty()) {
      if (packed < size) return fail(texts::seven_zip_bad_packed_header);
      for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBytes, size - done));
        const unsigned char* p = window.get(at + done, n);
        if (p == nullptr) return cut_off(window);
        if (!out(p, n)) return false;
        done += n;
      }
      return true;
    }
    lzma_stream z = LZMA_STREAM_INIT;
    z.allocator = &kLzmaMemory;
    if (lzma_raw_decoder(&z, filters.get()) != LZMA_OK) {
      lzma_end(&z);
      return fail(texts::seven_zip_unknown_coder);
    }
    std::vector<unsigned char> buffer(kStreamBytes);
    uint64_t made = 0;
    uint64_t left = packed;
    bool ok = true;
    while (ok && made < size) {
      if (z.avail_in == 0 && left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBytes, left));
        const unsigned char* p = window.get(at, n);
        if (p == nullptr) {
          ok = cut_off(window);
          break;
        }
        z.next_in = p;
        z.avail_in = n;
        at += n;
        left -= n;
      }
      const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - made));
      z.next_out = buffer.data();
      z.avail_out = room;
      const lzma_ret status = lzma_code(&z, LZMA_RUN);
      const size_t produced = room - z.avail_out;
      made += produced;
      if (produced > 0 && !out(buffer.data(), produced)) ok = false;
      if (!ok || status == LZMA_STREAM_END) break;
      if (status == LZMA_MEM_ERROR) {
        ok = fail(std::strerror(ENOMEM));
      } else if ((status != LZMA_OK && status != LZMA_BUF_ERROR) ||
                 (produced == 0 && z.avail_in == 0 && left == 0)) {
        ok = fail(texts::seven_zip_bad_packed_header);
      }
    }
    lzma_end(&z);
    if (ok && made != size) return fail(texts::seven_zip_bad_packed_header);
    return ok;
  }

  /// The first pass: walks the header from after its kHeader, checks that its counts agree,
  /// notes where each vector begins and whether any file is a symbolic link.
  bool survey() {
    if (empty_) return true;
    Cursor c(header_, trouble_, header_start_, header_.size);
    uint64_t id = c.number();
    if (id == kArchiveProperties) {
      while (c.good() && c.number() != kEnd) c.skip(c.number());
      id = c.number();
    }
    if (id == kAdditionalStreamsInfo) return fail(texts::seven_zip_additional_streams);
    if (id == kMainStreamsInfo) {
      if (!main_streams(c)) return false;
      id = c.number();
    }
    if (id == kFilesInfo) {
      if (!files_info(c)) return false;
      id = c.number();
    }
    if (!c.good()) return false;
    if (id != kEnd) return fail(texts::seven_zip_bad_header);
    if (files_ - empty_streams_ != substreams_) return fail(texts::seven_zip_counts_differ);
    return true;
  }

  bool main_streams(Cursor& c) {
    uint64_t id = c.number();
    uint64_t pack_streams = 0;
    if (id == kPackInfo) {
      const uint64_t pack_at = c.number();
      pack_streams = c.number();
      id = c.number();
      uint64_t packed = 0;
      if (id == kSize) {
        for (uint64_t i = 0; i < pack_streams && c.good(); ++i) {
          const uint64_t size = c.number();
          if (size > file_size_ || packed + size > file_size_)
            return fail(texts::seven_zip_cut_off);
          packed += size;
        }
        id = c.number();
      } else if (pack_streams > 0) {
        return fail(texts::seven_zip_bad_header);
      }
      if (id == kCrc) {
        skip_digests(c, pack_streams);
        id = c.number();
      }
      if (id != kEnd) return fail(texts::seven_zip_bad_header);
      if (c.good() && !in_file(pack_at, packed)) return fail(texts::seven_zip_cut_off);
      id = c.number();
    }
    uint64_t folder_packed = 0;
    if (id == kUnpackInfo) {
      c.expect(kFolder);
      folders_ = c.number();
      if (c.byte() != 0) return fail(texts::seven_zip_external);
      if (folders_ > c.left()) return fail(texts::seven_zip_counts_differ);
      folders_at_ = c.offset();
      uint64_t outs = 0;
      for (uint64_t i = 0; i < folders_ && c.good(); ++i) {
        Folder f;
        if (!read_folder(c, f, false)) return false;
        outs += f.out_streams;
        folder_packed += f.packed_streams;
      }
      c.expect(kCodersUnpackSize);
      unpack_sizes_at_ = c.offset();
      for (uint64_t i = 0; i < outs && c.good(); ++i) c.number();
      id = c.number();
      if (id == kCrc) {
        folder_crcs_ = Span{true, c.offset(), c.end()};
        skip_digests(c, folders_);
        id = c.number();
      }
      if (id != kEnd) return fail(texts::seven_zip_bad_header);
      id = c.number();
    }
    if (c.good() && folder_packed != pack_streams) return fail(texts::seven_zip_counts_differ);
    substreams_ = folders_;
    if (id == kSubStreamsInfo) {
      if (!substreams(c)) return false;
      id = c.number();
    }
    if (id != kEnd) return fail(texts::seven_zip_bad_header);
    return c.good();
  }

  bool substreams(Cursor& c) {
    // Which folders have a CRC of their own: a folder of one stream needs none besides.
    Cursor crcs = c.at(folder_crcs_.at, folder_crcs_.end);
    uint64_t with_crc = 0;
    Bits crc_defined = folder_crcs_.given ? defined_bits(crcs, folders_, with_crc) : Bits(false);
    uint64_t id = c.number();
    uint64_t listed = 0;
    uint64_t digests = 0;
    if (id == kNumUnpackStream) {
      counts_ = Span{true, c.offset(), c.end()};
      substreams_ = 0;
      for (uint64_t i = 0; i < folders_ && c.good(); ++i) {
        const uint64_t n = c.number();
        if (n > header_.size) return fail(texts::seven_zip_counts_differ);
        substreams_ += n;
        listed += n > 0 ? n - 1 : 0;
        const bool has_crc = crc_defined.next();
        digests += n == 1 && has_crc ? 0 : n;
      }
      id = c.number();
    } else {
      digests = folders_ - with_crc;
    }
    if (id == kSize) {
      sizes_at_ = c.offset();
      for (uint64_t i = 0; i < listed && c.good(); ++i) c.number();
      id = c.number();
    } else if (listed > 0) {
      return fail(texts::seven_zip_bad_header);
    }
    if (id == kCrc) {
      skip_digests(c, digests);
      id = c.number();
    }
    if (id != kEnd) return fail(texts::seven_zip_bad_header);
    return c.good();
  }

  bool files_info(Cursor& c) {
    files_ = c.number();
    if (files_ > c.left()) return fail(texts::seven_zip_counts_differ);
    for (uint64_t type = c.number(); type != kEnd && c.good(); type = c.number()) {
      const uint64_t size = c.number();
      if (size > c.left()) return fail(texts::seven_zip_header_short);
      const uint64_t at = c.offset();
      const uint64_t end = at + size;
      Cursor p = c.at(at, end);
      switch (type) {
        case kEmptyStream:
          empty_stream_ = Span{true, at, end};
          empty_streams_ = count_bits(p, files_);
          break;
        case kEmptyFile:
          empty_file_ = Span{true, at, end};
          break;
        case kAnti:
          anti_ = Span{true, at, end};
          break;
        case kName:
          if (p.byte() != 0) return fail(texts::seven_zip_external);
          names_ = Span{true, at + 1, end};
          break;
        case kMTime:
          if (!defined_vector(p, mtime_, 8)) return false;
          break;
        case kWinAttributes: {
          if (!defined_vector(p, attributes_, 4)) return false;
          // A symbolic link's target is its data, which this reader does not unpack.
          while (p.left() >= 4 && p.good() && !links_) {
            links_ = ((p.word32() >> 16) & S_IFMT) == S_IFLNK;
          }
          break;
        }
        default:
          break;
      }
      c.skip(size);
    }
    if (!c.good()) return false;
    if (files_ > 0 && !names_.given) return fail(texts::seven_zip_no_names);
    if (files_ > 0 && (names_.end - names_.at) / 2 < files_) {
      return fail(texts::seven_zip_counts_differ);
    }
    return true;
  }

  /// Notes a property of values of `width` bytes for some of the files, `p` at its start, and
  /// leaves `p` at its first value.
  bool defined_vector(Cursor& p, Defined& d, uint64_t width) {
    d.given = true;
    d.bits_at = p.offset() + 1;
    uint64_t defined = 0;
    d.all = p.byte() != 0;
    if (d.all) {
      defined = files_;
    } else {
      defined = count_bits(p, files_);
    }
    if (p.byte() != 0) return fail(texts::seven_zip_external);
    d.values_at = p.offset();
    d.end = p.end();
    if (defined > p.left() / width) return fail(texts::seven_zip_header_short);
    return p.good();
  }

  /// The bits of a property that some files have, all clear where it is not given.
  Bits bits_of(const Span& span, const Cursor& c) const {
    return span.given ? Bits(c.at(span.at, span.end)) : Bits(false);
  }
  Bits defined_of(const Defined& d, const Cursor& c) const {
    if (!d.given) return Bits(false);
    if (d.all) return Bits(true);
    return Bits(c.at(d.bits_at, d.values_at));
  }

  /// The second pass: every vector side by side, an entry at a time.
  SevenZipRead hand_entries(const std::function<void(const ArchivedEntry&)>& each) {
    const Cursor c(header_, trouble_, 0, header_.size);
    Cursor names = c.at(names_.at, names_.end);
    Bits empty_stream = bits_of(empty_stream_, c);
    Bits empty_file = bits_of(empty_file_, c);
    Bits anti = bits_of(anti_, c);
    Bits mtime_defined = defined_of(mtime_, c);
    Cursor mtimes = c.at(mtime_.values_at, mtime_.end);
    Bits attributes_defined = defined_of(attributes_, c);
    Cursor attributes = c.at(attributes_.values_at, attributes_.end);
    std::optional<Cursor> counts;
    if (counts_.given) counts = c.at(counts_.at, counts_.end);
    Streams streams(c.at(folders_at_, header_.size), c.at(unpack_sizes_at_, header_.size),
                    std::move(counts), c.at(sizes_at_, header_.size), folders_);
    ArchivedEntry e;
    for (uint64_t i = 0; i < files_; ++i) {
      e = ArchivedEntry{};
      if (!read_name(names, e.name)) {
        if (trouble_.failed) return stop({});
        return SevenZipRead{SevenZipOutcome::damaged, {}, std::string(texts::seven_zip_bad_name)};
      }
      const bool no_stream = empty_stream.next();
      const bool is_empty_file = no_stream && empty_file.next();
      const bool is_anti = no_stream && anti.next();
      e.size = no_stream ? 0 : static_cast<int64_t>(streams.next());
      if (!no_stream) e.block = streams.folder();
      if (mtime_defined.next()) {
        const uint64_t time = mtimes.word64();
        if (time >= kUnixEpoch) e.modified_ns = static_cast<int64_t>((time - kUnixEpoch) * 100);
      }
      const uint32_t attribute_bits = attributes_defined.next() ? attributes.word32() : 0;
      if (trouble_.failed) return stop(e.name);
      if (e.size < 0)
        return SevenZipRead{SevenZipOutcome::damaged, e.name,
                            std::string(texts::seven_zip_sizes_differ)};
      if (is_anti) {
        return SevenZipRead{SevenZipOutcome::damaged, e.name, std::string(texts::seven_zip_anti)};
      }
      settle_mode(e, attribute_bits >> 16, no_stream && !is_empty_file, attribute_bits);
      each(e);
    }
    if (files_ > 0 && names.left() != 0) {
      return SevenZipRead{
          SevenZipOutcome::damaged, {}, std::string(texts::seven_zip_counts_differ)};
    }
    return SevenZipRead{SevenZipOutcome::read, {}, {}};
  }

  int fd_;
  uint64_t file_size_;
  uint64_t most_in_memory_;
  Trouble trouble_;
  Sink sink_;
  Bytes header_;
  bool empty_ = false;
  uint64_t header_start_ = 0;
  bool links_ = false;

  uint64_t folders_ = 0;
  uint64_t folders_at_ = 0;
  uint64_t unpack_sizes_at_ = 0;
  Span folder_crcs_;
  Span counts_;
  uint64_t sizes_at_ = 0;
  uint64_t substreams_ = 0;

  uint64_t files_ = 0;
  uint64_t empty_streams_ = 0;
  Span empty_stream_;
  Span empty_file_;
  Span anti_;
  Span names_;
  Defined mtime_;
  Defined attributes_;
};

}  // namespace

SevenZipRead read_seven_zip_headers(const std::string& path,
                                    const std::function<void(const ArchivedEntry&)>& each,
                                    uint64_t most_in_memory) {
  const FileDescriptor file(path);
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    return SevenZipRead{SevenZipOutcome::damaged, {}, std::strerror(errno)};
  }
  const auto headers = std::make_unique<SevenZipHeaders>(
      file.get(), static_cast<uint64_t>(st.st_size), most_in_memory);
  return headers->run(each);
}

}  // namespace quelm
