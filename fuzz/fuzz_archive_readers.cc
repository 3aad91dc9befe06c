// The own archive readers (ZIP, and the headers of ARJ and 7-Zip) on arbitrary files, through
// the reader the programs use, which picks the reader by the file's first bytes.  Whatever the
// file holds, a read ends (no crash, no endless loop), a failed read says why, and an entry a
// read hands on has a size that is not negative.  The first byte chooses the pass and, for a
// data pass, whether only every other entry's data is checked; whether the file gets an ARJ
// mark or a 7-Zip signature; and whether the 7-Zip reader also reads it with every packed
// header unpacked into a temporary file.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/posix_host.h"
#include "host/seven_zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t how = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The format is told by the first bytes: give each input a chance at both readers.
  std::string archive(bytes);
  if ((how & 4) != 0 && archive.size() >= 2) {
    archive[0] = static_cast<char>(0x60);
    archive[1] = static_cast<char>(0xEA);
  }
  static constexpr std::string_view seven_zip("7z\xBC\xAF\x27\x1C", 6);
  if ((how & 8) != 0 && archive.size() >= seven_zip.size()) {
    archive.replace(0, seven_zip.size(), seven_zip);
  }
  const auto path = quelm::fuzzing::scratch_dir() / "archive";
  quelm::fuzzing::write_bytes(path, archive);

  static const auto reader = quelm::make_posix_archive_reader();
  const quelm::ArchivePass pass =
      (how & 1) != 0 ? quelm::ArchivePass::data : quelm::ArchivePass::headers;
  size_t seen = 0;
  const quelm::DataChoice every_other = [&](const quelm::ArchivedEntry&) { return seen % 2 == 0; };
  const quelm::ArchiveRead read = reader->read(
      path.string(), pass,
      [&](const quelm::ArchivedEntry& e) {
        FUZZ_CHECK(e.size >= 0);
        ++seen;
      },
      (how & 2) != 0 ? every_other : quelm::DataChoice{});
  FUZZ_CHECK(read.ok || !read.error.empty());
  if ((how & 16) != 0) {
    const quelm::SevenZipRead headers = quelm::read_seven_zip_headers(
        path.string(), [](const quelm::ArchivedEntry& e) { FUZZ_CHECK(e.size >= 0); }, 0);
    FUZZ_CHECK(headers.outcome != quelm::SevenZipOutcome::damaged || !headers.why.empty());
  }
  return 0;
}
