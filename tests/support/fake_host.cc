/*
 * Supplies the test doubles that stand in for the outside world: screen, keyboard, processes,
 * storage, environment and archives, gathered by FakeHost into one Host. Most doubles follow one
 * pattern: they note the call in a public list, then answer from public fields or a hook that the
 * test fills in beforehand. Storage comes in two kinds. WatchedStorage sends calls on to the real
 * file system, passing changes through a log and a failure hook first, while MemoryStorage keeps a
 * whole tree in one sorted map keyed by normalized absolute path. Directory handles opened from
 * either kind refer back to their storage, so the storage must outlive them.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cerrno>

#include "host/ascii.h"
#include "host/posix_host.h"
#include "services/exit.h"

namespace quelm::testing {

std::optional<DirIdentity> FakeDiskSpace::identify(const std::string& host_path) {
  std::optional<DirIdentity> identity = posix_dir_identity(host_path);
  // Matches the path text exactly as given, so a test must list the directory in the same spelling
  // the program uses. A path with no real identity stays nullopt even when it is listed.
  if (identity && pseudo_dirs.contains(host_path)) identity->pseudo = true;
  return identity;
}

void MemoryTerminal::present(const Frame& frame) {
  // Both lists grow together, so an index into one finds the same screen in the other.
  frames.push_back(frame);
  texts.push_back(frame_to_text(frame));
}

int ScriptedKeyboard::read_key() {
  // Counted before the script is consulted, so reads also includes the calls answered after the
  // keys ran out and can exceed the number of keys scripted.
  ++reads;
  if (keys.empty()) return 13;
  const int key = keys.front();
  keys.pop_front();
  return key;
}

std::optional<int> RecordingProcessRunner::run(const ProcessSpec& spec) {
  // Recorded before the action runs, so the action finds its own spec at ran.back(), and a run
  // whose action returns nullopt or throws is still on record.
  ran.push_back(spec);
  if (action) return action(spec);
  return exit_code;
}

std::optional<RunningProcess> RecordingProcessRunner::find_process(int64_t pid) {
  const auto found = running.find(pid);
  if (found == running.end()) return std::nullopt;
  return found->second;
}

namespace {

// Expects an absolute path without a trailing slash. "/a/b" gives "/a"; "/a" has its only slash at
// position 0 and gives "/", as does "/" itself, so the root is its own parent.
std::string parent_path(const std::string& normal) {
  const size_t mark = normal.find_last_of('/');
  return mark == 0 ? "/" : normal.substr(0, mark);
}

}  // namespace

WatchedStorage::WatchedStorage() : real_(make_posix_storage()) {}

// Logs first and asks the hook second, so an operation made to fail still appears in the log.
// Callers put this on the left of &&, which keeps the real operation from running after a false
// result. It sets no errno itself.
bool WatchedStorage::watch(const std::string& operation, const std::string& path) {
  log.push_back(operation + " " + path);
  return !(fail && fail(operation, path));
}

// Looks at the owner's write bit instead of trying the change, so the answer does not depend on
// which user runs the tests; root would otherwise get past the permission.
bool WatchedStorage::may_change(const std::string& dir) {
  if (!checks_write || (real_->stat(dir).mode & kOwnerWrite) != 0) return true;
  errno = EACCES;
  return false;
}

bool WatchedStorage::may_move(const std::string& from, const std::string& to) {
  // A move takes an entry out of one directory and adds one to another, so both parents must be
  // writable.
  if (!may_change(parent_path(from)) || !may_change(parent_path(to))) return false;
  // A directory that changes parent must be writable itself, because its ".." entry changes.
  // Renaming "/a/d" to "/a/e" skips this test; moving it to "/b/d" needs write permission on
  // "/a/d" too.
  return real_->stat(from).type != EntryType::directory || parent_path(from) == parent_path(to) ||
         may_change(from);
}

// Wraps a real open directory so that work done through the handle reaches the same log, hook and
// permission test as work done by path. The path is fixed at opening and serves those three; the
// real handle does the operation itself. It holds a reference to the storage, which must live
// longer.
class WatchedStorage::Watched final : public OpenDir {
 public:
  Watched(WatchedStorage& storage, std::string path, std::unique_ptr<OpenDir> real)
      : storage_(storage), path_(std::move(path)), real_(std::move(real)) {}
  EntryStat self() override { return storage_.seen(real_->self()); }
  std::vector<DirEntry> entries() override { return storage_.seen(real_->entries()); }
  EntryStat stat(const std::string& name) override { return storage_.seen(real_->stat(name)); }
  std::unique_ptr<OpenDir> open_dir(const std::string& name) override {
    if (storage_.fail && storage_.fail("open_dir", path_ + "/" + name)) return nullptr;
    auto dir = real_->open_dir(name);
    // The child is wrapped as well, so a walk down a tree stays watched at every depth.
    return dir ? std::make_unique<Watched>(storage_, path_ + "/" + name, std::move(dir)) : nullptr;
  }
  bool remove_file(const std::string& name) override {
    // The order matters: log and hook, then the permission test, then the real removal. Each step
    // runs only if the one before it allowed the operation.
    return storage_.watch("remove", path_ + "/" + name) && storage_.may_change(path_) &&
           real_->remove_file(name);
  }
  bool remove_dir(const std::string& name) override {
    return storage_.watch("remove", path_ + "/" + name) && storage_.may_change(path_) &&
           real_->remove_dir(name);
  }
  bool may_read(const std::string& name, bool directory) override {
    return real_->may_read(name, directory);
  }
  EntryStat clear_set_id(const std::string& name) override {
    if (!storage_.watch("clear_set_id", path_ + "/" + name)) {
      // Since watch() sets no errno, a refusal by the hook is given one here, for callers that
      // look at the reason for an empty result.
      errno = EPERM;
      return {};
    }
    return real_->clear_set_id(name);
  }
  bool set_permissions(uint32_t bits) override {
    return storage_.watch("set_permissions", path_) && real_->set_permissions(bits);
  }

 private:
  WatchedStorage& storage_;
  const std::string path_;
  const std::unique_ptr<OpenDir> real_;
};

// Every stat that WatchedStorage or its open directories return passes through here, so the switch
// changes what all of them show and leaves the real files alone.
EntryStat WatchedStorage::seen(EntryStat e) const {
  if (changes_follow_modified) e.changed_ns = e.modified_ns;
  return e;
}

std::vector<DirEntry> WatchedStorage::seen(std::vector<DirEntry> entries) const {
  for (DirEntry& e : entries) e.stat = seen(e.stat);
  return entries;
}

Followed WatchedStorage::follow(const std::string& path) {
  Followed followed = real_->follow(path);
  followed.stat = seen(followed.stat);
  return followed;
}

std::unique_ptr<OpenDir> WatchedStorage::open_dir(const std::string& path) {
  if (fail && fail("open_dir", path)) return nullptr;
  auto dir = real_->open_dir(path);
  // The wrapper keeps a reference to this storage and must not outlive it.
  return dir ? std::make_unique<Watched>(*this, path, std::move(dir)) : nullptr;
}

bool WatchedStorage::make_dir(const std::string& path) {
  return watch("make_dir", path) && real_->make_dir(path);
}
bool WatchedStorage::rename(const std::string& from, const std::string& to) {
  // Only the target is logged and shown to the hook. A refused move is therefore in the log
  // although nothing changed on disk.
  return watch("rename", to) && may_move(from, to) && real_->rename(from, to);
}
NewName WatchedStorage::rename_new(const std::string& from, const std::string& to) {
  // A refusal by the hook or the permission test reports failed, never taken; taken can only come
  // from the real storage.
  return watch("rename", to) && may_move(from, to) ? real_->rename_new(from, to) : NewName::failed;
}
bool WatchedStorage::remove(const std::string& path) {
  return watch("remove", path) && may_change(parent_path(path)) && real_->remove(path);
}
bool WatchedStorage::remove_tree(const std::string& path) {
  return watch("remove_tree", path) && real_->remove_tree(path);
}
bool WatchedStorage::write_file(const std::string& path, std::string_view data) {
  return watch("write_file", path) && real_->write_file(path, data);
}
std::unique_ptr<FileWriter> WatchedStorage::open_write(const std::string& path) {
  // The hook decides on the opening alone. The real writer is handed back unwrapped, so later
  // writes and the close are neither logged nor made to fail.
  return watch("write_file", path) ? real_->open_write(path) : nullptr;
}
bool WatchedStorage::copy_file(const std::string& from, const std::string& to) {
  return watch("copy_file", to) && real_->copy_file(from, to);
}
bool WatchedStorage::sync(const std::string& path) {
  return watch("sync", path) && real_->sync(path);
}
bool WatchedStorage::take_mode(const std::optional<FileMode>& like, const std::string& to) {
  return watch("take_mode", to) && real_->take_mode(like, to);
}
bool WatchedStorage::sync_file_system(const std::string& path) {
  return watch("sync_file_system", path) && real_->sync_file_system(path);
}
bool WatchedStorage::write_later_than(const std::string& probe, int64_t time_ns) {
  return watch("write_later_than", probe) && real_->write_later_than(probe, time_ns);
}

namespace {

// Reads from its own copy of the data, so changing or removing the file after opening does not
// affect a read in progress.
class MemoryReader final : public FileReader {
 public:
  explicit MemoryReader(std::string data) : data_(std::move(data)) {}
  size_t read(char* buffer, size_t size) override {
    // Clamps to what is left, so the end shows as a read of 0. Ten bytes read through a buffer of
    // 4 come back as 4, 4, 2 and then 0.
    const size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  bool failed() const override { return false; }

 private:
  std::string data_;
  size_t at_ = 0;
};

// Holds a directory's name in the shared list for as long as the object lives; destroying it is
// the unlock. Copying is deleted because the first copy destroyed would release the lock for the
// others. The list is held by reference and must outlive the lock.
class MemoryLock final : public HeldLock {
 public:
  MemoryLock(std::vector<std::string>& locked, std::string dir)
      : locked_(locked), dir_(std::move(dir)) {
    locked_.push_back(dir_);
  }
  ~MemoryLock() override { std::erase(locked_, dir_); }
  MemoryLock(const MemoryLock&) = delete;
  MemoryLock& operator=(const MemoryLock&) = delete;

 private:
  std::vector<std::string>& locked_;
  std::string dir_;
};

}  // namespace

MemoryStorage::MemoryStorage() {
  // The root takes inode 1, and next_inode_ starts at 2, so no later entry shares its number. The
  // root must exist from the start, since an entry can only be made in an existing directory.
  nodes_["/"].stat = {EntryType::directory, 0, 1, clock_ns, clock_ns};
}

// Splits at the slashes and rebuilds the path from the parts that count. With the current
// directory "/a", the path "../b/./c/" becomes "/a/../b/./c/", and the parts left are b and c,
// giving "/b/c". An empty path gives the current directory. The map's keys have this form, so
// outside paths must pass through here before a lookup.
std::string MemoryStorage::normal(const std::string& path) const {
  std::vector<std::string> parts;
  const std::string whole = !path.empty() && path[0] == '/' ? path : cwd_ + "/" + path;
  size_t at = 0;
  // The bound includes the size so that a last part without a slash after it is still taken; the
  // step past that end then stops the loop.
  while (at <= whole.size()) {
    const size_t mark = std::min(whole.find('/', at), whole.size());
    const std::string part = whole.substr(at, mark - at);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../x" is "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = mark + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool MemoryStorage::is_dir(const std::string& normal_path) const {
  const auto found = nodes_.find(normal_path);
  return found != nodes_.end() && found->second.stat.type == EntryType::directory;
}

void MemoryStorage::touch(const std::string& normal_path) {
  for (const std::string& path : {normal_path, parent_path(normal_path)}) {
    const auto found = nodes_.find(path);
    // An entry just removed or moved away is skipped while its parent is still stamped. The
    // removing methods rely on this and call touch() after the erase.
    if (found == nodes_.end()) continue;
    found->second.stat.modified_ns = clock_ns;
    found->second.stat.changed_ns = clock_ns;
  }
}

bool MemoryStorage::put_file(const std::string& normal_path, std::string_view data) {
  // Tested before the lookup below, because operator[] would leave a blank node behind on a
  // refusal.
  if (!is_dir(parent_path(normal_path)) || is_dir(normal_path)) return false;
  Node& node = nodes_[normal_path];
  // Type none marks a node that operator[] has just made. An existing file keeps its inode and its
  // executable mark when it is overwritten. The zero times are replaced by touch() below.
  if (node.stat.type == EntryType::none) node.stat = {EntryType::file, 0, next_inode_++, 0, 0};
  node.data = data;
  node.stat.size = static_cast<int64_t>(data.size());
  touch(normal_path);
  return true;
}

// Returns copied keys rather than iterators, so callers may erase or rename nodes while they go
// through the result.
std::vector<std::string> MemoryStorage::subtree(const std::string& normal_path) const {
  std::vector<std::string> out;
  const std::string below = normal_path == "/" ? "/" : normal_path + "/";
  for (auto it = nodes_.lower_bound(normal_path); it != nodes_.end(); ++it) {
    // Keys starting with the same text can sort between a directory and its contents, because
    // characters such as "-" and "." come before "/". For "/a" the order is "/a", "/a.txt",
    // "/a/x", "/a0": "/a.txt" is passed over, "/a/x" is taken, and "/a0", sorting after "/a/",
    // ends the search.
    if (it->first != normal_path && it->first.rfind(below, 0) != 0) {
      if (it->first > below) break;
      continue;
    }
    out.push_back(it->first);
  }
  return out;
}

void MemoryStorage::add(const std::string& path, std::string_view data, bool executable) {
  // Must be read from the path as given, since normal() drops the trailing slash.
  const bool dir = !path.empty() && path.back() == '/';
  const std::string at = normal(path);
  std::string parent = "/";
  size_t mark = 0;
  // Starts after the leading slash and makes each parent from the top down, as make_dir() needs
  // the one above. For "/a/b/c" that is "/a", then "/a/b"; the last part is left for the code
  // below.
  while ((mark = at.find('/', mark + 1)) != std::string::npos) {
    parent = at.substr(0, mark);
    if (!is_dir(parent)) make_dir(parent);
  }
  if (dir) {
    make_dir(at);
  } else {
    put_file(at, data);
    nodes_[at].executable = executable;
  }
}

std::optional<std::string> MemoryStorage::contents(const std::string& path) const {
  const auto found = nodes_.find(normal(path));
  if (found == nodes_.end() || found->second.stat.type != EntryType::file) return std::nullopt;
  return found->second.data;
}

void MemoryStorage::set_times(const std::string& path, int64_t time_ns) {
  const auto found = nodes_.find(normal(path));
  if (found == nodes_.end()) return;
  found->second.stat.modified_ns = time_ns;
  found->second.stat.changed_ns = time_ns;
}

EntryStat MemoryStorage::stat(const std::string& path) {
  const auto found = nodes_.find(normal(path));
  return found == nodes_.end() ? EntryStat{} : found->second.stat;
}

std::vector<DirEntry> MemoryStorage::list_entries(const std::string& dir) {
  std::vector<DirEntry> out;
  for (const std::string& name : list_names(dir)) out.push_back({name, stat(dir + "/" + name)});
  return out;
}

std::vector<std::string> MemoryStorage::list_names(const std::string& dir) {
  std::vector<std::string> names;
  const std::string at = normal(dir);
  if (!is_dir(at)) return names;
  for (const std::string& path : subtree(at)) {
    // Keeps direct children only: listing "/a" takes "/a/x" and drops "/a/x/y". The first test is
    // needed for the root, which counts as its own parent and would otherwise list itself.
    if (path != at && parent_path(path) == at) names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

// A handle that remembers a directory by inode as well as by path. Methods go through where() or
// in() first, which bring path_ up to date after a rename. It must be made for an existing
// directory, as the constructor looks the inode up with operator[]; path_ is declared before
// inode_ because that lookup uses it.
class MemoryStorage::Open final : public OpenDir {
 public:
  Open(MemoryStorage& storage, std::string path)
      : storage_(storage), path_(std::move(path)), inode_(storage.nodes_[path_].stat.inode) {}
  EntryStat self() override { return storage_.stat(where()); }
  std::vector<DirEntry> entries() override {
    const std::string at = where();
    // An empty path would resolve to the current directory, so a directory that is gone must be
    // caught here.
    return at.empty() ? std::vector<DirEntry>{} : storage_.list_entries(at);
  }
  EntryStat stat(const std::string& name) override {
    return in(name) ? storage_.stat(path_ + "/" + name) : EntryStat{};
  }
  std::unique_ptr<OpenDir> open_dir(const std::string& name) override {
    if (!in(name) || !storage_.is_dir(path_ + "/" + name)) return nullptr;
    return std::make_unique<Open>(storage_, path_ + "/" + name);
  }
  bool remove_file(const std::string& name) override {
    return in(name) && storage_.remove_file(path_ + "/" + name);
  }
  bool remove_dir(const std::string& name) override {
    return in(name) && storage_.is_dir(path_ + "/" + name) && storage_.remove(path_ + "/" + name);
  }
  /// Every entry of the memory may be read.
  bool may_read(const std::string& name, bool) override {
    return in(name) && storage_.stat(path_ + "/" + name).type != EntryType::none;
  }
  /// Memory files carry no mode: there is nothing to take off.
  EntryStat clear_set_id(const std::string& name) override {
    const EntryStat e = stat(name);
    return e.type == EntryType::file ? e : EntryStat{};
  }
  /// Nor any to set.
  bool set_permissions(uint32_t) override { return !where().empty(); }

 private:
  /// Where the directory is now; empty once it has gone.
  std::string where() {
    // The inode is compared too, because another directory may have been made under the old name
    // since.
    const auto at = storage_.nodes_.find(path_);
    if (at != storage_.nodes_.end() && at->second.stat.inode == inode_) return path_;
    // Searches the whole tree for the inode. Numbers are handed out in rising order and not
    // reused, so a match is the same directory, moved; with no match the path stays empty.
    path_.clear();
    for (const auto& [path, node] : storage_.nodes_) {
      if (node.stat.inode == inode_ && node.stat.type == EntryType::directory) path_ = path;
    }
    return path_;
  }
  /// True when `name` is one entry's name and the directory is still there.
  bool in(const std::string& name) {
    // Calls where() last, which also refreshes path_. Callers must therefore test in() before they
    // build a path from path_.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           !where().empty();
  }

  MemoryStorage& storage_;
  std::string path_;
  const uint64_t inode_;
};

std::unique_ptr<OpenDir> MemoryStorage::open_dir(const std::string& path) {
  const std::string at = normal(path);
  return is_dir(at) ? std::make_unique<Open>(*this, at) : nullptr;
}

bool MemoryStorage::make_dir(const std::string& path) {
  const std::string at = normal(path);
  // Makes one level only: a missing parent or a name already in use, even by a directory, is a
  // failure.
  if (exists(at) || !is_dir(parent_path(at))) return false;
  nodes_[at].stat = {EntryType::directory, 0, next_inode_++, clock_ns, clock_ns};
  touch(at);
  return true;
}

bool MemoryStorage::rename(const std::string& from, const std::string& to) {
  const std::string source = normal(from);
  const std::string target = normal(to);
  if (!exists(source) || !is_dir(parent_path(target))) return false;
  if (source == target) return true;
  // An existing directory can be replaced only by another directory, and only while it is empty.
  if (is_dir(target) && !(is_dir(source) && list_names(target).empty())) return false;
  // A directory cannot move into itself: "/a" to "/a/b" is refused. The added slash keeps "/a" to
  // "/ab" allowed.
  if (target.rfind(source + "/", 0) == 0) return false;
  // Must come before the moves, since inserting a node under a key already in use would not take
  // effect.
  nodes_.erase(target);
  // Moves each node under its new key without copying it. From "/a" to "/b", "/a/x" becomes "/b"
  // plus "/x". Inodes stay the same, which lets open directories find their new place.
  for (const std::string& path : subtree(source)) {
    auto node = nodes_.extract(path);
    node.key() = target + path.substr(source.size());
    nodes_.insert(std::move(node));
  }
  // The source key is gone by now, so this stamps only the directory it left.
  touch(source);
  nodes_[target].stat.changed_ns = clock_ns;
  touch(target);
  return true;
}

NewName MemoryStorage::rename_new(const std::string& from, const std::string& to) {
  // Any existing target counts as taken, including the source's own name, which plain rename()
  // accepts.
  if (exists(to)) return NewName::taken;
  return rename(from, to) ? NewName::moved : NewName::failed;
}

bool MemoryStorage::remove(const std::string& path) {
  const std::string at = normal(path);
  if (!exists(at) || at == "/" || (is_dir(at) && !list_names(at).empty())) return false;
  nodes_.erase(at);
  // The entry is already erased, so only its parent gets the new time.
  touch(at);
  return true;
}

bool MemoryStorage::remove_file(const std::string& path) {
  return !is_dir(normal(path)) && remove(path);
}

bool MemoryStorage::remove_tree(const std::string& path) {
  const std::string at = normal(path);
  if (at == "/") return false;
  // A path that does not exist gives an empty list, and the call still succeeds.
  for (const std::string& entry : subtree(at)) nodes_.erase(entry);
  touch(at);
  return true;
}

bool MemoryStorage::write_file(const std::string& path, std::string_view data) {
  return put_file(normal(path), data);
}

bool MemoryStorage::copy_file(const std::string& from, const std::string& to) {
  const auto data = contents(from);
  return data && put_file(normal(to), *data);
}

bool MemoryStorage::create_new(const std::string& path, std::string_view data) {
  return !exists(path) && put_file(normal(path), data);
}

std::unique_ptr<FileWriter> MemoryStorage::open_write(const std::string& path) {
  class MemoryWriter final : public FileWriter {
   public:
    MemoryWriter(MemoryStorage& storage, std::string path)
        : storage_(storage), path_(std::move(path)) {}
    bool write(std::string_view data) override {
      // The file is read again on each write and the new data put after what it holds now. If it
      // was removed or renamed meanwhile, the write fails instead of making it anew.
      const auto file = storage_.contents(path_);
      return file && storage_.put_file(path_, *file + std::string(data));
    }
    bool close() override { return storage_.contents(path_).has_value(); }

   private:
    MemoryStorage& storage_;
    std::string path_;
  };
  const std::string at = normal(path);
  // Creates or empties the file at opening, before anything is written, and gives no writer when
  // the path is a directory or has no parent directory.
  if (!put_file(at, {})) return nullptr;
  return std::make_unique<MemoryWriter>(*this, at);
}

std::unique_ptr<FileReader> MemoryStorage::open_regular(const std::string& path) {
  auto data = contents(path);
  return data ? std::make_unique<MemoryReader>(std::move(*data)) : nullptr;
}

bool MemoryStorage::executable(const std::string& path) {
  const auto found = nodes_.find(normal(path));
  return found != nodes_.end() && found->second.stat.type == EntryType::file &&
         found->second.executable;
}

RedirectCheck MemoryStorage::check_redirect(const std::string& path, bool output, bool append) {
  const std::string at = normal(path);
  if (is_dir(at)) return RedirectCheck::cannot_open;
  if (!output) return exists(at) ? RedirectCheck::ok : RedirectCheck::cannot_open;
  // For output this does more than check: it creates a missing file and empties an existing one.
  // When appending, the present contents are written back, so the file keeps its data but gets new
  // times.
  const std::string kept = append ? contents(at).value_or("") : "";
  return put_file(at, kept) ? RedirectCheck::ok : RedirectCheck::cannot_open;
}

DirLock MemoryStorage::lock_directory(const std::string& dir) {
  DirLock lock;
  const std::string at = normal(dir);
  if (!is_dir(at)) return lock;
  // Compares normalized paths, so "/a" and "/a/" are one lock. A test can put a name into the list
  // itself to act as another holder.
  lock.held_elsewhere = std::find(locked.begin(), locked.end(), at) != locked.end();
  if (!lock.held_elsewhere) lock.held = std::make_unique<MemoryLock>(locked, at);
  return lock;
}

std::optional<std::string> MemoryStorage::real_path(const std::string& path) {
  const std::string at = normal(path);
  if (!exists(at)) return std::nullopt;
  return at;
}

bool MemoryStorage::change_dir(const std::string& dir) {
  const std::string at = normal(dir);
  if (!is_dir(at)) return false;
  cwd_ = at;
  return true;
}

bool MemoryStorage::write_later_than(const std::string& probe, int64_t time_ns) {
  // Moves the clock only as far as needed for the probe's stamp to be later. With the clock at
  // 100, a time of 100 moves it to 101, while a time of 90 leaves it alone.
  if (clock_ns <= time_ns) clock_ns = time_ns + 1;
  return write_file(probe, {});
}

void MemoryStorage::wait_until_ns(int64_t time_ns) {
  waits.push_back(time_ns);
  // The wait is measured on the machine's clock, but the stamping clock is what gets moved, hence
  // the subtraction. With the machine 5 ahead, clock 100 and a wait until 110, now_ns() is 105;
  // the clock becomes 106 and now_ns() 111, just past the time.
  if (now_ns() <= time_ns) clock_ns = time_ns + 1 - machine_ahead_ns;
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  auto exact = variables.find(std::string(name));
  if (exact != variables.end()) return exact->second;
  // An exact name wins; otherwise the first match in the map's order does. With both "PATH" and
  // "Path" set, asking for "path" gives the value of "PATH", as capitals sort first.
  for (const auto& [key, value] : variables) {
    if (same_name_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

ArchiveRead FakeArchiveReader::read(const std::string& path, ArchivePass pass,
                                    const std::function<void(const ArchivedEntry&)>& each,
                                    const DataChoice& check) {
  // Recorded before the action is looked at, so reads that fail for want of one are listed too. A
  // choice function counts only in a data pass.
  reads.push_back({path, pass, pass == ArchivePass::data && static_cast<bool>(check)});
  if (!action) return {false, {}, "Unrecognized archive format"};
  pass_ = pass;
  // Lends the caller's choice to checks_data() while the action runs. It points at the caller's
  // argument, so it is taken back once the action returns.
  check_ = &check;
  ArchiveRead result = action(path, pass, each);
  check_ = nullptr;
  return result;
}

bool FakeArchiveReader::checks_data(const ArchivedEntry& entry) const {
  if (pass_ != ArchivePass::data || check_ == nullptr) return false;
  // An empty choice means that every entry's data is checked.
  return !*check_ || (*check_)(entry);
}

Host FakeHost::host() {
  // The Host holds pointers to this object's members, so the FakeHost must stay in place and
  // outlive the Host and any System built on it.
  Host h;
  h.terminal = &terminal;
  h.keyboard = &keyboard;
  h.clock = &clock;
  h.disk = &disk;
  h.probes = &probes;
  h.processes = &processes;
  h.environment = &environment;
  h.end_requests = &end_requests;
  h.storage = &storage;
  h.archives = &archives;
  h.run_log = &run_log;
  return h;
}

std::unique_ptr<System> FakeHost::make_system(const Edition& edition) {
  return std::make_unique<System>(host(), edition);
}

bool ends_program(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit&) {
    return true;
  }
  return false;
}

std::string row_text(const Frame& frame, int row) {
  std::string out;
  for (int column = 1; column <= Frame::kColumns; ++column) {
    // Converts cell by cell to UTF-8, where a character outside ASCII takes several bytes, so a
    // byte offset in the result need not match a column.
    out += cp437_to_utf8(frame.at(row, column).ch);
  }
  return out;
}

}  // namespace quelm::testing
