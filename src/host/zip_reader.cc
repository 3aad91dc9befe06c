// The ZIP archive reader.  It reads the central directory front to back through a small buffer
// and never holds more than one entry, so its memory stays the same whatever the entry count.
// A headers pass reads the central directory alone (and a symbolic link's data, which is its
// target); a data pass also reads each chosen entry's local header, checks it against the
// central record, and inflates the data to check its CRC-32 and size.
//
// Entries come out as libarchive gives them for a ZIP archive, which the proofs were built on:
// a backslash in a name is taken for '/'; a name ending in '/' makes a directory; the Unix mode
// in the external attributes counts only where the archive was made on Unix, and elsewhere
// files get 0664 and directories (by name or by the DOS directory attribute) 0775, less the
// write bits where the DOS read-only attribute is set; a Unix mode other than a directory's or
// a symbolic link's makes a file; a symbolic link's size is 0.  The extended timestamp's time
// is taken as an unsigned number of seconds.
// An entry records its owner where its central record holds Info-ZIP's Unix owner field
// ("ux", as zip writes it unless told -X) or an old Unix field ("UX") long enough to hold
// the owner; an owner kept in the local header alone goes unseen, and its entry counts as one
// without.

#include <bzlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive_file.h"
#include "host/posix_host.h"
#include "texts/services.h"
#include "texts/zip.h"

namespace quelm {
namespace {

using archive_file::DosClock;
using archive_file::FileDescriptor;
using archive_file::kBlockBytes;
using archive_file::Window;

/// The longest symbolic link target taken from an entry's data.
constexpr size_t kLongestTarget = 64 * 1024;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kLocalBytes = 30;
constexpr size_t kCentralBytes = 46;
constexpr size_t kEndBytes = 22;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kZip64LocatorBytes = 20;
constexpr uint32_t kUnsized32 = 0xffffffff;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodBzip2 = 12;
constexpr int kMadeOnDos = 0;
constexpr int kMadeOnUnix = 3;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;

uint16_t u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const unsigned char* p) {
  return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16;
}
uint64_t u64(const unsigned char* p) {
  return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32;
}
/// A little-endian number of `size` bytes (up to 8).
uint64_t number(const unsigned char* p, size_t size) {
  uint64_t out = 0;
  for (size_t i = std::min<size_t>(size, 8); i > 0; --i) out = out << 8 | p[i - 1];
  return out;
}

/// One central directory record, and the entry it makes.
struct Central {
  int made_on = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t packed_size = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint32_t disk = 0;
  uint32_t external = 0;
  std::string stored_name;  ///< the name's bytes as the record holds them
  bool timed = false;       ///< an extra field gave the modified time
  ArchivedEntry entry;
};

/// The CRC-32 that an Info-ZIP Unicode path field gives for the name it stands for.
uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

/// Takes what the central record's extra fields say; false where its ZIP64 field lacks a size
/// or offset that the record leaves to it.
bool take_extra(const unsigned char* p, size_t size, Central& c) {
  bool sizes_given = c.size != kUnsized32 && c.packed_size != kUnsized32 && c.offset != kUnsized32;
  for (size_t at = 0; at + 4 <= size;) {
    const uint16_t id = u16(p + at);
    const size_t length = std::min<size_t>(u16(p + at + 2), size - at - 4);
    const unsigned char* f = p + at + 4;
    at += 4 + length;
    if (id == 0x0001) {
      // The ZIP64 sizes and offset, each there only where the record's own field is full.
      size_t next = 0;
      const auto take = [&](uint64_t& field) {
        if (field != kUnsized32) return;
        if (next + 8 > length) return;
        field = u64(f + next);
        next += 8;
      };
      take(c.size);
      take(c.packed_size);
      take(c.offset);
      sizes_given = c.size != kUnsized32 && c.packed_size != kUnsized32 && c.offset != kUnsized32;
    } else if (id == 0x5455 && length >= 5 && (f[0] & 1) != 0) {
      c.entry.modified_ns = static_cast<int64_t>(u32(f + 1)) * 1'000'000'000;
      c.timed = true;
    } else if (id == 0x5855 && length >= 8) {
      c.entry.modified_ns = static_cast<int64_t>(u32(f + 4)) * 1'000'000'000;
      c.timed = true;
      if (length >= 12) {
        c.entry.uid = u16(f + 8);
        c.entry.gid = u16(f + 10);
        c.entry.owner_recorded = true;
      }
    } else if (id == 0x7875 && length >= 2 && f[0] == 1) {
      const size_t uid_size = f[1];
      if (2 + uid_size + 1 > length) continue;
      const size_t gid_size = f[2 + uid_size];
      if (3 + uid_size + gid_size > length) continue;
      c.entry.uid = static_cast<int64_t>(number(f + 2, uid_size));
      c.entry.gid = static_cast<int64_t>(number(f + 3 + uid_size, gid_size));
      c.entry.owner_recorded = true;
    } else if (id == 0x7075 && length >= 5 && f[0] == 1 && (c.flags & kFlagUtf8) == 0 &&
               u32(f + 1) == crc_of(c.stored_name)) {
      // The Info-ZIP Unicode path: the name in UTF-8, for a record whose own name is not.
      c.entry.name.assign(reinterpret_cast<const char*>(f + 5), length - 5);
    }
  }
  return sizes_given;
}

/// The entry's type, mode and name as the record's system and attributes give them.
void settle_entry(Central& c, DosClock& clock) {
  ArchivedEntry& e = c.entry;
  std::replace(e.name.begin(), e.name.end(), '\\', '/');
  const uint32_t unix_mode = c.external >> 16;
  if (c.made_on == kMadeOnUnix && unix_mode != 0) {
    e.mode = unix_mode & 07777;
    switch (unix_mode & S_IFMT) {
      case S_IFDIR:
        e.type = ArchivedType::directory;
        break;
      case S_IFLNK:
        e.type = ArchivedType::symlink;
        break;
      default:
        e.type = ArchivedType::file;
    }
  } else if (c.made_on == kMadeOnDos && (c.external & kDosDirectory) != 0) {
    e.type = ArchivedType::directory;
    e.mode = 0775;
  } else {
    e.type = ArchivedType::file;
    e.mode = 0664;
  }
  if (c.made_on == kMadeOnDos && (c.external & kDosReadOnly) != 0) e.mode &= ~0222u;
  if (!e.name.empty() && e.name.back() == '/' && e.type != ArchivedType::directory) {
    e.type = ArchivedType::directory;
    if (c.made_on == kMadeOnUnix && unix_mode != 0) {
      e.mode |= 0111;
    } else {
      e.mode = 0775;
    }
  }
  if (e.type == ArchivedType::directory && (e.name.empty() || e.name.back() != '/')) e.name += '/';
  e.size = e.type == ArchivedType::symlink ? 0 : static_cast<int64_t>(c.size);
  e.sized = true;
  if (!c.timed) e.modified_ns = clock.ns_of(c.dos_date, c.dos_time);
}

/// The inflation of one entry's data, its bytes handed on block by block.
class Inflater {
 public:
  Inflater() { ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
    if (bz_ready_) BZ2_bzDecompressEnd(&bz_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Starts an entry packed with `method` (deflated or bzip2).
  bool start(uint16_t method) {
    method_ = method;
    ended_ = false;
    if (method == kMethodDeflated) return ready_ && inflateReset(&z_) == Z_OK;
    if (bz_ready_) BZ2_bzDecompressEnd(&bz_);
    bz_ = bz_stream{};
    bz_ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
    return bz_ready_;
  }

  /// Inflates `in`, handing what comes out to `out`; false with `why` set where the data is
  /// damaged or goes on after its end, or where `out` says stop.
  template <class Out>
  bool feed(const unsigned char* in, size_t size, const Out& out, std::string_view& why) {
    while (size > 0) {
      if (ended_) {
        why = texts::zip_data_too_long.text;
        return false;
      }
      size_t used = 0;
      size_t made = 0;
      if (method_ == kMethodDeflated) {
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = static_cast<uInt>(size);
        z_.next_out = out_;
        z_.avail_out = sizeof out_;
        const int status = inflate(&z_, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          why = z_.msg != nullptr ? std::string_view(z_.msg) : texts::zip_bad_compressed_data.text;
          return false;
        }
        ended_ = status == Z_STREAM_END;
        used = size - z_.avail_in;
        made = sizeof out_ - z_.avail_out;
      } else {
        bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        bz_.avail_in = static_cast<unsigned>(size);
        bz_.next_out = reinterpret_cast<char*>(out_);
        bz_.avail_out = sizeof out_;
        const int status = BZ2_bzDecompress(&bz_);
        if (status != BZ_OK && status != BZ_STREAM_END) {
          why = texts::zip_bad_compressed_data.text;
          return false;
        }
        ended_ = status == BZ_STREAM_END;
        used = size - bz_.avail_in;
        made = sizeof out_ - bz_.avail_out;
      }
      if (made > 0 && !out(out_, made)) return false;
      if (used == 0 && made == 0 && !ended_) {
        why = texts::zip_bad_compressed_data.text;
        return false;
      }
      in += used;
      size -= used;
    }
    return true;
  }

  /// After the last input: drains what is left; false with `why` set where the stream has not
  /// ended.
  template <class Out>
  bool finish(const Out& out, std::string_view& why) {
    while (!ended_) {
      size_t made = 0;
      if (method_ == kMethodDeflated) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        z_.next_out = out_;
        z_.avail_out = sizeof out_;
        const int status = inflate(&z_, Z_NO_FLUSH);
        ended_ = status == Z_STREAM_END;
        made = sizeof out_ - z_.avail_out;
      } else {
        bz_.next_in = nullptr;
        bz_.avail_in = 0;
        bz_.next_out = reinterpret_cast<char*>(out_);
        bz_.avail_out = sizeof out_;
        const int status = BZ2_bzDecompress(&bz_);
        ended_ = status == BZ_STREAM_END;
        if (status != BZ_OK && status != BZ_STREAM_END) break;
        made = sizeof out_ - bz_.avail_out;
      }
      if (made > 0 && !out(out_, made)) return false;
      if (made == 0) break;
    }
    if (!ended_) why = texts::gzip_cut_off.text;
    return ended_;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  bz_stream bz_{};
  bool bz_ready_ = false;
  uint16_t method_ = 0;
  bool ended_ = false;
  unsigned char out_[kBlockBytes];
};

/// One read of one archive.
class ZipRead {
 public:
  ZipRead(int fd, uint64_t file_size, ArchivePass pass, const DataChoice& check)
      : file_size_(file_size),
        directory_(fd, file_size),
        data_(fd, file_size),
        pass_(pass),
        check_(check) {}

  ArchiveRead run(const std::function<void(const ArchivedEntry&)>& each) {
    if (!walk(each)) return result_;
    return ArchiveRead{true, {}, {}, ArchiveFormat::zip};
  }

 private:
  /// Reads the central directory record by record, each entry's data where it is to be read,
  /// and hands each entry on.
  bool walk(const std::function<void(const ArchivedEntry&)>& each) {
    if (!find_directory()) return false;
    uint64_t at = directory_start_;
    uint64_t records = 0;
    while (at < directory_end_) {
      if (!read_record(at)) return false;
      if (++records > entry_count_) return stop({}, texts::zip_count_differs);
      if (!place(c_)) return false;
      const bool checked = pass_ == ArchivePass::data && (!check_ || check_(c_.entry));
      if ((checked || c_.entry.type == ArchivedType::symlink) && !check_data()) return false;
      each(c_.entry);
    }
    return records == entry_count_ || stop({}, texts::zip_count_differs);
  }

  /// Ends the read with the entry's name and why; always false.
  bool stop(std::string entry, std::string_view words) {
    result_ = ArchiveRead{false, std::move(entry), std::string(words)};
    return false;
  }
  /// Ends the read where the file is shorter than the records say, or could not be read.
  bool cut_off(const Window& window, std::string entry, std::string_view words) {
    return stop(std::move(entry), window.error() != 0 ? std::strerror(window.error()) : words);
  }

  /// Finds the end record (and the ZIP64 one) and, from them, the central directory.
  bool find_directory() {
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size_, kEndBytes + 0xffff));
    const uint64_t tail_start = file_size_ - tail;
    const unsigned char* p = tail >= kEndBytes ? directory_.get(tail_start, tail) : nullptr;
    if (p == nullptr) return cut_off(directory_, {}, texts::zip_no_end_record);
    size_t end = tail - kEndBytes + 1;
    bool found = false;
    while (end-- > 0) {
      if (u32(p + end) == kEndSignature && end + kEndBytes + u16(p + end + 20) == tail) {
        found = true;
        break;
      }
    }
    if (!found) return stop({}, texts::zip_no_end_record);
    const unsigned char* e = p + end;
    const uint64_t end_at = tail_start + end;
    const uint16_t disk = u16(e + 4);
    const uint16_t directory_disk = u16(e + 6);
    const uint16_t disk_entries = u16(e + 8);
    entry_count_ = u16(e + 10);
    uint64_t directory_size = u32(e + 12);
    directory_start_ = u32(e + 16);
    uint64_t directory_end_limit = end_at;
    bool zip64 = false;
    if (end_at >= kZip64LocatorBytes) {
      const unsigned char* locator =
          directory_.get(end_at - kZip64LocatorBytes, kZip64LocatorBytes);
      zip64 = locator != nullptr && u32(locator) == kZip64LocatorSignature;
      if (zip64) {
        const uint64_t record_at = u64(locator + 8);
        if (u32(locator + 4) != 0 || u32(locator + 16) > 1) return stop({}, texts::zip_split);
        const unsigned char* r = record_at + kZip64EndBytes <= end_at - kZip64LocatorBytes
                                     ? directory_.get(record_at, kZip64EndBytes)
                                     : nullptr;
        if (r == nullptr || u32(r) != kZip64EndSignature) {
          return stop({}, texts::zip_bad_zip64_end);
        }
        if (u32(r + 16) != 0 || u32(r + 20) != 0 || u64(r + 24) != u64(r + 32)) {
          return stop({}, texts::zip_split);
        }
        entry_count_ = u64(r + 32);
        directory_size = u64(r + 40);
        directory_start_ = u64(r + 48);
        directory_end_limit = record_at;
      }
    }
    if (!zip64 && (disk != 0 || directory_disk != 0 || disk_entries != entry_count_)) {
      return stop({}, texts::zip_split);
    }
    if (directory_start_ > directory_end_limit ||
        directory_end_limit - directory_start_ != directory_size) {
      return stop({}, texts::zip_bad_directory_place);
    }
    directory_end_ = directory_end_limit;
    return true;
  }

  /// Reads the central record at `at` into c_ and moves `at` past it.
  bool read_record(uint64_t& at) {
    const unsigned char* p =
        directory_end_ - at >= kCentralBytes ? directory_.get(at, kCentralBytes) : nullptr;
    if (p == nullptr || u32(p) != kCentralSignature) {
      if (p == nullptr && directory_.error() != 0) return cut_off(directory_, {}, {});
      return stop({}, texts::zip_bad_central_record);
    }
    c_.made_on = p[5];
    c_.flags = u16(p + 8);
    c_.method = u16(p + 10);
    c_.dos_time = u16(p + 12);
    c_.dos_date = u16(p + 14);
    c_.crc = u32(p + 16);
    c_.packed_size = u32(p + 20);
    c_.size = u32(p + 24);
    const size_t name_size = u16(p + 28);
    const size_t extra_size = u16(p + 30);
    const size_t comment_size = u16(p + 32);
    c_.disk = u16(p + 34);
    c_.external = u32(p + 38);
    c_.offset = u32(p + 42);
    const size_t record_size = kCentralBytes + name_size + extra_size + comment_size;
    if (directory_end_ - at < record_size) return stop({}, texts::zip_bad_central_record);
    p = directory_.get(at, record_size);
    if (p == nullptr) return cut_off(directory_, {}, texts::zip_bad_central_record);
    at += record_size;
    c_.stored_name.assign(reinterpret_cast<const char*>(p + kCentralBytes), name_size);
    c_.entry = ArchivedEntry{};
    c_.entry.name = c_.stored_name;
    c_.entry.owner_recorded = false;
    c_.timed = false;
    const bool sizes_given = take_extra(p + kCentralBytes + name_size, extra_size, c_);
    settle_entry(c_, clock_);
    if (!sizes_given) return stop(c_.entry.name, texts::zip_bad_central_record);
    if (c_.disk != 0 && c_.disk != 0xffff) return stop(c_.entry.name, texts::zip_split);
    return true;
  }

  /// Checks that the entry's local header and data can lie where the record says: inside the
  /// part of the file before the central directory, and after the entry before it.
  bool place(const Central& c) {
    const uint64_t least = kLocalBytes + c.stored_name.size() + c.packed_size;
    if (c.offset > directory_start_ || directory_start_ - c.offset < least ||
        c.packed_size > directory_start_) {
      return stop(c.entry.name, texts::zip_outside_file);
    }
    if (c.offset < next_free_) return stop(c.entry.name, texts::zip_overlap);
    next_free_ = c.offset + least;
    return true;
  }

  /// Reads the local header of c_ and its data to the end: the data checked against the CRC-32
  /// and size, a symbolic link's target taken.
  bool check_data() {
    Central& c = c_;
    const std::string& name = c.entry.name;
    if ((c.flags & kFlagEncrypted) != 0) return stop(name, texts::zip_encrypted);
    if (c.method != kMethodStored && c.method != kMethodDeflated && c.method != kMethodBzip2) {
      return stop(name, texts::zip_unknown_method);
    }
    const unsigned char* p = data_.get(c.offset, kLocalBytes);
    if (p == nullptr || u32(p) != kLocalSignature) {
      return cut_off(data_, name, texts::zip_bad_local_header);
    }
    const uint16_t flags = u16(p + 6);
    const uint16_t method = u16(p + 8);
    const uint32_t crc = u32(p + 14);
    uint64_t packed_size = u32(p + 18);
    uint64_t size = u32(p + 22);
    const size_t name_size = u16(p + 26);
    const size_t extra_size = u16(p + 28);
    const uint64_t data_at = c.offset + kLocalBytes + name_size + extra_size;
    if (data_at > directory_start_ || directory_start_ - data_at < c.packed_size) {
      return stop(name, texts::zip_outside_file);
    }
    p = data_.get(c.offset + kLocalBytes, name_size + extra_size);
    if (p == nullptr) return cut_off(data_, name, texts::zip_bad_local_header);
    if (std::string_view(reinterpret_cast<const char*>(p), name_size) != c.stored_name ||
        method != c.method || (flags & kFlagEncrypted) != 0) {
      return stop(name, texts::zip_local_differs);
    }
    const bool deferred = (flags & kFlagDescriptor) != 0;
    if (!deferred) {
      if (size == kUnsized32 || packed_size == kUnsized32) {
        // The local ZIP64 field holds both sizes.
        for (size_t at = 0; at + 4 <= extra_size;) {
          const size_t length = u16(p + name_size + at + 2);
          if (u16(p + name_size + at) == 0x0001 && length >= 16 && at + 4 + length <= extra_size) {
            size = u64(p + name_size + at + 4);
            packed_size = u64(p + name_size + at + 12);
          }
          at += 4 + length;
        }
      }
      if (crc != c.crc || size != c.size || packed_size != c.packed_size) {
        return stop(name, texts::zip_local_differs);
      }
    }

    const bool link = c.entry.type == ArchivedType::symlink;
    uint32_t running = 0;
    uint64_t made = 0;
    const auto out = [&](const unsigned char* bytes, size_t n) {
      running = static_cast<uint32_t>(crc32(running, bytes, static_cast<uInt>(n)));
      made += n;
      if (made > c.size) return false;
      if (link) {
        if (c.entry.link_target.size() + n > kLongestTarget) return false;
        c.entry.link_target.append(reinterpret_cast<const char*>(bytes), n);
      }
      return true;
    };
    const auto overrun = [&] {
      const std::string_view why =
          made > c.size ? texts::zip_bad_size.text : texts::zip_link_too_long.text;
      return stop(name, why);
    };
    std::string_view why;
    if (c.method != kMethodStored && !inflater_.start(c.method)) {
      return stop(name, std::strerror(ENOMEM));
    }
    for (uint64_t at = 0; at < c.packed_size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, c.packed_size - at));
      const unsigned char* block = data_.get(data_at + at, n);
      if (block == nullptr) return cut_off(data_, name, texts::zip_outside_file);
      at += n;
      if (c.method == kMethodStored) {
        if (!out(block, n)) return overrun();
      } else if (!inflater_.feed(block, n, out, why)) {
        return why.empty() ? overrun() : stop(name, why);
      }
    }
    if (c.method != kMethodStored && !inflater_.finish(out, why)) {
      return why.empty() ? overrun() : stop(name, why);
    }
    if (made != c.size) return stop(name, texts::zip_bad_size);
    if (running != c.crc) return stop(name, texts::zip_bad_crc);

    uint64_t end = data_at + c.packed_size;
    if (deferred && !check_descriptor(end)) return false;
    next_free_ = std::max(next_free_, end);
    return true;
  }

  /// Checks the data descriptor at `at` against c_ and moves `at` past it.  It may begin with
  /// its signature, and holds 4-byte sizes or, for a ZIP64 entry, 8-byte ones.
  bool check_descriptor(uint64_t& at) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(24, directory_start_ - at));
    const unsigned char* p = data_.get(at, room);
    if (p == nullptr) return cut_off(data_, c_.entry.name, texts::zip_bad_descriptor);
    for (const size_t start : {size_t{4}, size_t{0}}) {
      if (start == 4 && (room < 4 || u32(p) != kDescriptorSignature)) continue;
      if (room >= start + 12 && u32(p + start) == c_.crc && u32(p + start + 4) == c_.packed_size &&
          u32(p + start + 8) == c_.size) {
        at += start + 12;
        return true;
      }
      if (room >= start + 20 && u32(p + start) == c_.crc && u64(p + start + 4) == c_.packed_size &&
          u64(p + start + 12) == c_.size) {
        at += start + 20;
        return true;
      }
    }
    return stop(c_.entry.name, texts::zip_bad_descriptor);
  }

  uint64_t file_size_;
  Window directory_;
  Window data_;
  ArchivePass pass_;
  const DataChoice& check_;
  Inflater inflater_;
  DosClock clock_;
  uint64_t entry_count_ = 0;
  uint64_t directory_start_ = 0;
  uint64_t directory_end_ = 0;
  /// Where the next entry's local header may begin at the earliest.
  uint64_t next_free_ = 0;
  Central c_;
  ArchiveRead result_;
};

class ZipReader : public ArchiveReader {
 public:
  using ArchiveReader::read;
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each,
                   const DataChoice& check) override {
    const FileDescriptor file(path);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
      return ArchiveRead{false, {}, std::strerror(errno)};
    }
    const auto read =
        std::make_unique<ZipRead>(file.get(), static_cast<uint64_t>(st.st_size), pass, check);
    return read->run(each);
  }
};

}  // namespace

std::unique_ptr<ArchiveReader> make_zip_reader() {
  return std::make_unique<ZipReader>();
}

}  // namespace quelm
