// The archive reader through libarchive, for ZIP, 7-Zip and gzip-compressed tar archives.
// libarchive's own gzip filter skips the check of the gzip trailer (the CRC-32 and length of
// the uncompressed data), which is the only checksum a compressed tar archive has; so a gzip
// file is inflated here with zlib, which makes that check, and libarchive reads what comes out.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/archive_file.h"
#include "host/posix_host.h"
#include "host/utf8.h"
#include "texts/services.h"

namespace quelm {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

// libarchive turns names into the current locale's character set.  Under a UTF-8 character
// set, names stored as UTF-8 or UTF-16 come out as UTF-8 and names stored as plain bytes come
// out as they are, whatever locale the program runs in; so each read runs in this thread
// under C.UTF-8 and gives the thread's locale back afterwards.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) before_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (before_ != static_cast<locale_t>(0)) uselocale(before_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t before_ = static_cast<locale_t>(0);
};

using archive_file::FileDescriptor;

bool starts_as_gzip(int fd) {
  std::array<unsigned char, 2> magic{};
  const bool gzip =
      ::pread(fd, magic.data(), magic.size(), 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  return gzip;
}

// The uncompressed bytes of a gzip file, one or more members one after the other, handed to
// libarchive block by block.  A member whose trailer does not match its data, or a file that
// ends inside a member, fails the read with zlib's words.
class GzipSource {
 public:
  explicit GzipSource(int fd) : fd_(fd) { ready_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~GzipSource() {
    if (ready_) inflateEnd(&z_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  static la_ssize_t read(archive* a, void* self, const void** block) {
    auto& source = *static_cast<GzipSource*>(self);
    *block = source.out_.data();
    return source.next(a);
  }

  /// Inflates what libarchive left unread after the archive's end, so that the last member's
  /// trailer is checked too; false, with the error set on `a`, when it does not hold.
  bool finish(archive* a) {
    for (;;) {
      const la_ssize_t got = next(a);
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }

 private:
  la_ssize_t next(archive* a) {
    if (!ready_) return fail(a, ENOMEM, nullptr);
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    while (z_.avail_out == out_.size()) {
      if (z_.avail_in == 0 && !at_end_) {
        const ssize_t got = ::read(fd_, in_.data(), in_.size());
        if (got < 0) return fail(a, errno, nullptr);
        at_end_ = got == 0;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      if (z_.avail_in == 0 && at_end_) {
        if (in_member_) return fail(a, 0, cut_off_.c_str());
        return 0;
      }
      in_member_ = true;
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        in_member_ = false;
        inflateReset(&z_);
      } else if (status != Z_OK) {
        return fail(a, 0, z_.msg != nullptr ? z_.msg : cut_off_.c_str());
      }
    }
    return static_cast<la_ssize_t>(out_.size() - z_.avail_out);
  }

  static la_ssize_t fail(archive* a, int number, const char* text) {
    const std::string words = text != nullptr ? text : std::strerror(number);
    archive_set_error(a, number != 0 ? number : EIO, "%s", words.c_str());
    return -1;
  }

  const std::string cut_off_{texts::gzip_cut_off.text};
  int fd_;
  z_stream z_{};
  bool ready_ = false;
  bool at_end_ = false;
  bool in_member_ = false;
  std::array<Bytef, kBlockBytes> in_{};
  std::array<Bytef, kBlockBytes> out_{};
};

std::string error_of(archive* a) {
  if (const char* text = archive_error_string(a); text != nullptr && *text != '\0') return text;
  if (const int number = archive_errno(a); number != 0) return std::strerror(number);
  return std::string(texts::archive_no_reason.text);
}

ArchiveRead failed(archive* a, std::string entry) {
  return ArchiveRead{false, std::move(entry), error_of(a)};
}

ArchivedType type_of(archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr) return ArchivedType::hard_link;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return ArchivedType::file;
    case AE_IFDIR:
      return ArchivedType::directory;
    case AE_IFLNK:
      return ArchivedType::symlink;
    default:
      return ArchivedType::other;
  }
}

ArchivedEntry entry_of(archive_entry* e) {
  ArchivedEntry out;
  if (const char* name = archive_entry_pathname(e)) out.name = name;
  out.type = type_of(e);
  if (out.type == ArchivedType::directory && (out.name.empty() || out.name.back() != '/')) {
    out.name += '/';
  }
  out.sized = archive_entry_size_is_set(e) != 0;
  out.size = out.sized ? archive_entry_size(e) : 0;
  out.mode = static_cast<uint32_t>(archive_entry_perm(e));
  out.uid = archive_entry_uid(e);
  out.gid = archive_entry_gid(e);
  if (archive_entry_mtime_is_set(e)) {
    out.modified_ns = archive_entry_mtime(e) * 1'000'000'000 + archive_entry_mtime_nsec(e);
  }
  const char* target = out.type == ArchivedType::hard_link ? archive_entry_hardlink(e)
                       : out.type == ArchivedType::symlink ? archive_entry_symlink(e)
                                                           : nullptr;
  if (target != nullptr) out.link_target = target;
  return out;
}

/// A name or link target of the entry that is no UTF-8: the warning on its header is about it.
bool names_are_bytes(archive_entry* e) {
  for (const char* name :
       {archive_entry_pathname(e), archive_entry_symlink(e), archive_entry_hardlink(e)}) {
    if (name != nullptr && !is_utf8(name)) return true;
  }
  return false;
}

// Reads the current entry's data to its end; the formats check their checksums as the last
// block goes by, and report a failed one as a warning.
bool read_all_data(archive* a) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK) return false;
  }
}

ArchiveRead read_entries(archive* a, ArchivePass pass,
                         const std::function<void(const ArchivedEntry&)>& each,
                         const DataChoice& check) {
  archive_entry* e = nullptr;
  for (;;) {
    int status = archive_read_next_header(a, &e);
    if (status == ARCHIVE_EOF) return ArchiveRead{true, {}, {}};
    // A warning on a header means something in it (most often the name) could not be read as
    // stored; a name stored as bytes in another character set than UTF-8 (tar keeps a name as
    // it was on disk) is warned of and handed as those bytes, which is what is on disk.
    if (status == ARCHIVE_WARN && e != nullptr && names_are_bytes(e)) status = ARCHIVE_OK;
    if (status != ARCHIVE_OK) {
      const char* name = e != nullptr ? archive_entry_pathname(e) : nullptr;
      return failed(a, name != nullptr ? name : "");
    }
    ArchivedEntry entry = entry_of(e);
    const bool checked = pass == ArchivePass::data && (!check || check(entry));
    if (checked && !read_all_data(a)) return failed(a, std::move(entry.name));
    each(entry);
  }
}

/// The format libarchive read the archive as; `gzip`: the bytes it read came through the
/// gzip source, which only a tar archive is packed in.
ArchiveFormat format_read(archive* a, bool gzip) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
      return gzip ? ArchiveFormat::gzip_tar : ArchiveFormat::other;
    case ARCHIVE_FORMAT_ZIP:
      return gzip ? ArchiveFormat::other : ArchiveFormat::zip;
    case ARCHIVE_FORMAT_7ZIP:
      return gzip ? ArchiveFormat::other : ArchiveFormat::seven_zip;
    default:
      return ArchiveFormat::other;
  }
}

class LibarchiveReader : public ArchiveReader {
 public:
  using ArchiveReader::read;
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each,
                   const DataChoice& check) override {
    const Utf8Names utf8_names;
    const FileDescriptor file(path);
    if (file.get() < 0) return ArchiveRead{false, {}, std::strerror(errno)};
    ArchiveHandle a(archive_read_new());
    if (!a) return ArchiveRead{false, {}, std::strerror(ENOMEM)};
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (!starts_as_gzip(file.get())) {
      if (archive_read_open_fd(a.get(), file.get(), kBlockBytes) != ARCHIVE_OK) {
        return failed(a.get(), {});
      }
      ArchiveRead result = read_entries(a.get(), pass, each, check);
      if (result.ok) result.format = format_read(a.get(), false);
      return result;
    }
    const auto gzip = std::make_unique<GzipSource>(file.get());
    if (archive_read_open2(a.get(), gzip.get(), nullptr, GzipSource::read, nullptr, nullptr) !=
        ARCHIVE_OK) {
      return failed(a.get(), {});
    }
    ArchiveRead result = read_entries(a.get(), pass, each, check);
    if (result.ok && !gzip->finish(a.get())) return failed(a.get(), {});
    if (result.ok) result.format = format_read(a.get(), true);
    return result;
  }
};

}  // namespace

std::unique_ptr<ArchiveReader> make_libarchive_reader() {
  return std::make_unique<LibarchiveReader>();
}

}  // namespace quelm
