/*
 * Turns DOS paths into host paths and does the file work on the result: tests, deletion, creation,
 * locks and directory changes. A path is split into components, then walked from the root or a
 * drive's current directory; each component is tried as spelled before the directory's listing is
 * searched for another case. Listings come from a cache checked against the directory's identity
 * and times, so a method that creates or deletes an entry must have the parent forgotten
 * afterwards. The spellings of deleted files are kept apart from that cache and used when a new
 * name is allowed.
 */
#include "host/dos_files.h"

#include <algorithm>
#include <memory>

#include "host/owners.h"

namespace quelm {
namespace {

bool is_mark(char c) {
  return c == '/' || c == '\\';
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Works on the text alone: "/a/b" gives "/a", while "/a" and "/" both give "/". Links are not
// looked at.
std::string parent_of(const std::string& host) {
  const size_t mark = host.find_last_of('/');
  if (mark == std::string::npos || mark == 0) return "/";
  return host.substr(0, mark);
}

/// Longer than that (a file system that keeps whole seconds), a directory that changed just
/// now is read again at every use until its times have settled.
constexpr int64_t kLongestSettleWaitNs = 50'000'000;

constexpr int64_t kSecondNs = 1'000'000'000;

/// The finest step the times show: whole seconds, or two, where they hold no fraction.
int64_t time_step_ns(const EntryStat& st) {
  // The second modulo keeps the fraction non-negative for times before the epoch, where % gives a
  // negative remainder.
  const auto fraction = [](int64_t ns) { return (ns % kSecondNs + kSecondNs) % kSecondNs; };
  int64_t step = 1;
  // The step grows tenfold while both times are multiples of it. Fractions of 120,000,000 and
  // 500,000,000 ns stop at 10,000,000, as 120,000,000 is no multiple of 100,000,000; two zero
  // fractions reach a full second, which is returned as two.
  while (step < kSecondNs && fraction(st.modified_ns) % (step * 10) == 0 &&
         fraction(st.changed_ns) % (step * 10) == 0) {
    step *= 10;
  }
  return step == kSecondNs ? 2 * kSecondNs : step;
}

/// A last component "nul" (in any case, also with a colon) names the null device.
bool names_null_device(std::string_view last) {
  if (!last.empty() && last.back() == ':') last.remove_suffix(1);
  return same_name_ignoring_case(last, "nul");
}

// Matches without recursion by going back to the latest star only. For "*ab" and "aab" the first
// try takes "a" and fails at the second "a"; the star then swallows one character and "ab" matches
// the rest.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    // A star is a wildcard even where the name holds a star itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the name used up, leftover stars may stand for nothing; any other leftover pattern
  // character means no match.
  return p == pattern.size();
}

}  // namespace

// "c:\GAMES\\DOOM.ZIP" gives drive C, absolute, and the components GAMES and DOOM.ZIP.
// "C:DOOM.ZIP" is not absolute and so starts from that drive's current directory.
DosPath split_dos_path(std::string_view path) {
  DosPath out;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    out.drive = ascii_upper(path[0]);
    path.remove_prefix(2);
  }
  out.absolute = !path.empty() && is_mark(path[0]);
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_mark(path[i])) ++i;
    const size_t start = i;
    while (i < path.size() && !is_mark(path[i])) ++i;
    if (i > start) out.components.emplace_back(path.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> match_component(std::string_view wanted,
                                           const std::vector<std::string>& entries) {
  const std::string* best = nullptr;
  for (const std::string& entry : entries) {
    // An exact match ends the search at once, even after a match in another case was noted.
    // Without one, "readme" picks "README" over "Readme", since E sorts before e in byte order.
    if (entry == wanted) return entry;
    if (same_name_ignoring_case(entry, wanted) && (!best || entry < *best)) best = &entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

bool has_wildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (glob_match(pattern, name)) return true;
  // "*.*" needs a dot and so fails on "MAKEFILE" at first; without its last two characters it is
  // "*", which matches.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

DosFiles::DosFiles(DiskSpace& disk, Storage& storage)
    : disk_(disk), storage_(storage), start_cwd_(storage.current_dir()) {}

DosFiles::~DosFiles() = default;

EntryStat DosFiles::target_of(const std::string& host) const {
  return storage_.follow(host).stat;
}

bool DosFiles::is_directory(const std::string& host) const {
  return target_of(host).type == EntryType::directory;
}

// A drive has an entry only after a change_dir on it; until then it stands at the directory the
// process had when this object was made.
std::string DosFiles::drive_dir(char drive) const {
  const auto found = drive_dirs_.find(drive);
  return found == drive_dirs_.end() ? start_cwd_ : found->second;
}

std::string DosFiles::current_host_dir() const {
  return drive_dir(current_drive_);
}

// An absolute path starts at the root whatever its drive, so "C:\X" and "D:\X" are the same entry.
std::string DosFiles::start_dir(const DosPath& path) const {
  if (path.absolute) return "/";
  return drive_dir(path.drive ? path.drive : current_drive_);
}

// Only the name is upper-cased for the key; the directory must be the same host path text as at
// the deletion.
std::string DosFiles::remembered_spelling(const std::string& dir, const std::string& name) const {
  const auto found = deleted_spellings_.find(join(dir, ascii_upper_cased(name)));
  return found == deleted_spellings_.end() ? name : found->second;
}

std::optional<DosFiles::Walked> DosFiles::walk(const DosPath& path, bool allow_new) const {
  Walked walked{start_dir(path), {}};
  if (!is_directory(walked.host)) return std::nullopt;
  for (size_t i = 0; i < path.components.size(); ++i) {
    const std::string& component = path.components[i];
    const bool last = i + 1 == path.components.size();
    if (component == "." || component == "..") {
      // ".." cuts the host path's text, so after a symbolic link it leads back to the directory
      // holding the link, not to the parent of the link's target.
      if (component == "..") walked.host = parent_of(walked.host);
      walked.spelled.push_back(component);
      continue;
    }
    std::string spelling = component;
    // The single look-up comes first because it spares reading the directory when the spelling
    // given is right.
    if (storage_.stat(join(walked.host, component)).type == EntryType::none) {
      const auto match = match_component(component, entries_of(walked.host));
      if (match) {
        spelling = *match;
      } else if (last && allow_new) {
        // Only the last component may be new; a missing directory on the way fails the walk even
        // with `allow_new`.
        spelling = remembered_spelling(walked.host, component);
      } else {
        return std::nullopt;
      }
    }
    walked.host = join(walked.host, spelling);
    walked.spelled.push_back(spelling);
    // The last component may be of any type, so callers that need a directory there must test for
    // it themselves.
    if (!last && !is_directory(walked.host)) return std::nullopt;
  }
  return walked;
}

std::optional<std::string> DosFiles::resolve(std::string_view dos_path, bool allow_new) const {
  const DosPath path = split_dos_path(dos_path);
  if (!path.drive && !path.absolute && path.components.empty()) return std::nullopt;
  auto walked = walk(path, allow_new);
  if (!walked) return std::nullopt;
  return walked->host;
}

std::string DosFiles::host_spelling(std::string_view word) const {
  DosPath path = split_dos_path(word);
  if (path.components.empty()) {
    // Without a drive or components the word is empty or made of directory marks alone, and it
    // stays as it is.
    if (!path.drive) return std::string(word);
    return path.absolute ? std::string("/") : drive_dir(path.drive);
  }
  std::string pattern;
  if (has_wildcards(path.components.back())) {
    pattern = path.components.back();
    path.components.pop_back();
  }
  // With a pattern taken off, what remains is the directory part and must exist in full; without
  // one, the last component may be new.
  const auto walked = walk(path, pattern.empty());
  if (!walked) return std::string(word);
  std::string out;
  if (path.drive || path.absolute) {
    out = walked->host;
    if (!pattern.empty()) out = join(out, pattern);
  } else {
    for (const std::string& spelling : walked->spelled) {
      if (!out.empty()) out += '/';
      out += spelling;
    }
    if (!pattern.empty()) out = out.empty() ? pattern : out + "/" + pattern;
  }
  // A mark at the end of the word is kept, as "/", because splitting drops it.
  if (is_mark(word.back()) && out.back() != '/') out += '/';
  return out;
}

std::optional<std::string> DosFiles::listed_name(const std::string& host_path) const {
  const std::string dir = parent_of(host_path);
  const std::string name = host_path.substr(host_path.find_last_of('/') + 1);
  std::string other = name;
  // Turning the case of every letter makes a spelling that surely differs if the name has letters:
  // "Doom.Zip" becomes "dOOM.zIP". If that finds nothing, the directory need not be read.
  for (char& c : other) c = ascii_upper(c) == c ? ascii_lower(c) : ascii_upper(c);
  if (other == name || storage_.stat(join(dir, other)).type == EntryType::none) return host_path;
  const auto listed = match_component(name, entries_of(dir));
  if (!listed) return std::nullopt;
  return join(dir, *listed);
}

std::optional<std::string> DosFiles::parent_dir(const DosPath& path) const {
  if (path.components.empty()) return std::nullopt;
  DosPath parent = path;
  parent.components.pop_back();
  const auto walked = walk(parent, false);
  // The walk tests only components before its last, so the parent itself is tested here. The
  // component dropped above is not looked up, which lets it be a pattern or "nul".
  if (!walked || !is_directory(walked->host)) return std::nullopt;
  return walked->host;
}

std::vector<std::string> DosFiles::matching_entries(const DosPath& pattern) const {
  std::vector<std::string> found;
  const auto dir = parent_dir(pattern);
  if (!dir) return found;
  std::vector<std::string> names;
  for (const std::string& name : entries_of(*dir)) {
    if (wildcard_match(pattern.components.back(), name)) names.push_back(name);
  }
  // Sorting gives callers byte order, whatever order the directory was listed in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) found.push_back(join(*dir, name));
  return found;
}

int64_t DosFiles::settle_time_ns(const EntryStat& dir) const {
  if (settle_time_ns_ >= 0) return settle_time_ns_;
  return storage_.stamp_tick_ns() + time_step_ns(dir);
}

// The reference returned points into the cache: a later read of the same directory replaces the
// names, and forget_parent_of may remove them. Use or copy them before either can happen.
const std::vector<std::string>& DosFiles::entries_of(const std::string& host_dir) const {
  static const std::vector<std::string> none;
  Followed st = storage_.follow(host_dir);
  if (st.stat.type != EntryType::directory) {
    dir_entries_.erase(host_dir);
    return none;
  }
  DirEntries& entries = dir_entries_[host_dir];
  // Device and inode are compared as well as the times, so another directory put at the same path
  // is not taken for the old one.
  if (entries.kept && entries.device == st.device && entries.inode == st.stat.inode &&
      entries.modified_ns == st.stat.modified_ns && entries.changed_ns == st.stat.changed_ns) {
    return entries.names;
  }
  // Within a tick of a change the times may not show the next one: the rest of the tick is
  // waited out (a few milliseconds), so that what is read then can be kept.  The tick is the
  // stamping clock's, which on a file server may be far from this machine's: "now" is this
  // machine's time moved by the lead learned on the device (a bound that never runs ahead of
  // the stamping clock).
  const auto lead_found = stamp_lead_ns_.find(st.device);
  const int64_t lead = lead_found == stamp_lead_ns_.end() ? 0 : lead_found->second;
  const int64_t settle = settle_time_ns(st.stat);
  // For a tick of 4 ms and times with a step of 1 ns, a change at 100 ms settles at 104 ms and 1
  // ns; a look at 101 ms waits about 3 ms.
  const int64_t settles_at = std::max(st.stat.modified_ns, st.stat.changed_ns) + settle;
  int64_t now = storage_.now_ns() + lead;
  if (now <= settles_at && settles_at - now <= kLongestSettleWaitNs) {
    // The settling moment is in the stamping clock's time; taking off the lead turns it back into
    // this machine's.
    storage_.wait_until_ns(settles_at - lead);
    // The directory may have changed or gone during the wait, so its identity and times are taken
    // afresh before the names are read.
    st = storage_.follow(host_dir);
    if (st.stat.type != EntryType::directory) {
      dir_entries_.erase(host_dir);
      return none;
    }
    now = storage_.now_ns() + lead;
  }
  entries.names = storage_.list_names(host_dir);
  ++directory_reads_;
  entries.device = st.device;
  entries.inode = st.stat.inode;
  entries.modified_ns = st.stat.modified_ns;
  entries.changed_ns = st.stat.changed_ns;
  // `now` and the times both date from before the listing. A change made while the names were read
  // therefore shows as newer times at the next use, and an unsettled listing serves this call
  // only.
  entries.kept = std::max(entries.modified_ns, entries.changed_ns) + settle < now;
  return entries.names;
}

void DosFiles::forget_parent_of(const std::string& host_path, bool changed) const {
  const Followed st = storage_.follow(parent_of(host_path));
  if (st.stat.type == EntryType::none) {
    // Without the parent's identity its entries cannot be picked out, so the whole cache goes.
    dir_entries_.clear();
    return;
  }
  // The directory's times are now those of this run's change or of a later one, each stamped
  // before this look ended: less the time now, they are at most the stamping clock's lead.
  if (changed) {
    // If the server's clock is 3 s ahead and the look ends 2 ms after the stamp, the lead comes
    // out as 2.998 s: a little low, which makes waits longer but never too short.
    stamp_lead_ns_[st.device] =
        std::max(st.stat.modified_ns, st.stat.changed_ns) - storage_.now_ns();
  }
  // The same directory may have been reached under more than one path.
  std::erase_if(dir_entries_, [&st](const auto& entry) {
    return entry.second.device == st.device && entry.second.inode == st.stat.inode;
  });
}

bool DosFiles::file_exists(std::string_view dos_path) const {
  const DosPath path = split_dos_path(dos_path);
  if (path.components.empty()) return false;
  const std::string& last = path.components.back();
  if (names_null_device(last)) return parent_dir(path).has_value();
  if (has_wildcards(last)) {
    const auto found = matching_entries(path);
    return std::any_of(found.begin(), found.end(),
                       [this](const std::string& host) { return host_is_file(host); });
  }
  const auto host = resolve(dos_path);
  return host && host_is_file(*host);
}

bool DosFiles::path_exists(std::string_view dos_pattern) const {
  const DosPath path = split_dos_path(dos_pattern);
  if (path.components.empty()) {
    return (path.drive || path.absolute) && is_directory(start_dir(path));
  }
  const std::string& last = path.components.back();
  if (names_null_device(last)) return parent_dir(path).has_value();
  if (has_wildcards(last)) return !matching_entries(path).empty();
  const auto host = resolve(dos_pattern);
  return host && target_of(*host).type != EntryType::none;
}

bool DosFiles::delete_file(std::string_view dos_path) {
  const auto host = resolve(dos_path);
  // is_directory follows links, so a link to a directory is refused like the directory itself.
  if (!host || is_directory(*host) || !storage_.remove_file(*host)) return false;
  forget_parent_of(*host, true);
  const std::string dir = parent_of(*host);
  const std::string name = host->substr(host->find_last_of('/') + 1);
  // The key is upper-cased and the value is not: after "Save.Dat" is deleted, creating "SAVE.DAT"
  // in that directory brings back "Save.Dat".
  deleted_spellings_[join(dir, ascii_upper_cased(name))] = name;
  return true;
}

bool DosFiles::change_dir(std::string_view dos_path) {
  const DosPath path = split_dos_path(dos_path);
  const auto host = resolve(dos_path);
  if (!host || !is_directory(*host)) return false;
  const char drive = path.drive ? path.drive : current_drive_;
  // The process moves only when the drive is the current one, and a failed move leaves the drive's
  // entry untouched. For another drive the directory is just noted, and select_drive moves there
  // later.
  if (drive == current_drive_ && !storage_.change_dir(*host)) return false;
  drive_dirs_[drive] = *host;
  return true;
}

bool DosFiles::select_drive(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return false;
  current_drive_ = ascii_upper(text[0]);
  // The drive is current even when its directory has gone; the results are not looked at.
  storage_.change_dir(current_host_dir());
  return true;
}

int64_t DosFiles::free_disk_space(std::string_view text) const {
  const char drive =
      !text.empty() && is_ascii_letter(text[0]) ? ascii_upper(text[0]) : current_drive_;
  return disk_.free_bytes(drive_dir(drive));
}

int64_t DosFiles::size_of_matching(std::string_view dos_pattern) const {
  const DosPath path = split_dos_path(dos_pattern);
  if (path.components.empty()) return 0;
  std::vector<std::string> hosts;
  if (has_wildcards(path.components.back())) {
    hosts = matching_entries(path);
  } else if (auto host = resolve(dos_pattern)) {
    hosts.push_back(*host);
  }
  int64_t total = 0;
  for (const std::string& host : hosts) {
    const EntryStat st = target_of(host);
    if (st.type == EntryType::file) total += st.size;
  }
  return total;
}

bool DosFiles::create_exclusive(std::string_view dos_path) {
  // An entry that differs only in case resolves to its own path, so "LOCK" is refused where "lock"
  // exists. A new name gets the spelling of a file deleted earlier, if one is remembered.
  const auto host = resolve(dos_path, true);
  // The owner line is for the administrator; the file counts from its creation on, and a
  // write that fails leaves it empty, which counts the same.
  if (!host || !storage_.create_new(*host, owner_line())) return false;
  forget_parent_of(*host, true);
  return true;
}

bool DosFiles::lock_directory(std::string_view dos_path) {
  const auto host = resolve(dos_path);
  // A path that names nothing counts as free, like a directory that cannot be locked.
  if (!host) return true;
  DirLock lock = storage_.lock_directory(*host);
  if (lock.held) locks_.push_back(std::move(lock.held));
  return !lock.held_elsewhere;
}

bool DosFiles::regular_file_exists(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  return host && target_of(*host).type == EntryType::file;
}

std::unique_ptr<FileReader> DosFiles::open_regular_file(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  return host ? storage_.open_regular(*host) : nullptr;
}

// The DOS walk handles ".." first, as text, and links are resolved in what it returns.
std::optional<std::string> DosFiles::real_path(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  if (!host) return std::nullopt;
  return storage_.real_path(*host);
}

std::optional<std::string> DosFiles::real_current_dir() const {
  return storage_.real_path(current_host_dir());
}

// Devices, FIFOs and other special entries count here too, whereas regular_file_exists takes
// regular files only.
bool DosFiles::host_is_file(const std::string& host_path) const {
  const EntryType type = target_of(host_path).type;
  return type != EntryType::none && type != EntryType::directory;
}

bool DosFiles::host_is_executable(const std::string& host_path) const {
  return storage_.executable(host_path);
}

RedirectCheck DosFiles::check_redirect(const std::string& host_path, bool output,
                                       bool append) const {
  const RedirectCheck check = storage_.check_redirect(host_path, output, append);
  // The parent is forgotten whatever the check returned, since output may have created the file.
  // `changed` stays false: it is not known that this call altered the directory, so its times must
  // not set the clock lead.
  if (output) forget_parent_of(host_path);
  return check;
}

}  // namespace quelm
