// The archive reader that the programs use: a ZIP archive goes to the own ZIP reader, an ARJ
// archive's headers to the own ARJ header reader, every other archive to libarchive's reader.

#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "host/archive_file.h"
#include "host/arj_reader.h"
#include "host/posix_host.h"
#include "texts/arj.h"

namespace quelm {
namespace {

enum class Format { zip, arj, other };

/// The format the file begins as: ZIP with an entry's local header or with the end record of
/// an archive that holds no entry, ARJ with a header's mark.  Anything else, and a file that
/// cannot be opened, goes to libarchive, which gives the reason.
Format format_of(const std::string& path) {
  const archive_file::FileDescriptor fd(path);
  std::array<unsigned char, 4> magic{};
  if (fd.get() < 0 || ::pread(fd.get(), magic.data(), magic.size(), 0) != 4) return Format::other;
  if (magic[0] == 'P' && magic[1] == 'K' &&
      ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6))) {
    return Format::zip;
  }
  return magic[0] == 0x60 && magic[1] == 0xEA ? Format::arj : Format::other;
}

/// An ARJ archive's headers; its data only arj reads (its packer tests what it packs).
ArchiveRead read_arj(const std::string& path, ArchivePass pass,
                     const std::function<void(const ArchivedEntry&)>& each) {
  if (pass == ArchivePass::data) return {false, {}, std::string(texts::arj_data_unread.text)};
  const ArjRead read = read_arj_headers(path, each);
  if (read.outcome == ArjOutcome::read) return {true, {}, {}};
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
        return read_arj(path, pass, each);
      case Format::other:
        break;
    }
    return other_->read(path, pass, each, check);
  }

 private:
  std::unique_ptr<ArchiveReader> zip_ = make_zip_reader();
  std::unique_ptr<ArchiveReader> other_ = make_libarchive_reader();
};

}  // namespace

std::unique_ptr<ArchiveReader> make_posix_archive_reader() {
  return std::make_unique<ArchiveByFormat>();
}

}  // namespace quelm
