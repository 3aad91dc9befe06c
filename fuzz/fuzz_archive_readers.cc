// The own archive readers (ZIP, and the headers of ARJ and 7-Zip) on arbitrary files, through
// the reader the programs use, which picks the reader by the file's first bytes.  Whatever the
// file holds, a read ends (no crash, no endless loop), a failed read says why, and an entry a
// read hands on has a size that is not negative.  The first byte chooses the pass and, for a
// data pass, whether only every other entry's data is checked; whether the file gets an ARJ
// mark or a 7-Zip signature; whether the 7-Zip reader also reads it with every packed header
// unpacked into a temporary file; and whether (bit 32) the bytes are taken for the packed data
// of one file in an ARJ archive whose headers are whole, so that a data pass unpacks them: the
// method from the first byte, the size from the next 3, the data after them.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/posix_host.h"
#include "host/seven_zip_reader.h"

namespace {

void put(std::string& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
}

/// An ARJ header of the type, method, sizes and name, with its CRC-32 and no extended header.
std::string arj_header(uint8_t type, uint8_t method, uint32_t packed, uint32_t size,
                       const std::string& name) {
  std::string basic;
  for (const int b : {30, 11, 1, 2, 0}) basic += static_cast<char>(b);
  basic += static_cast<char>(method);
  basic += static_cast<char>(type);
  basic += '\0';
  put(basic, 0x5a21'6000, 4);  // a DOS date and time
  put(basic, packed, 4);
  put(basic, size, 4);
  put(basic, 0, 4);  // the CRC-32 of the data, which the unpacker checks against
  put(basic, 0, 2);
  put(basic, 0644, 2);
  put(basic, 0, 2);
  basic += name + '\0' + '\0';
  std::string header = "\x60\xea";
  put(header, static_cast<uint32_t>(basic.size()), 2);
  header += basic;
  put(header,
      static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(basic.data()), static_cast<uInt>(basic.size()))),
      4);
  put(header, 0, 2);
  return header;
}

/// An ARJ archive of one file whose method (0 to 4), size and packed data the bytes give.
std::string arj_around(std::string_view bytes) {
  if (bytes.size() < 4) return {};
  const auto method = static_cast<uint8_t>(static_cast<uint8_t>(bytes[0]) % 5);
  uint32_t size = 0;
  for (int i = 0; i < 3; ++i) {
    size |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[1 + i])) << (8 * i);
  }
  const std::string_view packed = bytes.substr(4);
  return arj_header(2, 0, 0, 0, "a.arj") +
         arj_header(0, method, static_cast<uint32_t>(packed.size()), size, "file") +
         std::string(packed) + "\x60\xea" + std::string(2, '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t how = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The format is told by the first bytes: give each input a chance at both readers.
  std::string archive((how & 32) != 0 ? arj_around(bytes) : std::string(bytes));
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
      (how & 33) != 0 ? quelm::ArchivePass::data : quelm::ArchivePass::headers;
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
