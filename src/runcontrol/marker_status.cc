// The administrator's view of the marker and lock files in the home directory: one line per
// file, in stable columns, with the owner each file names and whether that owner still runs;
// and the removal of the files whose owner, on this host, is gone.  A file is called stale
// only when it is still there after its owner was found gone.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/owners.h"
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/system.h"
#include "texts/runcontrol.h"

namespace quelm {
namespace {

/// What a file below the home directory is, by its name.
struct MarkerKind {
  std::string_view kind;  ///< empty: no marker or lock
  std::string name;       ///< the archive or program, with its directory below the home
  std::string slot;
};

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

/// The slot number's text without the pad in front of it.
std::string slot_number(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// The names are those the runs give them (texts/runcontrol.h): BASE + joining text + a padded
// slot number, an in-use slot padded with zeros, a user slot with its own pads; or BASE + a
// lock text.
MarkerKind classify(std::string_view relative) {
  const std::string_view joining = texts::joining_text.text;
  const size_t at = relative.rfind(joining);
  const size_t last_dir = relative.rfind('/');
  if (at == std::string_view::npos || at == 0 ||
      (last_dir != std::string_view::npos && at < last_dir)) {
    return {};
  }
  const std::string name(relative.substr(0, at));
  const std::string_view tail = relative.substr(at);
  const std::string_view suffix = tail.substr(joining.size());
  if (same_text(tail, texts::unpack_lock_text.text))
    return {texts::status_unpack_lock.text, name, ""};
  if (same_text(tail, texts::repack_lock_text.text))
    return {texts::status_repack_lock.text, name, ""};
  if (suffix.size() != 3) return {};
  const std::string_view archive_pad = texts::archive_slot_pad_1.text;
  const std::string_view user_pad = texts::user_slot_pad_1.text;
  if (same_text(suffix.substr(0, archive_pad.size()), archive_pad) && is_digits(suffix)) {
    return {texts::status_in_use.text, name, slot_number(suffix)};
  }
  if (same_text(suffix.substr(0, user_pad.size()), user_pad) &&
      is_digits(suffix.substr(user_pad.size()))) {
    return {texts::status_user.text, name, slot_number(suffix.substr(user_pad.size()))};
  }
  if (is_digits(suffix)) return {texts::status_user.text, name, slot_number(suffix)};
  return {};
}

std::string_view state_text(const std::optional<MarkerOwner>& owner, ProcessRunner& here) {
  if (!owner) return texts::status_unknown.text;
  switch (owner_state(*owner, here)) {
    case OwnerState::running:
      return texts::status_running.text;
    case OwnerState::stale:
      return texts::status_stale.text;
    case OwnerState::unknown:
      break;
  }
  return texts::status_unknown.text;
}

/// KIND NAME SLOT AGE HOST PID USER STARTED STATE PATH, each field padded to its column and
/// at least one blank from the next; "-" for what the file does not tell.
std::string status_line(const MarkerKind& kind, const ListedFile& file, std::string_view state) {
  const std::string none(texts::status_none.text);
  const MarkerOwner owner = file.owner.value_or(MarkerOwner{none, none, none, none, none, none});
  const std::array<std::pair<std::string, size_t>, 9> fields{{
      {std::string(kind.kind), 7},
      {kind.name, 12},
      {kind.slot.empty() ? none : kind.slot, 4},
      {std::to_string(file.age_seconds), 8},
      {owner.host, 16},
      {owner.pid, 8},
      {owner.user, 10},
      {owner.started, 21},
      {std::string(state), 8},
  }};
  std::string line;
  for (const auto& [text, width] : fields) {
    line += text;
    line.append(text.size() < width ? width - text.size() : 0, ' ');
    line += ' ';
  }
  return line + file.host_path + "\n";
}

}  // namespace

void show_marker_status(System& sys, bool clear_stale) {
  const auto home = sys.files.resolve(sys.v.home_dir);
  if (home) {
    for (const ListedFile& file : list_files_below(*home)) {
      const MarkerKind kind = classify(file.relative);
      if (kind.kind.empty()) continue;
      const std::string_view state = state_text(file.owner, *sys.host.processes);
      // A run removes its files before it ends: one whose owner is gone but that has gone too
      // was a live run's, ending while it was looked at.
      if (state == texts::status_stale.text && !still_as_listed(file)) continue;
      if (clear_stale && (state != texts::status_stale.text || !remove_listed_file(file))) {
        continue;
      }
      sys.host.terminal->write_text(status_line(kind, file, state));
    }
  }
  end_program(0);
}

}  // namespace quelm
