// The disk space check before unpacking: the space the archive needs, either measured from
// what the archive holds (total size plus an allowance for every file: read through the
// archive reader, or from the archiver's listing where the kind's format is not one it reads)
// or estimated as two and a half times the archive's size, compared with the free space of the
// work drive.  Byte counts are 64-bit on this host.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/failure_reason.h"
#include "archive/kept.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/own_dirs.h"
#include "archive/paths.h"
#include "archive/transaction.h"
#include "host/archive_reader.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/command_text.h"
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

/// size + (count × allowance × 2) / 3, the division truncating.
int64_t space_for(int64_t size, int64_t count, int64_t allowance) {
  return saturating_add(size, saturating_multiply(saturating_multiply(count, allowance), 2) / 3);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

/// A digit, or a comma between digit groups.
bool in_number(std::string_view line, size_t at) {
  return is_digit(line[at]) || (line[at] == ',' && at + 1 < line.size() && is_digit(line[at + 1]));
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

/// Columns start .. start+length-1 of the line (from 1), `shift` columns further right.  A
/// number that goes on past the field's last column is taken whole, and `shift` grows by the
/// columns it took beyond the field.
std::string_view number_field(std::string_view line, int start, int length, int& shift) {
  const int64_t from = int64_t{start} - 1 + shift;
  if (length <= 0 || from < 0 || static_cast<size_t>(from) >= line.size()) return {};
  const auto begin = static_cast<size_t>(from);
  const size_t field_end = std::min(line.size(), begin + static_cast<size_t>(length));
  size_t end = field_end;
  if (is_digit(line[end - 1]) || line[end - 1] == ',') {
    while (end < line.size() && in_number(line, end)) ++end;
  }
  shift += static_cast<int>(end - field_end);
  return line.substr(begin, end - begin);
}

/// The totals line (in listing_line) read with `format`: listed_file_count and
/// listing_space_needed.
void read_totals_line(System& sys, const texts::ListingFormat& format,
                      const std::string& count_removal) {
  Vars& v = sys.v;
  const std::string_view line = v.listing_line;
  // The field further left is read first, so that a number running on past its field moves
  // the other one.
  int shift = 0;
  std::string_view count;
  std::string_view size;
  if (format.count_start <= format.size_start) {
    count = number_field(line, format.count_start, format.count_length, shift);
    size = number_field(line, format.size_start, format.size_length, shift);
  } else {
    size = number_field(line, format.size_start, format.size_length, shift);
    count = number_field(line, format.count_start, format.count_length, shift);
  }
  std::string count_text(count);
  if (!count_removal.empty()) {
    const size_t at = count_text.find(count_removal);
    if (at != std::string::npos) count_text.erase(at, count_removal.size());
  }
  v.count_field = trimmed(count_text);
  v.listed_file_count = saturating_number(v.count_field);
  v.size_field = trimmed(size);
  v.listing_space_needed =
      space_for(saturating_number(v.size_field), v.listed_file_count, v.per_file_allowance);
}

/// Reads the listing to its end.  Each line is compared as it stands with texts expanded once
/// for the whole listing, so a listing of many files costs no more than reading it.
void read_listing(System& sys, TextFile& listing) {
  Vars& v = sys.v;
  constexpr size_t kFormats = texts::listing_formats.size();
  std::array<std::string, kFormats> separator;
  std::array<std::string, kFormats> removal;
  for (size_t f = 0; f < kFormats; ++f) {
    separator[f] = sys.str.expand(texts::listing_formats[f].separator, true);
    removal[f] = sys.str.expand(texts::listing_formats[f].count_removal, true);
  }
  while (!listing.end_of_file()) {
    listing.read_line(v.listing_line);
    const std::string_view line = v.listing_line;
    const size_t f = static_cast<size_t>(std::find(separator.begin(), separator.end(), line) -
                                         separator.begin());
    if (f == kFormats) continue;
    if (!listing.read_line(v.listing_line)) v.listing_line.clear();
    read_totals_line(sys, texts::listing_formats[f], removal[f]);
  }
}

/// listed_file_count and listing_space_needed := the totals of the listing file, when it is a
/// regular file.
void read_totals(System& sys, const std::string& listing) {
  if (!regular_file_exists(sys, listing)) return;
  TextFile file;
  file.open(sys, listing, texts::read_mode);
  read_listing(sys, file);
  file.close();
}

/// Moves the listing file beside the kept archives, where the unpacking looks for it; false
/// when it stays where it is.
bool keep_for_proof(System& sys, const KindSpec& kind, const std::string& listing_file) {
  const auto p = paths_of(sys, kind);
  const auto from = sys.files.resolve(sys.str.expand(listing_file, true));
  Storage& storage = *sys.host.storage;
  // Never into an entry of the user's of the kept directory's name: the unpacking stops there.
  StepFailure not_ours;
  if (!p || !from || !own_dirs_are_ours(sys, *p, &not_ours) ||
      (storage.stat(p->kept_dir).type != EntryType::directory &&
       !make_marked_dir(sys, p->kept_dir, p->kept_mark)) ||
      !storage.rename(*from, p->kept_listing)) {
    return false;
  }
  sys.v.space_listing_kept = p->kept_listing;
  return true;
}

/// The highest exit code of a lister that still wrote its listing.
constexpr int kListingWarningLimit = 1;

/// The message of `key`, then the end of the run.
[[noreturn]] void stop_with_message(System& sys, Fixed key) {
  sys.str.assign(sys.v.message_key, key);
  show_message(sys);
  end_run(sys);
}

/// True when the kind's archive is no longer there: another run of the network edition
/// unpacked it while this one measured it.  Its files are in the work directory now, as when
/// no archive was found at all, and there is nothing to measure.
bool archive_went(System& sys, const KindSpec& kind) {
  return find_archive_kind(sys) != &kind;
}

}  // namespace

void check_disk_space(System& sys) {
  Vars& v = sys.v;
  const KindSpec* kind = find_archive_kind(sys);
  if (kind == nullptr) return;
  if (sys.str.equal(v.use_archive_listing, texts::affirmative_word)) measure_archive_listing(sys);
  if (!room_to_unpack(sys, *kind, Leftovers::clear)) stop_with_message(sys, texts::key_disk_space);
}

bool room_to_unpack(System& sys, const KindSpec& kind, Leftovers leftovers) {
  Vars& v = sys.v;
  if (sys.str.equal(v.use_archive_listing, texts::affirmative_word)) {
    v.archive_bytes = v.listing_space_needed;
    v.space_needed = v.archive_bytes;
  } else {
    v.archive_bytes = size_of_matching_files(sys, archive_file(sys, kind));
    v.space_needed = v.archive_bytes * 2 + v.archive_bytes / 2;
  }
  v.disk_free_bytes = free_disk_space(sys, sys.str.cut(v.work_drive, 1, 1));
  // A file system that does not say how much room it has is not taken to be full.  Where the
  // work directory already holds the archive's files as they were packed, unpacking writes
  // nothing: the walk that tells is taken only when the room would not do.
  if (v.disk_free_bytes < 0 || v.disk_free_bytes >= v.space_needed ||
      unpacking_needless(sys, kind, leftovers)) {
    return true;
  }
  sys.str.assign(v.space_needed_text, sys.str.from_number(v.space_needed));
  sys.str.assign(v.space_free_text, sys.str.from_number(v.disk_free_bytes));
  return false;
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

  v.space_listing_kept.clear();
  // The archive as it was before it was listed, when the listing can serve its proof.
  std::optional<EntryStat> proving;
  const KindSpec* listed = nullptr;
  // Anything but a regular file under the listing's name counts as no listing.
  if (!regular_file_exists(sys, v.listing_file)) {
    const KindSpec* kind = find_archive_kind(sys);
    if (kind == nullptr) return;
    const std::string unpacker = archiver_path(sys, *kind, kind->archiver_program);
    if (!file_exists(sys, unpacker)) {
      write_failure_line(sys, missing_archiver(sys, *kind, FailureStep::unpacking, unpacker));
      stop_with_message(sys, kind->missing_key);
    }
    // An archive that is still the file a run packed or put back: its record counted it.
    if (const auto totals = recorded_totals(sys, *kind)) {
      v.listed_file_count = totals->files;
      v.listing_space_needed = space_for(totals->bytes, totals->files, v.per_file_allowance);
      return;
    }
    if (kind->listing == nullptr || kind->reader_lists) {
      StepFailure why;
      if (read_archive_totals(sys, *kind, &why) || archive_went(sys, *kind)) return;
      // Where the reader cannot read it, the archiver lists it.
      if (kind->listing == nullptr) {
        if (!end_requested(sys)) report_failure(sys, reading_failure(sys, *kind, why));
        end_run(sys);
      }
    }
    std::optional<Failure> stopped;
    proving = write_archive_listing(sys, *kind, v.listing_file, &stopped);
    if (stopped) {
      if (regular_file_exists(sys, v.listing_file)) delete_file(sys, v.listing_file);
      if (archive_went(sys, *kind)) return;
      if (!end_requested(sys)) report_failure(sys, *stopped);
      end_run(sys);
    }
    listed = kind;
  }
  if (!proving) return read_archive_listing(sys, v.listing_file);
  read_totals(sys, v.listing_file);
  if (keep_for_proof(sys, *listed, v.listing_file)) {
    v.space_listing_archive = *proving;
  } else {
    delete_file(sys, v.listing_file);
  }
}

std::optional<EntryStat> write_archive_listing(System& sys, const KindSpec& kind,
                                               const std::string& listing,
                                               std::optional<Failure>* stopped) {
  // Started with whole words, not a command line: a long home directory or archive name
  // would cut a command line short and send the listing elsewhere.
  const auto archive = archive_host_path(sys, kind);
  const auto output = sys.files.resolve(sys.str.expand(listing, true), true);
  if (!archive || !output) return std::nullopt;
  std::vector<std::string> argv = split_words(sys.str.expand(kind.listing_command, false));
  const std::string program = sys.v.archiver_dir[kind.index] + argv.front();
  argv.push_back(*archive);
  const EntryStat before = sys.host.storage->stat(*archive);
  const std::optional<int> code =
      run_archiver(sys, kind, std::move(argv), sys.files.current_host_dir(), *output);
  // An archiver that cannot read the archive stops the run, saying why; a warning (exit code
  // 1 for every kind's lister) leaves the listing to be read.
  if (stopped && (!code || *code > kListingWarningLimit)) {
    *stopped = measuring_failure(sys, kind, program, code);
  }
  if (code != 0 || !kind.space_listing_proves) return std::nullopt;
  return before;
}

bool read_archive_totals(System& sys, const KindSpec& kind, StepFailure* why) {
  Vars& v = sys.v;
  const std::string path = sys.str.expand(archive_file(sys, kind), true);
  const auto archive = sys.files.resolve(path);
  if (why) why->step = StepFailure::Step::read_archive;
  if (!archive) {
    if (why) why->file = path;
    return false;
  }
  int64_t files = 0;
  int64_t bytes = 0;
  const ArchiveRead read =
      sys.host.archives->read(*archive, ArchivePass::headers, [&](const ArchivedEntry& e) {
        if (e.type == ArchivedType::directory) return;
        ++files;
        if (e.type == ArchivedType::file && e.sized) {
          bytes = saturating_add(bytes, std::max<int64_t>(e.size, 0));
        }
      });
  if (!read.ok) {
    if (why) {
      why->file = read.entry.empty() ? *archive : read.entry;
      why->error = read.error;
    }
    return false;
  }
  v.listed_file_count = files;
  v.listing_space_needed = space_for(bytes, files, v.per_file_allowance);
  return true;
}

void read_archive_listing(System& sys, const std::string& listing) {
  if (!regular_file_exists(sys, listing)) return;
  read_totals(sys, listing);
  delete_file(sys, listing);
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
