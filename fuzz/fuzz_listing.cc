// The listing parser (the disk space check's reading of an archiver's listing) on arbitrary
// listings.  The listing is left in the home directory under the run's temporary name, so it
// is read as a leftover, without running an archiver.  Whatever it holds, reading it never
// fails (no overflow whatever numbers it claims), the fields keep their limits, the listing is
// deleted afterwards, and a listing without a separator line measures nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "fuzz_support.h"
#include "texts/archive.h"

namespace {

bool could_measure(std::string_view bytes) {
  for (const auto& format : quelm::texts::listing_formats) {
    if (bytes.find(format.separator.text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes are the per-file allowance; the rest is the listing.
  const auto allowance = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  const std::string_view listing(reinterpret_cast<const char*>(data + 2), size - 2);

  quelm::fuzzing::FuzzHost host;
  quelm::System& sys = *host.sys;
  quelm::Vars& v = sys.v;
  v.home_dir = quelm::fuzzing::scratch_home_dir();
  v.per_file_allowance = allowance;
  constexpr int64_t kUntouched = -4242;
  v.listing_space_needed = kUntouched;

  quelm::make_temp_name(sys);  // the same name measure_archive_listing makes: the clock is fake
  const std::filesystem::path file =
      quelm::fuzzing::scratch_dir() /
      (v.temp_name_digits + std::string(quelm::texts::listing_suffix.text));
  quelm::fuzzing::write_bytes(file, listing);

  const bool ended = quelm::testing::ends_program([&] { quelm::measure_archive_listing(sys); });
  FUZZ_CHECK(!ended);
  FUZZ_CHECK(host.fake.processes.ran.empty());
  FUZZ_CHECK(!std::filesystem::exists(file));
  FUZZ_CHECK(v.temp_name_digits.size() <= 8);
  FUZZ_CHECK(v.count_field.size() <= quelm::kMaxExpansion);
  FUZZ_CHECK(v.size_field.size() <= quelm::kMaxExpansion);
  // Lines are compared as they stand.
  if (!could_measure(listing)) FUZZ_CHECK(v.listing_space_needed == kUntouched);
  return 0;
}
