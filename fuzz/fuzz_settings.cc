// The three settings readers on an arbitrary settings file in a home directory of its own:
// they never fail, every setting stays within its limits, the archiver directories are never
// empty, the user limit and its slot agree, and a file without any section header leaves
// every default.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "settings/settings.h"
#include "texts/settings.h"

namespace {

bool holds_ignoring_case(std::string_view text, std::string_view upper_pattern) {
  if (upper_pattern.size() > text.size()) return false;
  for (size_t at = 0; at + upper_pattern.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < upper_pattern.size() && same; ++i) {
      char c = text[at + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == upper_pattern[i];
    }
    if (same) return true;
  }
  return false;
}

int16_t low_16_bits(int64_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quelm::fuzzing::write_bytes(quelm::fuzzing::scratch_dir() / "quelm.rc", bytes);

  quelm::fuzzing::FuzzHost host;
  quelm::System& sys = *host.sys;
  quelm::Vars& v = sys.v;
  v.home_dir = quelm::fuzzing::scratch_home_dir();
  v.program_name = "DOOM";
  v.default_last_user_slot = 0;

  quelm::read_screen_times(sys);
  quelm::read_archiver_settings(sys);
  quelm::read_user_limit(sys);

  for (const std::string* text :
       {&v.use_archive_listing, &v.archiver4_switch_setting, &v.user_limit_text, &v.settings_line,
        &v.settings_key, &v.settings_value, &v.settings_path}) {
    FUZZ_CHECK(text->size() <= quelm::kMaxExpansion);
  }
  for (const std::string& dir : v.archiver_dir) {
    FUZZ_CHECK(dir.size() <= quelm::kMaxExpansion);
    FUZZ_CHECK(!dir.empty());
  }
  FUZZ_CHECK(v.last_user_slot == low_16_bits(sys.str.to_number(v.user_limit_text) - 1));

  // Expansion could make a header out of other characters; without `%` and `~` it cannot.
  namespace texts = quelm::texts;
  if (!quelm::fuzzing::has_expansion_characters(bytes)) {
    if (!holds_ignoring_case(bytes, texts::screen_times_header.text)) {
      FUZZ_CHECK(v.opening_screen_seconds == 10 && v.closing_screen_seconds == 10);
    }
    if (!holds_ignoring_case(bytes, texts::archivers_header.text)) {
      FUZZ_CHECK(v.use_archive_listing == texts::affirmative_word.text);
      FUZZ_CHECK(v.per_file_allowance == 4096);
      FUZZ_CHECK(v.archiver_dir[0] == v.home_dir && v.archiver_dir[3] == v.home_dir);
      FUZZ_CHECK(v.archiver4_switch_setting.empty());
    }
    if (!holds_ignoring_case(bytes, texts::user_limits_header.text)) {
      FUZZ_CHECK(v.last_user_slot == 0 && v.user_limit_text == "1");
    }
  }

  // Each reader reads the file anew and alone: a second round gives the same settings.
  const quelm::Vars first = v;
  quelm::read_screen_times(sys);
  quelm::read_archiver_settings(sys);
  quelm::read_user_limit(sys);
  FUZZ_CHECK(v.opening_screen_seconds == first.opening_screen_seconds);
  FUZZ_CHECK(v.closing_screen_seconds == first.closing_screen_seconds);
  FUZZ_CHECK(v.use_archive_listing == first.use_archive_listing);
  FUZZ_CHECK(v.per_file_allowance == first.per_file_allowance);
  FUZZ_CHECK(v.archiver_dir == first.archiver_dir);
  FUZZ_CHECK(v.user_limit_text == first.user_limit_text);
  return 0;
}
