#pragma once
// A fake host for unit tests: a memory screen, scripted keys, a fake clock, fake disk space,
// fake probes, a recording process runner and a fixed environment.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "services/system.h"

namespace quelm::testing {

class MemoryTerminal : public Terminal {
 public:
  void present(const Frame& frame) override;
  void write_text(std::string_view text) override { written += text; }
  void write_error_line(std::string_view line) override { error_lines.emplace_back(line); }
  void suspend_for_child() override { ++children; }
  void resume_after_child() override {}
  VideoInfo video_info() const override { return video; }
  void restore() override { restored = true; }

  std::vector<Frame> frames;             ///< every frame presented
  std::vector<std::string> texts;        ///< the same frames as plain text
  std::string written;                   ///< text written like an outside program
  std::vector<std::string> error_lines;  ///< lines written to standard error
  VideoInfo video;
  int children = 0;
  bool restored = false;
};

class ScriptedKeyboard : public Keyboard {
 public:
  int read_key() override;
  std::deque<int> keys;  ///< keys to hand out; Enter (13) once they run out
  int reads = 0;
};

class FakeClock : public Clock {
 public:
  TimeOfDay time_of_day() override { return now; }
  void wait_ticks(int n) override {
    waits.push_back(n);
    total_ticks += n;
  }
  TimeOfDay now{12, 34, 56, 0};
  std::vector<int> waits;
  long total_ticks = 0;
};

/// Pretended free space; the identities are the real ones of the test's tree, except that the
/// directories in `pseudo_dirs` count as lying on a pseudo file system.
class FakeDiskSpace : public DiskSpace {
 public:
  int64_t free_bytes(const std::string&) override { return free; }
  std::optional<DirIdentity> identify(const std::string& host_path) override;
  int64_t free = int64_t{1} << 40;
  std::set<std::string> pseudo_dirs;
};

class FakeMemoryProbes : public MemoryProbes {
 public:
  int64_t free_memory() override { return memory; }
  int64_t free_environment() override { return environment; }
  int64_t memory = 589824;
  int64_t environment = 1024;
};

/// Records every program started; answers with `exit_code`, or runs `action` when set.  The
/// host's processes are those in `running`.
class RecordingProcessRunner : public ProcessRunner {
 public:
  std::optional<int> run(const ProcessSpec& spec) override;
  /// Notes how many programs had run.
  void end_descendants() override { descendants_ended_after.push_back(ran.size()); }
  std::string host_name() override { return host; }
  std::string user_name() override { return user; }
  std::string boot_id() override { return boot; }
  std::optional<RunningProcess> find_process(int64_t pid) override;
  std::vector<ProcessSpec> ran;
  std::function<std::optional<int>(const ProcessSpec&)> action;
  int exit_code = 0;
  std::string host = "here";
  std::string user = "alice";
  std::string boot = "boot-1";
  std::map<int64_t, RunningProcess> running;
  std::vector<size_t> descendants_ended_after;
};

/// The host's real storage operations on the test's tree, with a record of what the moves of
/// the archive's files changed and flushed, and a hook that makes chosen ones fail.  What the
/// DOS names, markers, locks and text files use passes through unwatched.
class WatchedStorage : public Storage {
 public:
  WatchedStorage();
  EntryStat stat(const std::string& path) override { return seen(real_->stat(path)); }
  Followed follow(const std::string& path) override;
  std::vector<DirEntry> list_entries(const std::string& dir) override {
    return seen(real_->list_entries(dir));
  }
  std::vector<std::string> list_names(const std::string& dir) override {
    return real_->list_names(dir);
  }
  /// Its removals are logged as "remove" with the path they take, and failed by the hook, as
  /// are its takings off of set-ID bits ("clear_set_id").  The hook is asked about each opening
  /// of a directory ("open_dir"), which is not logged.
  std::unique_ptr<OpenDir> open_dir(const std::string& path) override;
  bool make_dir(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  /// Logged as "rename" too, and failed by the same hook.
  NewName rename_new(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) override;
  bool remove_tree(const std::string& path) override;
  bool write_file(const std::string& path, std::string_view data) override;
  /// Logged as "write_file" too, and failed by the same hook.
  std::unique_ptr<FileWriter> open_write(const std::string& path) override;
  bool copy_file(const std::string& from, const std::string& to) override;
  bool sync(const std::string& path) override;
  bool sync_file_system(const std::string& path) override;
  bool take_mode(const std::optional<FileMode>& like, const std::string& to) override;
  bool write_later_than(const std::string& probe, int64_t time_ns) override;
  bool set_modified(const std::string& path, int64_t time_ns) override {
    return real_->set_modified(path, time_ns);
  }
  std::string read_link(const std::string& path) override { return real_->read_link(path); }
  bool replace_link(const std::string& path, const std::string& target) override {
    return real_->replace_link(path, target);
  }
  bool make_link(const std::string& path, const std::string& target, int64_t time_ns) override {
    return real_->make_link(path, target, time_ns);
  }
  bool make_hard_link(const std::string& existing, const std::string& path) override {
    return real_->make_hard_link(existing, path);
  }
  /// As the test sets it, whoever runs the tests.
  bool sets_any_owner() override { return any_owner; }
  bool any_owner = false;

  bool remove_file(const std::string& path) override { return real_->remove_file(path); }
  std::optional<FileMode> mode_of(const std::string& path) override { return real_->mode_of(path); }
  bool create_new(const std::string& path, std::string_view data) override {
    return real_->create_new(path, data);
  }
  std::unique_ptr<FileReader> open_regular(const std::string& path) override {
    return real_->open_regular(path);
  }
  bool executable(const std::string& path) override { return real_->executable(path); }
  RedirectCheck check_redirect(const std::string& path, bool output, bool append) override {
    return real_->check_redirect(path, output, append);
  }
  DirLock lock_directory(const std::string& dir) override { return real_->lock_directory(dir); }
  std::optional<std::string> real_path(const std::string& path) override {
    return real_->real_path(path);
  }
  std::string current_dir() override { return real_->current_dir(); }
  bool change_dir(const std::string& dir) override { return real_->change_dir(dir); }
  int64_t now_ns() override { return real_->now_ns(); }
  int64_t stamp_tick_ns() override { return real_->stamp_tick_ns(); }
  void wait_until_ns(int64_t time_ns) override { real_->wait_until_ns(time_ns); }

  /// "operation path" of every change and flush, in order ("rename" gives the target).
  std::vector<std::string> log;
  /// Returns true for an operation ("rename", "sync", ...) and path that is to fail.
  std::function<bool(const std::string& operation, const std::string& path)> fail;
  /// A file system whose change times follow the modification times (exFAT, FAT): every entry
  /// is seen with its modification time as its change time.
  bool changes_follow_modified = false;
  /// Refuses (EACCES), as the system does for an ordinary user, removing or adding an entry
  /// in a directory without the owner's write permission, and moving such a directory into
  /// another one; the owner may give it that permission.
  bool checks_write = false;

 private:
  class Watched;
  bool may_change(const std::string& dir);
  bool may_move(const std::string& from, const std::string& to);
  EntryStat seen(EntryStat e) const;
  std::vector<DirEntry> seen(std::vector<DirEntry> entries) const;
  bool watch(const std::string& operation, const std::string& path);
  std::unique_ptr<Storage> real_;
};

/// A whole tree in memory: files, directories and their times, the current directory, the
/// directory locks and the clock that stamps the times, which moves only when a test or a
/// wait moves it.  No symbolic links.  Every change stamps the entry and its directory.
class MemoryStorage : public Storage {
 public:
  MemoryStorage();
  /// Test set-up: entries ending in "/" are directories, the others files holding `data`;
  /// missing parents are made.  Changes the times as any change does.
  void add(const std::string& path, std::string_view data = {}, bool executable = false);
  /// What the file holds; nullopt when no file is there.
  std::optional<std::string> contents(const std::string& path) const;
  /// Sets an entry's times, as another program's change or `touch` would.
  void set_times(const std::string& path, int64_t time_ns);

  EntryStat stat(const std::string& path) override;
  Followed follow(const std::string& path) override { return {stat(path), 1}; }
  std::vector<DirEntry> list_entries(const std::string& dir) override;
  std::vector<std::string> list_names(const std::string& dir) override;
  /// Follows the directory (by its inode) where a rename takes it.
  std::unique_ptr<OpenDir> open_dir(const std::string& path) override;
  bool make_dir(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  NewName rename_new(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) override;
  bool remove_file(const std::string& path) override;
  bool remove_tree(const std::string& path) override;
  bool write_file(const std::string& path, std::string_view data) override;
  bool copy_file(const std::string& from, const std::string& to) override;
  bool create_new(const std::string& path, std::string_view data) override;
  /// Each write goes straight into the file.
  std::unique_ptr<FileWriter> open_write(const std::string& path) override;
  std::unique_ptr<FileReader> open_regular(const std::string& path) override;
  bool executable(const std::string& path) override;
  RedirectCheck check_redirect(const std::string& path, bool output, bool append) override;
  DirLock lock_directory(const std::string& dir) override;
  std::optional<std::string> real_path(const std::string& path) override;
  std::string current_dir() override { return cwd_; }
  bool change_dir(const std::string& dir) override;
  bool sync(const std::string& path) override { return exists(path); }
  bool sync_file_system(const std::string& path) override { return exists(path); }
  /// Memory files carry no mode or group: there is nothing to take over.
  std::optional<FileMode> mode_of(const std::string&) override { return std::nullopt; }
  bool take_mode(const std::optional<FileMode>&, const std::string& to) override {
    return exists(to);
  }
  bool write_later_than(const std::string& probe, int64_t time_ns) override;
  int64_t now_ns() override { return clock_ns + machine_ahead_ns; }
  int64_t stamp_tick_ns() override { return tick_ns; }
  void wait_until_ns(int64_t time_ns) override;
  bool set_modified(const std::string& path, int64_t time_ns) override {
    const auto node = nodes_.find(normal(path));
    if (node == nodes_.end()) return false;
    node->second.stat.modified_ns = time_ns;
    node->second.stat.changed_ns = clock_ns;
    return true;
  }
  std::string read_link(const std::string&) override { return {}; }
  bool replace_link(const std::string&, const std::string&) override { return false; }
  bool make_link(const std::string&, const std::string&, int64_t) override { return false; }
  bool make_hard_link(const std::string&, const std::string&) override { return false; }
  bool sets_any_owner() override { return false; }

  /// The time stamped on a change now; a fraction of a second, so that the times show
  /// nanoseconds.
  int64_t clock_ns = 1'700'000'000'123'456'789;
  int64_t tick_ns = 4'000'000;
  /// How far this machine's clock (now_ns and the waits) is ahead of the one that stamps the
  /// times, as a file server's may differ; negative: behind.
  int64_t machine_ahead_ns = 0;
  /// The times waited until, in order.
  std::vector<int64_t> waits;
  /// The directories locked now.
  std::vector<std::string> locked;

 private:
  struct Node {
    EntryStat stat;
    std::string data;
    bool executable = false;
  };
  class Open;
  /// `path` made absolute (from the current directory) without ".", ".." or doubled marks.
  std::string normal(const std::string& path) const;
  bool exists(const std::string& path) const { return nodes_.count(normal(path)) != 0; }
  bool is_dir(const std::string& normal_path) const;
  /// Stamps the entry (when it is there) and the directory that holds it.
  void touch(const std::string& normal_path);
  bool put_file(const std::string& normal_path, std::string_view data);
  /// Every entry at or below `normal_path`, keys in order.
  std::vector<std::string> subtree(const std::string& normal_path) const;

  std::map<std::string, Node> nodes_;
  std::string cwd_ = "/";
  uint64_t next_inode_ = 2;
};

/// Reads archives as the test says, through `action`; with none, no archive can be read.
/// Every read is recorded.  The action honours a data pass's choice of entries by asking
/// checks_data whether it finds an entry's data damaged.
class FakeArchiveReader : public ArchiveReader {
 public:
  using Action = std::function<ArchiveRead(const std::string& path, ArchivePass pass,
                                           const std::function<void(const ArchivedEntry&)>& each)>;
  struct Read {
    std::string path;
    ArchivePass pass;
    bool chosen_only = false;  ///< a data pass that checks the chosen entries only
    bool operator==(const Read&) const = default;
  };
  using ArchiveReader::read;
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each,
                   const DataChoice& check) override;
  /// During a read: whether it reads and checks the data of `entry`.
  bool checks_data(const ArchivedEntry& entry) const;
  Action action;
  std::vector<Read> reads;

 private:
  ArchivePass pass_ = ArchivePass::headers;
  const DataChoice* check_ = nullptr;
};

class FakeEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  const std::vector<std::string>& arguments() const override { return args; }
  std::map<std::string, std::string> variables;
  std::vector<std::string> args{"/usr/local/bin/quelm-net"};
};

/// A signal that ends the run, as the tests set it.
class FakeEndRequests : public EndRequests {
 public:
  int signal_number() const override { return number; }
  void shield_programs() override { shielded = true; }
  int number = 0;
  bool shielded = false;
};

/// Keeps every line a run writes to the system log.
class RecordingRunLog : public RunLog {
 public:
  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

/// A fake host and a System on it.
struct FakeHost {
  MemoryTerminal terminal;
  ScriptedKeyboard keyboard;
  FakeClock clock;
  FakeDiskSpace disk;
  FakeMemoryProbes probes;
  RecordingProcessRunner processes;
  FakeEnvironment environment;
  FakeEndRequests end_requests;
  WatchedStorage storage;
  FakeArchiveReader archives;
  RecordingRunLog run_log;

  Host host();
  /// A System for the edition; arguments and variables must be set before.
  std::unique_ptr<System> make_system(const Edition& edition = kNetworkEdition);
};

/// Runs `body` and reports whether it ended the program (ProgramExit).
bool ends_program(const std::function<void()>& body);

/// Row `row` (1-based) of a frame's plain text.
std::string row_text(const Frame& frame, int row);

}  // namespace quelm::testing
