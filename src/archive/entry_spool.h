#pragma once
// Entries of a tree in the order a walk meets them, whatever order they come in, in bounded
// memory: what does not fit is written to files in a directory of the transaction's and merged
// back.  An archive packed from a walk lists its entries in that order already; then the spool
// holds one run and merging costs nothing.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelm {

class Storage;

/// True when `a` comes before `b` in the order of a walk that reads each directory's entries
/// sorted by name and goes into a directory right after its own entry: the names compared
/// component by component ("a/b" before "a.b", "a" before "a/b").
bool walk_order_less(std::string_view a, std::string_view b);

/// Records keyed by an entry's name, added in any order and read back in walk order as often
/// as needed (records of equal names in the order they were added), holding about `memory`
/// bytes.
class SortedSpool {
 public:
  SortedSpool(Storage& storage, std::string dir, size_t memory = size_t{1} << 20);
  ~SortedSpool();  ///< Removes the files it wrote.
  SortedSpool(const SortedSpool&) = delete;
  SortedSpool& operator=(const SortedSpool&) = delete;

  /// False when a file of the spool could not be written (errno tells why).
  bool add(std::string_view name, std::string_view payload);

  /// Hands every record to each(name, payload) in walk order until a call returns false.
  /// False when a file of the spool could not be read back.
  bool each(const std::function<bool(std::string_view name, std::string_view payload)>& each);

  /// The records one at a time in walk order, to be read beside another sequence.
  class Reader {
   public:
    virtual ~Reader() = default;
    /// The next record, valid until the next call; false after the last one or when a file of
    /// the spool could not be read back (then failed()).
    virtual bool next(std::string_view& name, std::string_view& payload) = 0;
    virtual bool failed() const = 0;
  };
  /// No record may be added once reading has begun; each call reads from the first record.
  std::unique_ptr<Reader> read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelm
