#include "archive/entry_spool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <queue>
#include <vector>

#include "host/storage.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// How many runs are merged at once; more are merged a group at a time into one run first.
constexpr size_t kFanIn = 16;
/// What each run being merged reads ahead.
constexpr size_t kReadAhead = 4096;

/// Below zero when `a` comes first in walk order, zero for equal names.
int walk_order_compare(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    // The end of a component comes before any byte that goes on with it.
    if (a[i] == '/') return -1;
    if (b[i] == '/') return 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

/// A file's record: the name's and the payload's lengths, then their bytes.
void append_record(std::string& out, std::string_view name, std::string_view payload) {
  const uint32_t sizes[2] = {static_cast<uint32_t>(name.size()),
                             static_cast<uint32_t>(payload.size())};
  out.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
  out.append(name).append(payload);
}

/// One run's records read back in the order written.
class RunReader {
 public:
  explicit RunReader(std::unique_ptr<FileReader> file) : file_(std::move(file)) {}

  /// The next record into name() and payload(); false at the end of the run or when it cannot
  /// be read whole (then failed()).
  bool next() {
    uint32_t sizes[2];
    if (!take(reinterpret_cast<char*>(sizes), sizeof sizes, true)) return false;
    name_.resize(sizes[0]);
    payload_.resize(sizes[1]);
    return take(name_.data(), name_.size(), false) && take(payload_.data(), payload_.size(), false);
  }
  bool failed() const { return failed_; }
  const std::string& name() const { return name_; }
  const std::string& payload() const { return payload_; }

 private:
  /// `size` bytes into `out`; at the end of the file, false, and failed unless `may_end` and
  /// not a byte was taken.
  bool take(char* out, size_t size, bool may_end) {
    size_t taken = 0;
    while (taken < size) {
      if (at_ == buffer_.size()) {
        buffer_.resize(kReadAhead);
        buffer_.resize(file_->read(buffer_.data(), buffer_.size()));
        at_ = 0;
        if (buffer_.empty()) {
          failed_ = file_->failed() || !may_end || taken > 0;
          return false;
        }
      }
      const size_t n = std::min(size - taken, buffer_.size() - at_);
      std::memcpy(out + taken, buffer_.data() + at_, n);
      at_ += n;
      taken += n;
    }
    return true;
  }

  std::unique_ptr<FileReader> file_;
  std::string buffer_;
  size_t at_ = 0;
  bool failed_ = false;
  std::string name_;
  std::string payload_;
};

/// The records of the runs merged in walk order, the earlier run's first among equal names.
class RunMerger final : public SortedSpool::Reader {
 public:
  RunMerger(Storage& storage, const std::vector<std::string>& runs) {
    readers_.reserve(runs.size());
    for (const std::string& run : runs) {
      errno = 0;
      auto file = storage.open_regular(run);
      if (!file) {
        failed_ = true;
        return;
      }
      readers_.emplace_back(std::move(file));
    }
    for (size_t i = 0; i < readers_.size(); ++i) advance(i);
  }

  bool next(std::string_view& name, std::string_view& payload) override {
    if (last_ != kNone) advance(last_);
    last_ = kNone;
    if (failed_ || next_.empty()) return false;
    last_ = next_.top();
    next_.pop();
    name = readers_[last_].name();
    payload = readers_[last_].payload();
    return true;
  }
  bool failed() const override { return failed_; }

 private:
  static constexpr size_t kNone = ~size_t{0};
  /// The run's next record into the queue.
  void advance(size_t i) {
    if (readers_[i].next()) {
      next_.push(i);
    } else if (readers_[i].failed()) {
      failed_ = true;
    }
  }
  struct Later {
    const std::vector<RunReader>* readers;
    bool operator()(size_t a, size_t b) const {
      const std::string& x = (*readers)[a].name();
      const std::string& y = (*readers)[b].name();
      const int order = walk_order_compare(x, y);
      return order > 0 || (order == 0 && b < a);
    }
  };
  std::vector<RunReader> readers_;
  std::priority_queue<size_t, std::vector<size_t>, Later> next_{Later{&readers_}};
  size_t last_ = kNone;
  bool failed_ = false;
};

/// Tells the spools that share a directory apart.
std::atomic<uint64_t> spools_made{0};

}  // namespace

bool walk_order_less(std::string_view a, std::string_view b) {
  return walk_order_compare(a, b) < 0;
}

struct SortedSpool::Impl {
  Impl(Storage& s, std::string d, size_t m)
      : storage(s),
        prefix(std::move(d) + "/" + std::string(texts::spool_file_prefix.text) +
               std::to_string(spools_made++) + "-"),
        memory(m) {
    // Taken once: memory that grows by doubling leaves its smaller pieces behind.
    held.reserve(memory - memory / 4);
    records.reserve(std::max<size_t>(1, memory / 4 / sizeof(Held)));
  }

  /// A record held in memory: where its name starts in `held`, and the two lengths.
  struct Held {
    uint32_t at;
    uint32_t name_size;
    uint32_t payload_size;
  };

  /// True when the record fits beside those held.
  bool fits(std::string_view name, std::string_view payload) const {
    return records.size() < records.capacity() &&
           held.size() + name.size() + payload.size() <= held.capacity();
  }
  std::string_view name_of(const Held& h) const { return {held.data() + h.at, h.name_size}; }
  std::string_view payload_of(const Held& h) const {
    return {held.data() + h.at + h.name_size, h.payload_size};
  }

  /// The records held written to the last run when they go on from it in order, else sorted
  /// to a new run.
  bool spill() {
    if (records.empty()) return true;
    const bool goes_on = sorted && open && !walk_order_less(name_of(records.front()), last_written);
    if (!goes_on) {
      if (!close_run() || !settle_runs()) return false;
      sort_held();
      runs.push_back({new_file(), 0});
      errno = 0;
      open = storage.open_write(runs.back().file);
      if (!open) return false;
    }
    std::string out;
    for (const Held& h : records) {
      append_record(out, name_of(h), payload_of(h));
      if (out.size() >= kReadAhead) {
        if (!open->write(out)) return false;
        out.clear();
      }
    }
    last_written = name_of(records.back());
    if (!open->write(out)) return false;
    records.clear();
    held.clear();
    sorted = true;
    return true;
  }

  bool close_run() {
    if (!open) return true;
    errno = 0;
    const bool closed = open->close();
    open.reset();
    return closed;
  }

  std::string new_file() { return prefix + std::to_string(files_made++); }

  void sort_held() {
    if (sorted) return;
    // Records of equal names stay in the order added, which is the order of their places.
    std::sort(records.begin(), records.end(), [&](const Held& a, const Held& b) {
      const int order = walk_order_compare(name_of(a), name_of(b));
      return order < 0 || (order == 0 && a.at < b.at);
    });
    sorted = true;
  }

  /// The runs `group` merged into one new run; nothing when it cannot be written.
  std::optional<std::string> merged(const std::vector<std::string>& group) {
    std::string merged = new_file();
    errno = 0;
    auto out = storage.open_write(merged);
    if (!out) return std::nullopt;
    std::string pending;
    bool written = true;
    RunMerger merger(storage, group);
    std::string_view name;
    std::string_view payload;
    while (written && merger.next(name, payload)) {
      append_record(pending, name, payload);
      if (pending.size() >= kReadAhead) {
        written = out->write(pending);
        pending.clear();
      }
    }
    errno = 0;
    if (merger.failed() || !written || !out->write(pending) || !out->close()) {
      storage.remove_file(merged);
      return std::nullopt;
    }
    for (const std::string& run : group) storage.remove_file(run);
    return merged;
  }

  /// A run's file, and how many merges its records went through.
  struct Run {
    std::string file;
    unsigned level = 0;
  };

  /// The files of runs[first, end).
  std::vector<std::string> files_of(size_t first, size_t end) const {
    std::vector<std::string> files;
    for (size_t i = first; i < end; ++i) files.push_back(runs[i].file);
    return files;
  }

  /// Keeps the runs few whatever the count of records: once the last kFanIn runs are of one
  /// level they are merged into one run of the next (the levels only fall from the first run
  /// to the last, so a record is read once a level).  The runs keep their order.
  bool settle_runs() {
    while (runs.size() >= kFanIn) {
      const size_t first = runs.size() - kFanIn;
      const unsigned level = runs[first].level;
      if (runs.back().level != level) return true;
      auto run = merged(files_of(first, runs.size()));
      if (!run) return false;
      runs.resize(first);
      runs.push_back({std::move(*run), level + 1});
    }
    return true;
  }

  /// Merges neighbouring runs a group at a time, each record read once a round, until few
  /// enough are left to merge at once; the runs keep their order.
  bool fold_runs() {
    while (runs.size() > kFanIn) {
      std::vector<Run> folded;
      for (size_t first = 0; first < runs.size(); first += kFanIn) {
        const size_t end = std::min(runs.size(), first + kFanIn);
        if (end - first == 1) {
          folded.push_back(runs[first]);
          continue;
        }
        auto run = merged(files_of(first, end));
        if (!run) {
          // For the destructor: the runs merged so far are gone, their merged ones are not.
          runs.insert(runs.end(), folded.begin(), folded.end());
          return false;
        }
        folded.push_back({std::move(*run), runs[end - 1].level + 1});
      }
      runs = std::move(folded);
    }
    return true;
  }

  /// The records held in memory, sorted.
  class HeldReader final : public Reader {
   public:
    explicit HeldReader(const Impl& spool) : spool_(spool) {}
    bool next(std::string_view& name, std::string_view& payload) override {
      if (at_ == spool_.records.size()) return false;
      const Held& h = spool_.records[at_++];
      name = spool_.name_of(h);
      payload = spool_.payload_of(h);
      return true;
    }
    bool failed() const override { return false; }

   private:
    const Impl& spool_;
    size_t at_ = 0;
  };

  Storage& storage;
  const std::string prefix;
  const size_t memory;
  std::string held;
  std::vector<Held> records;
  bool sorted = true;
  std::vector<Run> runs;
  std::unique_ptr<FileWriter> open;  ///< The last run, while records may go on it.
  std::string last_written;
  size_t files_made = 0;
};

SortedSpool::SortedSpool(Storage& storage, std::string dir, size_t memory)
    : impl_(std::make_unique<Impl>(storage, std::move(dir), memory)) {}

SortedSpool::~SortedSpool() {
  impl_->close_run();
  for (const Impl::Run& run : impl_->runs) impl_->storage.remove_file(run.file);
}

bool SortedSpool::add(std::string_view name, std::string_view payload) {
  Impl& s = *impl_;
  if (!s.fits(name, payload) && !s.spill()) return false;
  if (!s.records.empty() && walk_order_less(name, s.name_of(s.records.back()))) s.sorted = false;
  s.records.push_back({static_cast<uint32_t>(s.held.size()), static_cast<uint32_t>(name.size()),
                       static_cast<uint32_t>(payload.size())});
  s.held.append(name).append(payload);
  return true;
}

namespace {

/// A spool whose files could not be written or merged.
class FailedReader final : public SortedSpool::Reader {
 public:
  bool next(std::string_view&, std::string_view&) override { return false; }
  bool failed() const override { return true; }
};

}  // namespace

std::unique_ptr<SortedSpool::Reader> SortedSpool::read() {
  Impl& s = *impl_;
  if (s.runs.empty()) {
    s.sort_held();
    return std::make_unique<Impl::HeldReader>(s);
  }
  if (!s.spill() || !s.close_run() || !s.fold_runs()) return std::make_unique<FailedReader>();
  return std::make_unique<RunMerger>(s.storage, s.files_of(0, s.runs.size()));
}

bool SortedSpool::each(
    const std::function<bool(std::string_view name, std::string_view payload)>& each) {
  const std::unique_ptr<Reader> reader = read();
  std::string_view name;
  std::string_view payload;
  while (reader->next(name, payload)) {
    if (!each(name, payload)) return true;
  }
  return !reader->failed();
}

}  // namespace quelm
