// The ARJ header reader.  Each header begins with 0x60 0xEA and a 2-byte size of its basic
// header (0: the archive ends), then the basic header and its CRC-32, then extended headers
// (a 2-byte size, the bytes and their CRC-32, until a size of 0), then the entry's data.  The
// first header is the archive's main header.
//
// What it reads is what arj 3.10 on Linux was seen to write and how `arj v` shows it: files of
// a UNIX or (arj -2d) MS-DOS host, directories of a UNIX host (arj -a1), and second names of a
// file, stored as UNIX special entries whose extended header names the first name.  The rest
// (symbolic links, FIFOs, chapters, owners, comments that change the listing's lines, names
// with control characters or backslashes) it leaves to arj.

#include "host/arj_reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/archive_file.h"
#include "texts/archive.h"
#include "texts/arj.h"

namespace quelm {
namespace {

using archive_file::DosClock;
using archive_file::FileDescriptor;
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

class ArjHeaders {
 public:
  ArjHeaders(int fd, uint64_t file_size) : file_size_(file_size), window_(fd, file_size) {}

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
    if ((flags & kFlagVolume) != 0) return stop({}, texts::arj_multi_volume);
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
    if ((flags & kFlagGarbled) != 0) return stop(name, texts::arj_garbled);
    if ((flags & (kFlagVolume | kFlagContinuedOrProtected)) != 0) {
      return stop(name, texts::arj_multi_volume);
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
};

}  // namespace

ArjRead read_arj_headers(const std::string& path,
                         const std::function<void(const ArchivedEntry&)>& each) {
  const FileDescriptor file(path);
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    return ArjRead{ArjOutcome::damaged, {}, std::strerror(errno)};
  }
  ArjHeaders headers(file.get(), static_cast<uint64_t>(st.st_size));
  return headers.run(each);
}

}  // namespace quelm
