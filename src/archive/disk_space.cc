// The disk space check before unpacking: the space the archive needs, either from its
// archiver's listing (total size plus an allowance for every file) or estimated as two and a
// half times the archive's size, compared with the free space of the work drive.  Byte counts
// are 64-bit on this host.

#include <cstdint>
#include <limits>
#include <string>

#include "archive/archive.h"
#include "archive/kinds.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/settings.h"

namespace quelm {
namespace {

// A listing that claims more than 64 bits can hold needs more room than any disk has: the
// sums stop at the largest value instead of wrapping round to a small or negative need.
int64_t saturating_multiply(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

/// The totals line (in listing_line) read with `format`: listed_file_count and
/// listing_space_needed.
void read_totals_line(System& sys, const texts::ListingFormat& format) {
  Vars& v = sys.v;
  sys.str.assign(v.count_field,
                 sys.str.cut(v.listing_line, format.count_start, format.count_length));
  if (!format.count_removal.text.empty()) {
    const int at = sys.str.position(format.count_removal, v.count_field);
    if (at > 0) {
      std::string joined = sys.str.cut(v.count_field, 1, at - 1);
      sys.str.append(joined, sys.str.cut(v.count_field, at + sys.str.length(format.count_removal),
                                         sys.str.length(v.count_field)));
      sys.str.assign(v.count_field, joined);
    }
  }
  sys.str.trim(v.count_field, v.count_field);
  v.listed_file_count = sys.str.to_number(v.count_field);
  sys.str.assign(v.size_field, sys.str.cut(v.listing_line, format.size_start, format.size_length));
  sys.str.trim(v.size_field, v.size_field);
  v.listing_space_needed = saturating_add(
      sys.str.to_number(v.size_field),
      saturating_multiply(saturating_multiply(v.listed_file_count, v.per_file_allowance), 2) / 3);
}

/// The message of `key`, then the end of the run.
[[noreturn]] void stop_with_message(System& sys, Fixed key) {
  sys.str.assign(sys.v.message_key, key);
  show_message(sys);
  end_run(sys);
}

}  // namespace

void check_disk_space(System& sys) {
  Vars& v = sys.v;
  const ArchiveKind* kind = find_archive_kind(sys);
  if (kind == nullptr) return;
  if (sys.str.equal(v.use_archive_listing, texts::affirmative_word)) {
    measure_archive_listing(sys);
    v.archive_bytes = v.listing_space_needed;
    v.space_needed = v.archive_bytes;
  } else {
    v.archive_bytes = size_of_matching_files(sys, archive_file(sys, *kind));
    v.space_needed = v.archive_bytes * 2 + v.archive_bytes / 2;
  }
  v.disk_free_bytes = free_disk_space(sys, sys.str.cut(v.work_drive, 1, 1));
  // A file system that does not say how much room it has is not taken to be full.
  if (v.disk_free_bytes < 0) return;
  if (v.disk_free_bytes < v.space_needed) {
    sys.str.assign(v.space_needed_text, sys.str.from_number(v.space_needed));
    sys.str.assign(v.space_free_text, sys.str.from_number(v.disk_free_bytes));
    stop_with_message(sys, texts::key_disk_space);
  }
}

void measure_archive_listing(System& sys) {
  Vars& v = sys.v;
  make_temp_name(sys);
  Screen& s = sys.screen;
  s.clear_screen();
  s.bright_backgrounds();
  s.set_colours(15, 4);
  s.write_centred(texts::listing_notice, 1);
  s.set_colours(7, 0);
  s.blinking();

  sys.str.assign(v.listing_file, v.home_dir);
  sys.str.append(v.listing_file, v.temp_name_digits);
  sys.str.append(v.listing_file, texts::listing_suffix);

  // Anything but a regular file under the listing's name counts as no listing.
  if (!regular_file_exists(sys, v.listing_file)) {
    const ArchiveKind* kind = find_archive_kind(sys);
    if (kind == nullptr) return;
    if (!file_exists(sys, archiver_path(sys, *kind, kind->archiver_program))) {
      stop_with_message(sys, kind->missing_key);
    }
    std::string command;
    sys.str.assign(command, v.*kind->archiver_dir);
    sys.str.append(command, kind->listing_command);
    sys.str.append(command, v.archive_base);
    sys.str.append(command, kind->listing_tail);
    sys.str.append(command, v.listing_file);
    start_program(sys, command);
    refresh_display_state(sys);
  }
  if (!regular_file_exists(sys, v.listing_file)) return;

  TextFile listing;
  listing.open(sys, v.listing_file, texts::read_mode);
  while (!listing.end_of_file()) {
    listing.read_line(v.listing_line);
    for (const texts::ListingFormat& format : texts::listing_formats) {
      if (!sys.str.equal(v.listing_line, format.separator)) continue;
      if (!listing.read_line(v.listing_line)) v.listing_line.clear();
      read_totals_line(sys, format);
      break;
    }
  }
  listing.close();
  delete_file(sys, v.listing_file);
}

void make_temp_name(System& sys) {
  Vars& v = sys.v;
  sys.str.thousands_separator = false;
  const TimeOfDay now = sys.host.clock->time_of_day();
  v.time_number = int64_t{now.hours} * (int64_t{1} << 26) +
                  int64_t{now.minutes} * (int64_t{1} << 19) +
                  int64_t{now.seconds} * (int64_t{1} << 12);
  v.free_memory_bytes = free_memory(sys);
  v.temp_name_number = v.time_number + v.free_memory_bytes;
  sys.str.assign(v.temp_name_text, sys.str.from_number(v.temp_name_number));
  const int digits = sys.str.length(v.temp_name_text);
  if (digits > 8) {
    sys.str.assign(v.temp_name_digits, sys.str.cut(v.temp_name_text, digits - 7, 8));
  } else {
    sys.str.assign(v.temp_name_digits, v.temp_name_text);
  }
  sys.str.thousands_separator = true;
}

}  // namespace quelm
