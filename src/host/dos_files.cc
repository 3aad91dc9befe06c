#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

std::string parent_of(const std::string& host) {
  const size_t mark = host.find_last_of('/');
  if (mark == std::string::npos || mark == 0) return "/";
  return host.substr(0, mark);
}

bool entry_exists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t nanoseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

/// Longer than that (a file system that keeps whole seconds), a directory that changed just
/// now is read again at every use until its times have settled.
constexpr int64_t kLongestSettleWaitNs = 50'000'000;

int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

/// How long a further change may leave a directory's times as they were: a tick of the clock
/// that stamps them, plus the step of the file system's times as far as they show it (whole
/// seconds, or two, where they hold no fraction).
int64_t default_settle_time_ns(const struct stat& st) {
  timespec tick{};
  clock_getres(CLOCK_REALTIME_COARSE, &tick);
  int64_t step = 1;
  while (step < 1'000'000'000 && st.st_mtim.tv_nsec % (step * 10) == 0 &&
         st.st_ctim.tv_nsec % (step * 10) == 0) {
    step *= 10;
  }
  if (step == 1'000'000'000) step = 2'000'000'000;
  return nanoseconds(tick) + step;
}

/// A last component "nul" (in any case, also with a colon) names the null device.
bool names_null_device(std::string_view last) {
  if (!last.empty() && last.back() == ':') last.remove_suffix(1);
  return same_name_ignoring_case(last, "nul");
}

std::optional<std::string> real_host_path(const std::string& host) {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(host.c_str(), nullptr), free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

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
  return p == pattern.size();
}

}  // namespace

std::vector<std::string> list_host_dir(const std::string& host_dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(host_dir.c_str()), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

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
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

DosFiles::DosFiles(DiskSpace& disk) : disk_(disk) {
  char buffer[PATH_MAX];
  start_cwd_ = getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// The kernel drops the locks with the descriptors.
DosFiles::~DosFiles() {
  for (const int fd : locked_dirs_) close(fd);
}

std::string DosFiles::drive_dir(char drive) const {
  const auto found = drive_dirs_.find(drive);
  return found == drive_dirs_.end() ? start_cwd_ : found->second;
}

std::string DosFiles::current_host_dir() const {
  return drive_dir(current_drive_);
}

std::string DosFiles::start_dir(const DosPath& path) const {
  if (path.absolute) return "/";
  return drive_dir(path.drive ? path.drive : current_drive_);
}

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
      if (component == "..") walked.host = parent_of(walked.host);
      walked.spelled.push_back(component);
      continue;
    }
    std::string spelling = component;
    if (!entry_exists(join(walked.host, component))) {
      const auto match = match_component(component, entries_of(walked.host));
      if (match) {
        spelling = *match;
      } else if (last && allow_new) {
        spelling = remembered_spelling(walked.host, component);
      } else {
        return std::nullopt;
      }
    }
    walked.host = join(walked.host, spelling);
    walked.spelled.push_back(spelling);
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
    if (!path.drive) return std::string(word);
    return path.absolute ? std::string("/") : drive_dir(path.drive);
  }
  std::string pattern;
  if (has_wildcards(path.components.back())) {
    pattern = path.components.back();
    path.components.pop_back();
  }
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
  if (is_mark(word.back()) && out.back() != '/') out += '/';
  return out;
}

std::optional<std::string> DosFiles::parent_dir(const DosPath& path) const {
  if (path.components.empty()) return std::nullopt;
  DosPath parent = path;
  parent.components.pop_back();
  const auto walked = walk(parent, false);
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
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) found.push_back(join(*dir, name));
  return found;
}

const std::vector<std::string>& DosFiles::entries_of(const std::string& host_dir) const {
  static const std::vector<std::string> none;
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    dir_entries_.erase(host_dir);
    return none;
  }
  DirEntries& entries = dir_entries_[host_dir];
  if (entries.kept && entries.device == st.st_dev && entries.inode == st.st_ino &&
      entries.modified_ns == nanoseconds(st.st_mtim) &&
      entries.changed_ns == nanoseconds(st.st_ctim)) {
    return entries.names;
  }
  // Within a tick of a change the times may not show the next one: the rest of the tick is
  // waited out (a few milliseconds), so that what is read then can be kept.
  const int64_t settle = settle_time_ns_ >= 0 ? settle_time_ns_ : default_settle_time_ns(st);
  const int64_t settles_at = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) + settle;
  int64_t now = now_ns();
  if (now <= settles_at && settles_at - now <= kLongestSettleWaitNs) {
    const int64_t wake = settles_at + 1;
    const timespec until{static_cast<time_t>(wake / 1'000'000'000),
                         static_cast<long>(wake % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      dir_entries_.erase(host_dir);
      return none;
    }
    now = now_ns();
  }
  entries.names = list_host_dir(host_dir);
  ++directory_reads_;
  entries.device = st.st_dev;
  entries.inode = st.st_ino;
  entries.modified_ns = nanoseconds(st.st_mtim);
  entries.changed_ns = nanoseconds(st.st_ctim);
  entries.kept = std::max(entries.modified_ns, entries.changed_ns) + settle < now;
  return entries.names;
}

void DosFiles::forget_parent_of(const std::string& host_path) const {
  struct stat st;
  if (stat(parent_of(host_path).c_str(), &st) != 0) {
    dir_entries_.clear();
    return;
  }
  // The same directory may have been reached under more than one path.
  std::erase_if(dir_entries_, [&st](const auto& entry) {
    return entry.second.device == st.st_dev && entry.second.inode == st.st_ino;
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
  if (!host) return false;
  struct stat st;
  return stat(host->c_str(), &st) == 0;
}

bool DosFiles::delete_file(std::string_view dos_path) {
  const auto host = resolve(dos_path);
  if (!host || is_directory(*host) || unlink(host->c_str()) != 0) return false;
  forget_parent_of(*host);
  const std::string dir = parent_of(*host);
  const std::string name = host->substr(host->find_last_of('/') + 1);
  deleted_spellings_[join(dir, ascii_upper_cased(name))] = name;
  return true;
}

bool DosFiles::change_dir(std::string_view dos_path) {
  const DosPath path = split_dos_path(dos_path);
  const auto host = resolve(dos_path);
  if (!host || !is_directory(*host)) return false;
  const char drive = path.drive ? path.drive : current_drive_;
  if (drive == current_drive_ && chdir(host->c_str()) != 0) return false;
  drive_dirs_[drive] = *host;
  return true;
}

bool DosFiles::select_drive(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return false;
  current_drive_ = ascii_upper(text[0]);
  // The drive is current even when its directory has gone; the results are not looked at.
  const int ignored = chdir(current_host_dir().c_str());
  (void)ignored;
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
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

bool DosFiles::create_exclusive(std::string_view dos_path) {
  const auto host = resolve(dos_path, true);
  if (!host) return false;
  const int fd = open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The owner line is for the administrator; the file counts from its creation on, and a
  // write that fails leaves it empty, which counts the same.
  const std::string owner = owner_line();
  std::string_view rest = owner;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
  forget_parent_of(*host);
  return true;
}

bool DosFiles::lock_directory(std::string_view dos_path) {
  const auto host = resolve(dos_path);
  if (!host) return true;
  const int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return !held;
  }
  locked_dirs_.push_back(fd);
  return true;
}

bool DosFiles::regular_file_exists(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  struct stat st;
  return host && stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<FileReader> DosFiles::open_regular_file(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  if (!host) return nullptr;
  const int fd = open(host->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileReader>(fd);
}

std::optional<std::string> DosFiles::real_path(std::string_view dos_path) const {
  const auto host = resolve(dos_path);
  if (!host) return std::nullopt;
  return real_host_path(*host);
}

std::optional<std::string> DosFiles::real_current_dir() const {
  return real_host_path(current_host_dir());
}

FileReader::~FileReader() {
  close(fd_);
}

size_t FileReader::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

bool DosFiles::host_is_file(const std::string& host_path) const {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DosFiles::host_is_executable(const std::string& host_path) const {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(host_path.c_str(), X_OK) == 0;
}

RedirectCheck DosFiles::check_redirect(const std::string& host_path, bool output,
                                       bool append) const {
  const int flags = output ? O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_NONBLOCK |
                                 O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_CLOEXEC;
  const int fd = open(host_path.c_str(), flags, 0666);
  if (fd < 0) return RedirectCheck::cannot_open;
  if (output) forget_parent_of(host_path);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return RedirectCheck::cannot_open;
  }
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    close(fd);
    return RedirectCheck::dup_failed;
  }
  const RedirectCheck result =
      fstat(copy, &st) == 0 ? RedirectCheck::ok : RedirectCheck::call_failed;
  close(copy);
  close(fd);
  return result;
}

}  // namespace quelm
