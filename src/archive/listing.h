#pragma once
// What an archive holds, for the proofs: read by the host's archive reader where the kind's
// format is one it reads, else from the archiver's own listing through the kind's parser; and
// the word splitter and number reader that the parser and the disk space check share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/archive_reader.h"
#include "host/storage.h"

namespace quelm {

struct KindSpec;
struct StepFailure;

/// One entry of an archive's listing, its name relative to the archive's root.
struct ListedEntry {
  std::string name;
  EntryType type = EntryType::file;
  int64_t size = 0;
  bool sized = true;  ///< False where the listing gives no size of its own (a tar hard link).
  /// For a second name of a file (a hard link), the name of the entry it shares the file
  /// with, where the listing gives it: both must be one file on disk.
  std::string second_name_of;
  bool operator==(const ListedEntry&) const = default;
};

/// Reads one archiver's listing line by line, as the archiver wrote it.
class ListingParser {
 public:
  virtual ~ListingParser() = default;
  virtual void line(std::string_view text) = 0;
  /// Called after the last line.
  virtual void finish() {}
  /// True when the listing had the shape of this archiver's listing: a listing that is not
  /// recognised proves nothing.
  bool recognised = false;
  /// The entries parsed; only the last may still change as further lines come.
  std::vector<ListedEntry> entries;
};

std::unique_ptr<ListingParser> make_arj_listing();

/// The words of a line one after the other, split at blanks.
class WordSplitter {
 public:
  explicit WordSplitter(std::string_view line) : line_(line) {}
  /// The next word; empty after the last.
  std::string_view next();
  /// What follows the blank that ends the last word taken.
  std::string_view rest() const;

 private:
  std::string_view line_;
  size_t at_ = 0;
};

/// The first words of a line and what follows them.
struct Fields {
  static constexpr size_t kMost = 8;
  std::array<std::string_view, kMost> word;
  size_t count = 0;
  std::string_view rest;  ///< After the blank that ends the last word taken.
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](size_t i) const { return word[i]; }
};

/// Up to `most` (at most Fields::kMost) words of the line.
Fields fields(std::string_view line, size_t most);

/// The digits as a number; nothing when the text is empty, holds anything but digits or is
/// too large for 64 bits.
std::optional<int64_t> number(std::string_view digits);

/// The name with its escapes taken out: \\ and the other C escapes, \ooo as an octal code.
/// The kept record writes its names with a few of these escapes.
std::string unescaped(std::string_view name);

/// The kind's proof listing in the file, parsed; nothing when it cannot be read or is not this
/// kind's listing.
std::optional<std::vector<ListedEntry>> read_listing(Storage& storage, const KindSpec& kind,
                                                     const std::string& path);

/// The kind's proof listing in the file, each entry handed to `each` once it is parsed whole;
/// false when it cannot be read or is not this kind's listing (then what was handed proves
/// nothing).
bool read_listing(Storage& storage, const KindSpec& kind, const std::string& path,
                  const std::function<void(ListedEntry&&)>& each);

/// An archive's name of an entry relative to the archive's root: "./a/b/" is "a/b".
std::string normal_name(std::string_view name);

/// What a reading of an archive finds beside its entries.
struct ArchiveFindings {
  bool read = false;         ///< A reading handed what it found here.
  bool set_id_owned = true;  ///< No regular file with a set-ID bit lacks its recorded owner.
  std::set<uint32_t> directory_modes;  ///< The permission bits that directories record.
};

/// The entries of the archive at the host path `path` as the archive reader reads them, each
/// handed to `each` as it is read; false, with the entry and the reader's words in `why`, when
/// the archive cannot be read whole.  A data pass checks the data of every entry, or, where
/// `checked` is given, of the entries whose names (relative to the archive's root) it holds.
/// With `found`, it gets what the reading finds beside the entries.
bool read_archive(ArchiveReader& reader, const std::string& path, ArchivePass pass,
                  const std::function<void(ListedEntry&&)>& each, StepFailure* why,
                  const std::unordered_set<std::string>* checked = nullptr,
                  ArchiveFindings* found = nullptr);

/// The entries of the archive at the host path `path` as the archive reader reads them (with
/// ArchivePass::data every entry's data read and checked too), names relative to the archive's
/// root; nothing, with the entry and the reader's words in `why`, when it cannot be read whole.
std::optional<std::vector<ListedEntry>> read_archive(ArchiveReader& reader, const std::string& path,
                                                     ArchivePass pass, StepFailure* why);

/// The names on disk that the archive reader gives otherwise than the archiver stores them
/// (KindSpec::read_name), by the name the reader gives; a name that two names on disk could
/// stand for, or that is itself a name on disk, stands for none.
class ReadNames {
 public:
  explicit ReadNames(const KindSpec& kind) : kind_(kind) {}
  /// First every name on disk once...
  void add(std::string_view name);
  /// ... then every name on disk once more.
  void check(std::string_view name);
  /// The name on disk that the reader's `name` stands for, in its place.
  void restore(std::string& name) const;
  /// The reader's names noted, for checking where the names on disk are not at hand: a name
  /// that is a name on disk too is given to `check`.
  std::vector<std::string> read() const;
  /// True when a name on disk stands for a reader's name.
  bool restores_any() const;

 private:
  const KindSpec& kind_;
  std::unordered_map<std::string, std::string> real_;
};

/// Gives each listed entry whose name the archive reader gives otherwise than the archiver
/// stores it (KindSpec::read_name) the one name of `names` (names on disk) that it stands for;
/// a name that two names on disk could stand for stays as read.
void restore_read_names(const KindSpec& kind, std::vector<ListedEntry>& listed,
                        const std::vector<std::string_view>& names);

/// A listing read back in walk order: hands each entry to `each` until a call returns false;
/// false when it cannot be read back.
using ListedInWalkOrder =
    std::function<bool(const std::function<bool(const ListedEntry& e)>& each)>;

/// An archive's listed entries by name (the last one where a name is listed twice); it
/// points into the listing, which must outlive it.
using ListedIndex = std::unordered_map<std::string_view, const ListedEntry*>;
ListedIndex index_of(const std::vector<ListedEntry>& entries);

}  // namespace quelm
