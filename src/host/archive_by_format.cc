// The archive reader that the programs use: a ZIP archive goes to the own ZIP reader, every
// other archive to libarchive's reader.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "host/posix_host.h"

namespace quelm {
namespace {

/// Whether the file begins as a ZIP archive: with an entry's local header, or with the end
/// record of an archive that holds no entry.  Anything else, and a file that cannot be opened,
/// goes to libarchive, which gives the reason.
bool begins_as_zip(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::array<unsigned char, 4> magic{};
  const bool read = ::pread(fd, magic.data(), magic.size(), 0) == 4;
  ::close(fd);
  return read && magic[0] == 'P' && magic[1] == 'K' &&
         ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

class ArchiveByFormat : public ArchiveReader {
 public:
  using ArchiveReader::read;
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each,
                   const DataChoice& check) override {
    ArchiveReader& reader = begins_as_zip(path) ? *zip_ : *other_;
    return reader.read(path, pass, each, check);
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
