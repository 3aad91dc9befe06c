// The archive reader that the programs use: a ZIP archive goes to the own ZIP reader, an ARJ
// archive to the own ARJ reader, a 7-Zip archive's headers to the own 7-Zip header reader (its
// data, and the headers of one that holds symbolic links, to libarchive), every other archive
// to libarchive's reader.

#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "host/archive_file.h"
#include "host/arj_reader.h"
#include "host/posix_host.h"
#include "host/seven_zip_reader.h"

namespace quelm {
namespace {

enum class Format { zip, arj, seven_zip, other };

/// The format the file begins as: ZIP with an entry's local header or with the end record of
/// an archive that holds no entry, ARJ with a header's mark, 7-Zip with its signature.
/// Anything else, and a file that cannot be opened, goes to libarchive, which gives the reason.
Format format_of(const std::string& path) {
  const archive_file::FileDescriptor fd(path);
  std::array<unsigned char, 6> magic{};
  const ssize_t got = fd.get() < 0 ? -1 : ::pread(fd.get(), magic.data(), magic.size(), 0);
  if (got < 4) return Format::other;
  if (magic[0] == 'P' && magic[1] == 'K' &&
      ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6))) {
    return Format::zip;
  }
  if (magic[0] == 0x60 && magic[1] == 0xEA) return Format::arj;
  constexpr std::array<unsigned char, 6> seven_zip{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  return got == 6 && magic == seven_zip ? Format::seven_zip : Format::other;
}

/// An ARJ archive's headers, and in a data pass the chosen files' data.  What the reader leaves
/// to arj fails the read as damage does: the caller asks arj either way.
ArchiveRead read_arj(const std::string& path, ArchivePass pass,
                     const std::function<void(const ArchivedEntry&)>& each,
                     const DataChoice& check) {
  const ArjRead read =
      pass == ArchivePass::data ? read_arj_data(path, check, each) : read_arj_headers(path, each);
  if (read.outcome == ArjOutcome::read) return {true, {}, {}, ArchiveFormat::arj};
  return {false, read.entry, read.why};
}

class ArchiveByFormat : public ArchiveReader {
 public:
  using ArchiveReader::read;
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each,
                   const DataChoice& check) override {
    switch (format_of(path)) {
      case Format::zip:
        return zip_->read(path, pass, each, check);
      case Format::arj:
        return read_arj(path, pass, each, check);
      case Format::seven_zip:
        return read_seven_zip(path, pass, each, check);
      case Format::other:
        break;
    }
    return other_->read(path, pass, each, check);
  }

 private:
  /// A 7-Zip archive's headers: its data only libarchive reads, and the headers too of an
  /// archive that holds symbolic links, whose targets are data.
  ArchiveRead read_seven_zip(const std::string& path, ArchivePass pass,
                             const std::function<void(const ArchivedEntry&)>& each,
                             const DataChoice& check) {
    if (pass == ArchivePass::data) return other_->read(path, pass, each, check);
    const SevenZipRead read = read_seven_zip_headers(path, each);
    switch (read.outcome) {
      case SevenZipOutcome::read:
        return {true, {}, {}, ArchiveFormat::seven_zip};
      case SevenZipOutcome::holds_links:
        return other_->read(path, pass, each, check);
      case SevenZipOutcome::damaged:
        break;
    }
    return {false, read.entry, read.why};
  }

  std::unique_ptr<ArchiveReader> zip_ = make_zip_reader();
  std::unique_ptr<ArchiveReader> other_ = make_libarchive_reader();
};

}  // namespace

std::unique_ptr<ArchiveReader> make_posix_archive_reader() {
  return std::make_unique<ArchiveByFormat>();
}

}  // namespace quelm
