#pragma once
// QUELM's own record inside an archive whose format cannot hold every link: the symbolic
// links a kind leaves out and the names of each file with more than one.  Packing writes it in
// the transaction's directory and adds it under its fixed name at the top of the temporary
// archive; unpacking reads it in the staging directory, makes the links there and removes it,
// so the record is never in the work directory and never seen by the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/kinds.h"
#include "archive/listing.h"

namespace quelm {

struct System;
struct Paths;
struct StepFailure;
class Storage;

struct LinkRecord {
  struct Link {
    std::string name;  ///< Relative to the work directory.
    std::string target;
    int64_t modified_ns = 0;
    bool operator==(const Link&) const = default;
  };
  std::vector<Link> links;
  /// The names of one file each, in the order found; the first is the one the archive holds.
  std::vector<std::vector<std::string>> hard;
  /// While the work directory is walked: the group of each file of several names met.
  std::unordered_map<uint64_t, size_t> group_of;

  bool empty() const { return links.empty() && hard.empty(); }
};

/// While the work directory is walked: true when the record carries the entry that the kind
/// leaves for `reason` (a symbolic link, a second name), noted in the record.
bool record_carries(Storage& storage, const Paths& p, const KindSpec& kind, const WorkEntry& e,
                    Fixed reason, LinkRecord& record);

/// While the work directory is walked: notes a packed file that has more names.
void note_packed_file(const KindSpec& kind, const WorkEntry& e, LinkRecord& record);

/// After the walk: only the files met under more than one name keep their group.
void finish_record(LinkRecord& record);

/// The record as its file holds it.
std::string record_text(const LinkRecord& record);

/// The record that `text` holds; nothing when it is not whole.
std::optional<LinkRecord> parse_record(std::string_view text);

/// Writes the record in the transaction's directory and adds it to the temporary archive; the
/// record's entry for the packing proof.  An empty record is added only `over_old`, where the
/// temporary archive is a copy of one that may hold an older record; otherwise nothing is
/// done.  False, with the step in `why`, when it cannot be written or added.
bool add_record(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                const LinkRecord& record, bool over_old, std::vector<WorkEntry>& entry,
                StepFailure* why);

/// After unpacking, before anything moves: makes the links of the record `held` (the archive's
/// entry of it) in the staging directory and removes it; `made` gets the entries made, for the
/// proof (a name of a file that the archive lists too counts as listed).  A symbolic link is
/// made exactly as recorded; a hard link joins two names inside the staging directory.  False,
/// with the name and the reason in `why`, for a record that is not whole or a name that is
/// absolute, climbs out with "..", goes through a link or is taken.
bool restore_links(System& sys, const Paths& p, const ListedEntry& held,
                   std::vector<ListedEntry>& made, StepFailure* why);

}  // namespace quelm
