#pragma once
// The work directory as a tree: choosing and removing what a kind packs (the staging
// directory's side is in archive/staging.h).

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/kinds.h"
#include "archive/link_record.h"
#include "archive/listing.h"
#include "archive/transaction.h"
#include "host/storage.h"

namespace quelm {

struct Paths;

/// After a file-system operation on `file` failed (errno cleared before it): the file and the
/// system's reason, when it gave one, into `why`.
inline void refused(StepFailure* why, const std::string& file) {
  why->file = file;
  why->error = errno != 0 ? std::strerror(errno) : std::string();
}

/// Runs one file-system operation on `file`; when it fails, `why` gets the file and the
/// system's reason.
template <typename Operation>
bool attempt(StepFailure* why, const std::string& file, Operation&& operation) {
  errno = 0;
  if (operation()) return true;
  refused(why, file);
  return false;
}

/// What a killed run left: the transaction's directory, a temporary archive, a record being
/// written.
void clear_leftovers(Storage& storage, const Paths& p);

/// The work directory's entries that the kind packs, parents before their contents, each
/// directory read once; and the directories that hold an entry other than a directory that is
/// not packed (a link, a name left out, the archive).  A top-level entry under the name of
/// QUELM's own record is left, for a kind that has one.
struct WorkTree {
  std::vector<WorkEntry> packed;
  std::unordered_set<std::string> mixed;
  /// What the kind cannot hold and why, in the order of the walk; each stays on disk.
  struct Left {
    std::string name;
    Fixed reason;
  };
  std::vector<Left> left;
  /// What the kind cannot hold and QUELM's own record carries.
  LinkRecord record;
};

WorkTree collect(Storage& storage, const Paths& p, const KindSpec& kind);

/// The first file or link packed that the archive's listing lacks, or holds at another size
/// or of another type; nullptr when it holds every one.
const WorkEntry* first_not_held(const std::vector<WorkEntry>& packed, const ListedIndex& listed);

/// Removes what was packed and is in the archive (all of it when `listed` is null) as it is on
/// disk: files and links first, then the directories that are empty now, the deepest first.
void remove_packed(Storage& storage, const Paths& p, const std::vector<WorkEntry>& packed,
                   const ListedIndex* listed);

}  // namespace quelm
