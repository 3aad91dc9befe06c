// Owner lines of marker files, and the listing and careful removal of the files the status
// view shows.

#include "host/owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

namespace quelm {

// A missing file, a line without a closing parenthesis or an unparsable state, parent or group
// gives nullopt. A start that can't be read only leaves start_ticks empty, so the other fields can
// still be used.
std::optional<ProcStat> read_proc_stat(int64_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // "PID (COMMAND) STATE PARENT GROUP ...": the command may hold blanks and parentheses, the
  // fields after it do not.
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(paren + 1));
  ProcStat stat;
  if (!(fields >> stat.state >> stat.parent >> stat.group)) return std::nullopt;
  // The start is field 22 of the line: the 20th after the command.
  std::string field;
  // State, parent and group were fields 1 to 3 after the command, so i = 3 to 19 reads 17 more and
  // `field` ends up holding the 20th. A short line puts the stream in a failed state, which the
  // check below turns into an empty start.
  for (int i = 3; i < 20 && fields >> field; ++i) {
  }
  if (fields && field.find_first_not_of("0123456789") == std::string::npos)
    stat.start_ticks = field;
  return stat;
}

namespace {

/// The moment this program started, as near as a static can tell.
const time_t g_started = time(nullptr);

std::string this_host() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so a name cut to fit
  // still ends in a null.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string this_user() {
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name) {
    return entry->pw_name;
  }
  // A user id without a passwd entry is written as its number, because an empty field would shift
  // the ones after it in the blank-separated owner line.
  return std::to_string(geteuid());
}

std::string utc_text(time_t when) {
  tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<time_t> parse_utc_text(const std::string& text) {
  tm utc{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // The fields are UTC, so timegm is needed; mktime would read them as local time.
  return timegm(&utc);
}

std::optional<std::string> start_ticks_of(int64_t pid) {
  const auto stat = read_proc_stat(pid);
  if (!stat || stat->start_ticks.empty()) return std::nullopt;
  return stat->start_ticks;
}

/// The wall-clock moment of a start in clock ticks since the boot.
std::optional<int64_t> wall_clock_of(const std::string& ticks) {
  std::ifstream system_stat("/proc/stat");
  std::string key;
  long long boot = -1;
  while (system_stat >> key) {
    if (key == "btime") {
      system_stat >> boot;
      break;
    }
  }
  const long per_second = sysconf(_SC_CLK_TCK);
  // At most 18 digits keeps std::stoll below the int64_t limit.
  if (boot < 0 || per_second <= 0 || ticks.empty() || ticks.size() > 18) return std::nullopt;
  // Whole seconds, rounded down: with 100 ticks a second, a boot at 1000000 and 4250 ticks give
  // 1000042.
  return static_cast<int64_t>(boot + std::stoll(ticks) / per_second);
}

bool is_number(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads at most 512 bytes, in one read, and refuses a symbolic link. A failure returns the same
// empty text as an empty file, which parse_owner_line turns into no owner.
std::string first_line(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[512];
  ssize_t got = 0;
  do {
    got = read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return {};
  const std::string text(buffer, static_cast<size_t>(got));
  return text.substr(0, text.find('\n'));
}

void list_into(const std::string& dir, const std::string& prefix, time_t now,
               std::vector<ListedFile>& out) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The names are collected and the stream closed before any recursion, so a deep tree doesn't
  // hold one open directory per level.
  closedir(stream);
  // Sorting is per directory, not by whole path: the files in "a" come before "a.txt", although
  // "a.txt" sorts before "a/x" as text.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // An entry that vanished since readdir is skipped. lstat reports a link as a link, so it
    // matches neither branch below.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_into(path, prefix + name + "/", now, out);
    } else if (S_ISREG(st.st_mode)) {
      ListedFile file;
      file.relative = prefix + name;
      file.host_path = path;
      // A modification time in the future counts as age 0.
      file.age_seconds = std::max<int64_t>(0, static_cast<int64_t>(now - st.st_mtime));
      file.owner = parse_owner_line(first_line(path));
      file.device = static_cast<uint64_t>(st.st_dev);
      file.inode = static_cast<uint64_t>(st.st_ino);
      out.push_back(file);
    }
  }
}

}  // namespace

std::string owner_line() {
  std::string line =
      this_host() + ' ' + std::to_string(getpid()) + ' ' + this_user() + ' ' + utc_text(g_started);
  const std::string boot = posix_boot_id();
  const auto ticks = start_ticks_of(getpid());
  // Boot and start are written together or not at all, since parse_owner_line rejects a line of
  // five fields.
  if (!boot.empty() && ticks) line += ' ' + boot + ' ' + *ticks;
  return line + '\n';
}

std::optional<MarkerOwner> parse_owner_line(std::string_view text) {
  if (const size_t end = text.find('\n'); end != std::string_view::npos) text = text.substr(0, end);
  std::istringstream fields{std::string(text)};
  MarkerOwner owner;
  std::string extra;
  if (!(fields >> owner.host >> owner.pid >> owner.user >> owner.started)) return std::nullopt;
  // With four fields the read of boot fails and the line is accepted; with five start_ticks is
  // missing, and with seven `extra` succeeds, so both are rejected.
  if (fields >> owner.boot && !(fields >> owner.start_ticks && !(fields >> extra))) {
    return std::nullopt;
  }
  if (owner.pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (!owner.start_ticks.empty() && !is_number(owner.start_ticks)) return std::nullopt;
  return owner;
}

OwnerState owner_state(const MarkerOwner& owner, ProcessRunner& here) {
  // parse_owner_line doesn't limit the length of the pid, so is_number must pass before
  // std::stoll, which throws on overflow.
  if (owner.host != here.host_name() || !is_number(owner.pid)) return OwnerState::unknown;
  const int64_t pid = std::stoll(owner.pid);
  if (pid <= 0) return OwnerState::unknown;
  if (!owner.boot.empty()) {
    const std::string boot = here.boot_id();
    if (boot.empty()) return OwnerState::unknown;
    // Compared before the process lookup, because after a reboot the same id can belong to an
    // unrelated process.
    if (owner.boot != boot) return OwnerState::stale;
  }
  const auto process = here.find_process(pid);
  if (!process) return OwnerState::stale;
  if (!owner.boot.empty()) {
    // Without a start to compare, the process can't be shown to be a different one, so the owner
    // counts as running.
    if (process->start_ticks.empty()) return OwnerState::running;
    return process->start_ticks == owner.start_ticks ? OwnerState::running : OwnerState::stale;
  }
  // An older line: the process id may have been given to a process that started after the
  // owner did; the two seconds cover the rounding of both times.
  const auto started = parse_utc_text(owner.started);
  // With an owner start of 1000, a process started at 1002 still counts as the owner and one at
  // 1003 doesn't. If either time is unknown, the result is running.
  if (started && process->started_utc && *process->started_utc > *started + 2) {
    return OwnerState::stale;
  }
  return OwnerState::running;
}

std::string posix_host_name() {
  return this_host();
}

std::string posix_user_name() {
  return this_user();
}

std::string posix_boot_id() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!(file >> id) || id.find_first_of(" \t") != std::string::npos) return {};
  return id;
}

std::optional<RunningProcess> posix_find_process(int64_t pid) {
  // Zero and negative ids make kill address process groups, and a larger value would not survive
  // the cast to pid_t.
  if (pid <= 0 || pid > INT_MAX) return std::nullopt;
  // Signal 0 only tests for existence. Other errors, such as EPERM for another user's process,
  // still mean that it exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  RunningProcess process;
  if (const auto ticks = start_ticks_of(pid)) {
    process.start_ticks = *ticks;
    process.started_utc = wall_clock_of(*ticks);
  }
  return process;
}

std::vector<ListedFile> list_files_below(const std::string& dir) {
  std::vector<ListedFile> files;
  // The time is taken once, so all ages in a listing refer to the same moment.
  list_into(dir, "", time(nullptr), files);
  return files;
}

bool still_as_listed(const ListedFile& file) {
  struct stat st {};
  if (lstat(file.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_dev) != file.device ||
      static_cast<uint64_t>(st.st_ino) != file.inode) {
    return false;
  }
  // A file system can reuse an inode number after a deletion, so the owner line is compared too.
  // Two files without a valid line compare equal here.
  return parse_owner_line(first_line(file.host_path)) == file.owner;
}

bool remove_listed_file(const ListedFile& file) {
  // False covers both a file that no longer matches and an unlink that failed.
  return still_as_listed(file) && unlink(file.host_path.c_str()) == 0;
}

}  // namespace quelm
