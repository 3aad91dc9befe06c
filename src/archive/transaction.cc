#include "archive/transaction.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/kept.h"
#include "archive/kinds.h"
#include "archive/left_out.h"
#include "archive/listing.h"
#include "archive/own_dirs.h"
#include "archive/paths.h"
#include "archive/staging.h"
#include "archive/work_tree.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// Runs one of the kind's archivers for `step` in the work directory, or in `dir` where it is
/// given; false, with the program and its exit code in `why`, unless it ended with an exit
/// code up to `limit`.
bool run_step(System& sys, const KindSpec& kind, const Paths& p, StepFailure::Step step, Words argv,
              StepFailure* why, const std::string& output = {}, int limit = 0,
              const std::string& input = {}, const std::string& dir = {}) {
  // The program as it is looked for in the kind's archiver directory.
  std::string program = argv.empty() ? std::string() : sys.v.archiver_dir[kind.index] + argv[0];
  const std::optional<int> code =
      run_archiver(sys, kind, std::move(argv), dir.empty() ? p.work : dir, output, input);
  if (code && *code >= 0 && *code <= limit) return true;
  why->step = step;
  why->program = std::move(program);
  why->exit_code = code;
  return false;
}

/// The command `command` (a proof listing or a test) on one archive.
Words on_archive(System& sys, const KindSpec& kind, const Command& command,
                 const std::string& archive) {
  Words w = command_words(sys, kind, command);
  w.push_back(archive);
  return w;
}

/// Marks `why` as failed at `step` on `file`; false, for returning.
bool failed(StepFailure* why, StepFailure::Step step, const std::string& file = {}) {
  why->step = step;
  if (!file.empty()) why->file = file;
  return false;
}

/// A file-system step on `file`; false, with the step, the file and the reason in `why`.
template <typename Operation>
bool storage_step(StepFailure* why, StepFailure::Step step, const std::string& file,
                  Operation&& operation) {
  if (attempt(why, file, operation)) return true;
  why->step = step;
  return false;
}

/// The listing read into `listed` and put in walk order; false, with the step in `why`, when
/// it cannot be read or the spool not written.
template <typename Read>
bool fill(StagedListing& listed, const Paths& p, StepFailure* why, StepFailure::Step step,
          Read&& read) {
  bool added = true;
  errno = 0;
  const bool ok = read([&](ListedEntry&& e) {
    if (added) added = listed.add(std::move(e));
  });
  if (ok && added && listed.sort()) return true;
  if (ok) refused(why, p.own_dir);
  why->step = step;
  return false;
}

/// True when a step before the proof changes what the unpacker wrote: the archive holds
/// QUELM's record, or an entry written under another name is not under its own.
bool staging_changes(Storage& storage, const Paths& p, const StagedListing& listed) {
  return listed.record ||
         std::any_of(listed.rewritten.begin(), listed.rewritten.end(), [&](const Placed& e) {
           return !walked_as_listed(storage, p.staging, e.entry);
         });
}

/// The names on disk that the archive reader gives otherwise, of those a walk of the staging
/// directory found.
ReadNames read_names(Storage& storage, const Paths& p, ReadNames found) {
  for (const std::string& name : found.read()) {
    if (walked_entry(storage, p.staging, name).type != EntryType::none) found.check(name);
  }
  return found;
}

/// True when the unpacked files must lose their set-user-ID and set-group-ID bits: this run
/// may give files to any owner, so a file whose recorded owner the unpacker does not give back
/// is root's, and the kind gives none back, or the archive holds a set-ID file without its
/// owner (`set_id_owned` false: packed by zip -X, here or elsewhere).  Run by any other user, an
/// unpacker makes every file that user's own, and a set-ID bit then gives nobody more than the
/// user has: the bits stay, as the user could set them.
bool clears_set_id(System& sys, const KindSpec& kind, bool set_id_owned) {
  return sys.host.storage->sets_any_owner() && (!kind.restores_owners || !set_id_owned);
}

/// Puts right what the unpacker wrote otherwise than the archive holds it and proves the
/// staging directory against the listing, which gets the names on disk of those the archive
/// reader gives otherwise; the proof's walk takes the set-ID bits off where the owners are not
/// given back (`set_id_owned`: as for clears_set_id).  False, with the entry in `why`, when it
/// is not what the archive holds or keeps a set-ID bit it must lose.
bool prove_unpacked(System& sys, const KindSpec& kind, const Paths& p,
                    std::unique_ptr<StagedListing>& listed, std::unique_ptr<ReadDirs>& walked,
                    bool set_id_owned, StepFailure* why) {
  using Step = StepFailure::Step;
  Storage& storage = *sys.host.storage;
  const bool reads_archive = kind.listing == nullptr;
  const auto restore = [&](ReadNames found) {
    const ReadNames names = read_names(storage, p, std::move(found));
    if (!names.restores_any()) return true;
    auto restored = std::make_unique<StagedListing>(storage, kind, p.own_dir);
    if (!listed->restored(names, *restored)) {
      refused(why, p.own_dir);
      return false;
    }
    listed = std::move(restored);
    return true;
  };
  // The names the reader gives otherwise are found by the proof's walk, and the proof is made
  // again with them; where a step before the proof changes the staging directory, they are
  // found by a walk of their own first.
  bool names_restored = !reads_archive || kind.read_name == nullptr;
  if (!names_restored && staging_changes(storage, p, *listed)) {
    ReadNames found(kind);
    walk_in_order(storage, p.staging,
                  [&](std::string_view name, const EntryStat&) { found.add(name); });
    names_restored = true;
    if (!restore(std::move(found))) return failed(why, Step::check_entry);
  }
  const bool clear_set_id = clears_set_id(sys, kind, set_id_owned);
  StagedProof proof;
  for (;;) {
    if (reads_archive && !put_back_written_names(storage, p, *listed,
                                                 expanded(sys, texts::written_elsewhere), why)) {
      return failed(why, Step::check_entry);
    }
    if (kind.rebases_absolute_links && !restore_absolute_links(storage, p, *listed, why)) {
      return failed(why, Step::check_entry);
    }
    // The links of QUELM's own record count as the archive's entries, the record as none.
    std::vector<ListedEntry> made;
    std::optional<uint64_t> left_out;
    if (listed->record) {
      if (!restore_links(sys, p, listed->record->entry, made, why)) {
        return failed(why, Step::check_entry);
      }
      left_out = listed->record->order;
    }
    ReadNames found(kind);
    proof = StagedProof{};
    walked = std::make_unique<ReadDirs>(storage, p.own_dir);
    if (!prove_staged(storage, p.staging, *listed, left_out, std::move(made), reads_archive,
                      clear_set_id, names_restored ? nullptr : &found, walked.get(), proof)) {
      refused(why, p.own_dir);
      return failed(why, Step::check_entry);
    }
    // A name on disk that the reader gives otherwise is not listed: a proof that holds found
    // none.
    if (names_restored || proof.holds()) break;
    // Nothing before the proof changed the staging directory: it is proved again with them.
    names_restored = true;
    if (!restore(std::move(found))) return failed(why, Step::check_entry);
  }
  if (proof.missing) return failed(why, Step::check_entry, *proof.missing);
  if (proof.unlisted) {
    why->error = expanded(sys, texts::not_in_archive);
    return failed(why, Step::check_entry, *proof.unlisted);
  }
  if (proof.set_id_kept) {
    why->error = proof.set_id_kept->error;
    return failed(why, Step::clear_set_id, proof.set_id_kept->name);
  }
  return true;
}

bool unpack_steps(System& sys, const KindSpec& kind, const Paths& p, StepFailure* why) {
  using Step = StepFailure::Step;
  Storage& storage = *sys.host.storage;
  if (!storage_step(why, Step::make_dirs, p.staging, [&] {
        return make_marked_dir(sys, p.own_dir, p.own_mark) && storage.make_dir(p.staging);
      })) {
    return false;
  }
  const uint32_t staging_mode = storage.stat(p.staging).mode & 07777;
  const bool reads_archive = kind.listing == nullptr;
  // The space check's listing when it is this kind's proof listing of this very archive.
  const bool listed_before = !reads_archive && !sys.v.space_listing_kept.empty() &&
                             sys.v.space_listing_kept == p.kept_listing &&
                             storage.stat(p.archive) == sys.v.space_listing_archive &&
                             storage.rename(p.kept_listing, p.listing);
  auto listed = std::make_unique<StagedListing>(storage, kind, p.own_dir);
  // Where the archive reader reads the headers, it tells whether every set-ID file in them
  // records its owner, and the modes its directories record; an archiver's listing tells
  // nothing, and the kind decides.
  ArchiveFindings found;
  using EachListed = std::function<void(ListedEntry &&)>;
  const auto read_headers = [&](StepFailure* into) {
    return [&, into](const EachListed& each) {
      return read_archive(*sys.host.archives, p.archive, ArchivePass::headers, each, into, nullptr,
                          &found);
    };
  };
  // The reader's reading of the headers, where it reads them; else the archiver's listing.
  bool headers_read = false;
  if (!reads_archive && !listed_before && kind.reader_lists) {
    StepFailure unread;
    headers_read = fill(*listed, p, &unread, Step::read_archive, read_headers(&unread));
    if (!headers_read) {
      listed = std::make_unique<StagedListing>(storage, kind, p.own_dir);
      found = ArchiveFindings{};
    }
  }
  if (!reads_archive && !listed_before && !headers_read &&
      !run_step(sys, kind, p, Step::proof_listing,
                on_archive(sys, kind, kind.proof_listing, p.archive), why, p.listing)) {
    return false;
  }
  bool filled = false;
  if (!reads_archive) {
    if (!headers_read && !fill(*listed, p, why, Step::read_listing, [&](const EachListed& each) {
          return read_listing(storage, kind, p.listing, each);
        })) {
      if (why->file.empty()) why->file = p.listing;
      return false;
    }
    filled = true;
    if (listed->cannot_unpack) {
      why->error = expanded(sys, listed->cannot_unpack->reason);
      return failed(why, Step::cannot_unpack, listed->cannot_unpack->name);
    }
  }
  if (kind.links_read_first) {
    listed = std::make_unique<StagedListing>(storage, kind, p.own_dir);
    if (!fill(*listed, p, why, Step::read_archive, read_headers(why))) return false;
    filled = true;
    // The unpacker writes links as the archive holds them: nothing may be written through one.
    if (listed->through_link) return failed(why, Step::check_entry, *listed->through_link);
  }
  // A signal that ends the run starts no further program: the archive stays for the next.
  if (end_requested(sys)) return failed(why, Step::unpack);
  // The archive is read while its unpacker runs (the reading writes only the listing's spool
  // in the transaction's directory).  Where the unpacker fails, its own words are the ones
  // the user sees.
  StepFailure read_why;
  bool read = filled;
  std::unique_ptr<BackgroundWork> reading;
  if (!filled) {
    reading = start_beside(sys.host.background, [&] {
      read = fill(*listed, p, &read_why, Step::read_archive, read_headers(&read_why));
    });
  }
  const bool unpacked = run_step(sys, kind, p, Step::unpack, kind.unpack(sys, kind, p), why, {}, 0,
                                 {}, kind.unpacks_in_staging ? p.staging : std::string());
  if (reading) reading->wait();
  // What the reader finds that the unpacker cannot write is why what it wrote is not the
  // archive, whether it failed or not.
  if (read && listed->cannot_unpack) {
    *why = StepFailure{};
    why->error = expanded(sys, listed->cannot_unpack->reason);
    return failed(why, Step::cannot_unpack, listed->cannot_unpack->name);
  }
  if (!unpacked) return false;
  if (!read) {
    *why = std::move(read_why);
    return false;
  }
  // The proof's walk reads every staged directory: the record of the tree moved in takes what
  // is below the directories moved whole from it.
  std::unique_ptr<ReadDirs> walked;
  if (!prove_unpacked(sys, kind, p, listed, walked, found.set_id_owned, why)) return false;
  // On disk before anything moves: a power cut after the archive is gone must find the files.
  if (!storage_step(why, Step::flush, p.staging,
                    [&] { return storage.sync_file_system(p.staging); })) {
    return false;
  }
  MovedWhole moved{walked.get(), {}};
  if (!merge(storage, p, "", why, &moved)) {
    why->files_in_place = false;
    return failed(why, Step::move_in);
  }
  why->files_in_place = false;
  // The unpacker makes every directory as QUELM made the staging directory: where the archive
  // records no other mode, none is given.
  const auto other_mode = [&](uint32_t mode) { return mode != staging_mode; };
  if (kind.gives_directory_modes &&
      (!found.read ||
       std::any_of(found.directory_modes.begin(), found.directory_modes.end(), other_mode))) {
    give_directory_modes(storage, *sys.host.archives, p, moved);
  }
  if (!storage_step(why, Step::flush, p.work, [&] { return storage.sync_file_system(p.work); })) {
    return false;
  }
  if (!archive_leaves(sys, kind, p, listed->in_walk_order(), why, &moved)) {
    return failed(why, Step::archive_leaves);
  }
  return true;
}

/// Whether an unpacking may find the work directory as the last packing left it: only a kind
/// that leaves its files, and not in the network edition, where the times that tell the tree
/// is as packed span runs, and another machine's change to the shared work directory may not
/// show in them yet.
bool may_find_packed_tree(System& sys, const KindSpec& kind) {
  return !kind.moves && !sys.edition.network;
}

/// True when the files of the archive are in the work directory as a packing left them, and
/// the archive has left as after an unpacking; the walk's entries are set aside in the
/// transaction's directory, which goes.
bool unpacked_already(System& sys, const KindSpec& kind, const Paths& p) {
  if (!may_find_packed_tree(sys, kind)) return false;
  const bool done =
      make_marked_dir(sys, p.own_dir, p.own_mark) && leaves_without_unpacking(sys, kind, p);
  remove_marked_dir(*sys.host.storage, p.own_dir, p.own_mark);
  return done;
}

/// The directory a name lies in, relative to the work directory ("" at the top).
std::string_view directory_of(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

/// Writes the list of files for the packer: a directory whose every entry but its directories
/// is packed (so not one that holds the archive) takes one line that names all its files (arj
/// scans the directory anew for each line, which costs far more than the packing in a large
/// one); any other directory takes a line for each file.  The temporary archive, which would
/// appear in such a directory while arj packs, lies in the transaction's directory.
bool write_file_list(System& sys, const KindSpec& kind, const Paths& p, PackedTree& packed) {
  using Line = PackedTree::Line;
  const std::unique_ptr<FileWriter> list = sys.host.storage->open_write(p.file_list);
  if (!list) return false;
  const std::string every = expanded(sys, kind.file_list_all);
  bool written = true;
  const bool read = packed.each([&](const PackedTree::Entry& e) {
    if (e.stat.type == EntryType::directory || e.line == Line::whole) return true;
    if (e.line == Line::own) {
      written = list->write(e.name);
    } else if (const std::string_view dir = directory_of(e.name); !dir.empty()) {
      written = list->write(dir) && list->write("/") && list->write(every);
    } else {
      written = list->write(every);
    }
    return written = written && list->write("\n");
  });
  return read && written && list->close();
}

bool make_pack_dirs(System& sys, const Paths& p, StepFailure* why) {
  return storage_step(why, StepFailure::Step::make_dirs, p.scratch, [&] {
    return make_marked_dir(sys, p.own_dir, p.own_mark) && sys.host.storage->make_dir(p.scratch);
  });
}

/// Of an entry under the archive's real name when packing starts (a run unpacks its archive
/// away; another run of the network edition may have packed one since): true when it is a file
/// whose every header the archive reader reads as an archive of the kind, or that the kind's
/// archiver lists where the reader leaves the archive to it.  The packer adds to such an archive or
/// replaces it.  Anything else there is the user's, and no packer may take it in or put an
/// archive over it: false, with the entry and why in `why`.
bool archive_in_place_is_kinds(System& sys, const KindSpec& kind, const Paths& p,
                               StepFailure* why) {
  using Step = StepFailure::Step;
  const EntryType type = sys.host.storage->stat(p.archive).type;
  if (type == EntryType::none) return true;
  why->file = p.archive_in_work.empty() ? p.archive : p.archive_in_work;
  if (type != EntryType::file) {
    why->error = expanded(sys, texts::not_a_file);
    return failed(why, Step::not_an_archive);
  }
  const ArchiveRead read =
      sys.host.archives->read(p.archive, ArchivePass::headers, [](const ArchivedEntry&) {});
  if (read.ok && read.format == kind.format) return true;
  if (!read.ok && kind.listing != nullptr) {
    StepFailure unlisted;
    if (run_step(sys, kind, p, Step::proof_listing,
                 on_archive(sys, kind, kind.proof_listing, p.archive), &unlisted, p.listing) &&
        read_listing(*sys.host.storage, kind, p.listing, [](ListedEntry&&) {})) {
      return true;
    }
  }
  why->error = read.ok ? expanded(sys, texts::other_format) : read.error;
  return failed(why, Step::not_an_archive);
}

/// The temporary archive, packed from the whole work directory.
bool pack_whole(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                WorkTree& tree, StepFailure* why) {
  using Step = StepFailure::Step;
  Storage& storage = *sys.host.storage;
  if (!kind.file_list_all.text.empty() && !storage_step(why, Step::file_list, p.file_list, [&] {
        return write_file_list(sys, kind, p, tree.packed);
      })) {
    return false;
  }
  if (kind.adds_to_archive && storage.stat(p.archive).type == EntryType::file &&
      !storage_step(why, Step::copy_archive, p.temporary,
                    [&] { return storage.copy_file(p.archive, p.temporary); })) {
    return false;
  }
  return run_step(sys, kind, p, Step::pack, kind.pack(sys, kind, p, method), why, {},
                  kind.pack_exit_limit);
}

/// Runs one of the update's archivers on the names, one to a line of the list `names`, which
/// becomes the list of files; in `dir`, else in the work directory.
bool update_step(System& sys, const KindSpec& kind, const Paths& p, Words argv,
                 const std::string& names, int limit, StepFailure* why,
                 StepFailure::Step step = StepFailure::Step::pack, const std::string& dir = {}) {
  if (!storage_step(why, StepFailure::Step::file_list, p.file_list,
                    [&] { return sys.host.storage->rename(names, p.file_list); })) {
    return false;
  }
  return run_step(sys, kind, p, step, std::move(argv), why, {}, limit,
                  kind.update.list_on_input ? p.file_list : std::string(), dir);
}

/// The temporary archive, the kept one with what changed removed and added.  The kept archive
/// itself becomes the temporary one (copied only where it cannot be moved): every file it
/// holds is in the work directory, which is packed in full when the update fails, so from here
/// on it serves nothing else, and its data is written once, by the archiver's update.
bool pack_changes(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                  const KeptChanges& changes, StepFailure* why) {
  Storage& storage = *sys.host.storage;
  if (!storage_step(why, StepFailure::Step::copy_archive, p.temporary, [&] {
        return storage.rename(p.kept_archive, p.temporary) ||
               storage.copy_file(p.kept_archive, p.temporary);
      })) {
    return false;
  }
  // Removed first: an entry whose type changed goes before its new one comes in.  In the
  // scratch directory, empty while the archiver reads the names: zip takes a name that is a
  // directory where it runs (a file that became one, a link to one) for that directory's
  // entry, and finding none, fails.
  if (changes.removed != 0 &&
      !update_step(sys, kind, p, kind.update.remove(sys, kind, p), p.removed_list, 0, why,
                   StepFailure::Step::pack, p.scratch)) {
    return false;
  }
  if (changes.added == 0) return true;
  return update_step(sys, kind, p, kind.update.add(sys, kind, p, method), p.added_list,
                     kind.pack_exit_limit, why);
}

/// The names of the entries an update wrote, with the names the archive reader gives them
/// where it reads some otherwise; nothing (every entry's data is checked) where they are too
/// many or cannot be read.
std::optional<std::unordered_set<std::string>> written_names(System& sys, const KindSpec& kind,
                                                             const Paths& p,
                                                             const KeptChanges& changes) {
  if (changes.written > kMostNamesChecked) return std::nullopt;
  std::unordered_set<std::string> names;
  if (!sys.host.storage->read_lines(p.written_list, [&](std::string_view name) {
        names.emplace(name);
        if (kind.read_name != nullptr) names.insert(kind.read_name(name));
      })) {
    return std::nullopt;
  }
  return names;
}

/// Tests the temporary archive, proves from its listing that it holds every file packed and
/// QUELM's own record at their sizes now (with `exactly`, nothing else either), and renames it
/// into place; the kinds that move their files then remove what it holds.  Of a kind without
/// a test of its own, the archive reader checks the data of the entries `checked` names where
/// it is given, else of every entry; of an update (`exactly`) whose adding tested nothing
/// (KindSpec::Update::check), the reader checks them as it reads the headers, or where it
/// cannot, the kind's check tests them; of a kind with a test of its own, its check tests them
/// where they are given, else its test every entry.
bool finish_packing(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                    PackedTree& packed, const std::vector<WorkEntry>& record, bool exactly,
                    StepFailure* why, const std::unordered_set<std::string>* checked = nullptr) {
  using Step = StepFailure::Step;
  Storage& storage = *sys.host.storage;
  if (storage.stat(p.temporary).type != EntryType::file) {
    return failed(why, Step::pack, p.temporary);
  }
  // The archive's entries set aside in walk order, to be read beside the packed ones.
  auto listed = std::make_unique<ListedTree>(storage, p.own_dir);
  bool set_aside = true;
  int set_aside_error = 0;
  ArchiveTotals totals;
  const auto set_aside_each = [&](ListedEntry&& e) {
    totals.add(e);
    errno = 0;
    if (set_aside && !listed->add(e)) {
      set_aside = false;
      set_aside_error = errno;
    }
  };
  if (kind.listing == nullptr) {
    // Every entry's checksum checked: by the archiver's own test, the reader then reading the
    // headers; else by a reader other than the packer, which reads it whole.  Of an update,
    // the data of the entries it wrote, where their names are held.
    const bool tested = !kind.packing_test.empty();
    if (tested && exactly && kind.update.check != nullptr && checked != nullptr) {
      if (!checked->empty() && !update_step(sys, kind, p, kind.update.check(sys, kind, p),
                                            p.written_list, 0, why, Step::test_archive)) {
        return false;
      }
    } else if (tested && !run_step(sys, kind, p, Step::test_archive,
                                   on_archive(sys, kind, kind.packing_test, p.temporary), why)) {
      return false;
    }
    std::optional<ReadNames> names;
    if (kind.read_name != nullptr) {
      names.emplace(kind);
      if (!packed.each([&](const PackedTree::Entry& e) {
            names->add(e.name);
            return true;
          }) ||
          !packed.each([&](const PackedTree::Entry& e) {
            names->check(e.name);
            return true;
          })) {
        return failed(why, Step::proof, p.own_dir);
      }
    }
    if (!read_archive(
            *sys.host.archives, p.temporary, tested ? ArchivePass::headers : ArchivePass::data,
            [&](ListedEntry&& e) {
              if (names) names->restore(e.name);
              set_aside_each(std::move(e));
            },
            why, tested ? nullptr : checked)) {
      return failed(why, Step::read_archive);
    }
  } else {
    // The headers as the reader reads them where it can (the packer tested the data); else
    // the archiver's listing.
    const auto read_again = [&] {
      listed = std::make_unique<ListedTree>(storage, p.own_dir);
      set_aside = true;
      totals = ArchiveTotals{};
    };
    StepFailure unread;
    // Only an update proves exactly; of one that added nothing no data is to be tested.
    const bool untested =
        exactly && kind.update.check != nullptr && (checked == nullptr || !checked->empty());
    bool read = untested && checked != nullptr && kind.reader_lists &&
                read_archive(*sys.host.archives, p.temporary, ArchivePass::data, set_aside_each,
                             &unread, checked);
    if (untested && !read) {
      read_again();
      if (!update_step(sys, kind, p, kind.update.check(sys, kind, p), p.written_list, 0, why,
                       Step::test_archive)) {
        return false;
      }
    }
    if (!read &&
        (!kind.reader_lists || !read_archive(*sys.host.archives, p.temporary, ArchivePass::headers,
                                             set_aside_each, &unread))) {
      read_again();
      if (!run_step(sys, kind, p, Step::proof_listing,
                    on_archive(sys, kind, kind.proof_listing, p.temporary), why, p.listing)) {
        return false;
      }
      if (!read_listing(storage, kind, p.listing, set_aside_each)) {
        return failed(why, Step::read_listing, p.listing);
      }
    }
  }
  ListedTree& entries = *listed;
  const Held held = set_aside ? held_in(packed, entries) : Held{};
  if (!held.read) {
    errno = set_aside_error;
    refused(why, p.own_dir);
    return failed(why, Step::proof);
  }
  if (held.missing) return failed(why, Step::proof, *held.missing);
  if (const auto missing = first_not_held(record, entries)) {
    return failed(why, Step::proof, *missing);
  }
  if (exactly && !held.exactly) return failed(why, Step::proof);
  // The archive is on disk before it takes the real name, and the name before a file goes.
  // It takes the mode and group of the archive it replaces, so every user of it can go on.
  if (!storage_step(why, Step::rename_archive, p.temporary,
                    [&] { return storage.take_mode(replaced_mode(sys, p), p.temporary); }) ||
      !storage_step(why, Step::flush, p.temporary, [&] { return storage.sync(p.temporary); }) ||
      !storage_step(why, Step::rename_archive, p.archive,
                    [&] { return storage.rename(p.temporary, p.archive); })) {
    return false;
  }
  storage.sync(parent_of(p.archive));
  // What the archive holds exactly stays in the work directory for a kind that leaves it.
  note_packed(sys, kind, p, method, totals, held.exactly ? &packed : nullptr);
  if (kind.moves) remove_packed(storage, p, packed, &entries, sys.host.background);
  return true;
}

}  // namespace

std::optional<StepFailure> unpack_in_transaction(System& sys, const KindSpec& kind) {
  StepFailure why;
  const auto p = paths_of(sys, kind);
  if (!p) {
    why.file = archive_file(sys, kind);
    return why;
  }
  // An entry of the user's under the name of QUELM's own directories is left as it is.
  if (!own_dirs_are_ours(sys, *p, &why)) return why;
  Storage& storage = *sys.host.storage;
  clear_leftovers(storage, *p);
  const bool done = unpacked_already(sys, kind, *p) || unpack_steps(sys, kind, *p, &why);
  remove_marked_dir(storage, p->own_dir, p->own_mark);
  // The space listing serves this unpacking only.
  if (storage.stat(p->kept_listing).type == EntryType::file) storage.remove(p->kept_listing);
  sys.v.space_listing_kept.clear();
  if (done) return std::nullopt;
  return why;
}

bool unpacking_needless(System& sys, const KindSpec& kind, Leftovers leftovers) {
  if (!may_find_packed_tree(sys, kind)) return false;
  const auto p = paths_of(sys, kind);
  StepFailure not_ours;
  if (!p || !own_dirs_are_ours(sys, *p, &not_ours)) return false;
  Storage& storage = *sys.host.storage;
  if (leftovers == Leftovers::clear) clear_leftovers(storage, *p);
  // A transaction's directory that is there is another's: it stays, and the answer is no.
  if (!make_marked_dir(sys, p->own_dir, p->own_mark)) return false;
  const bool needless = packed_tree_is_in_place(sys, kind, *p);
  remove_marked_dir(storage, p->own_dir, p->own_mark);
  return needless;
}

std::optional<StepFailure> pack_in_transaction(System& sys, const KindSpec& kind,
                                               std::string_view method) {
  StepFailure why;
  auto p = paths_of(sys, kind);
  if (!p) {
    why.file = archive_file(sys, kind);
    return why;
  }
  // An entry of the user's under the name of QUELM's own directories is left as it is.
  if (!own_dirs_are_ours(sys, *p, &why)) return why;
  Storage& storage = *sys.host.storage;
  clear_leftovers(storage, *p);
  if (kind.temporary_apart && !p->archive_in_work.empty()) {
    // Inside the transaction's directory, which the packer leaves out as a whole.
    p->temporary = p->own_dir + "/" + last_component(p->archive) +
                   expanded(sys, texts::temporary_archive_suffix);
    p->temporary_in_work.clear();
  }
  const auto done = [&] {
    remove_marked_dir(storage, p->own_dir, p->own_mark);
    return std::nullopt;
  };
  // What an update that failed left goes; the walk's entries stay.
  const auto clear = [&] {
    if (storage.stat(p->temporary).type == EntryType::file) storage.remove(p->temporary);
    storage.remove_tree(p->scratch);
    return storage_step(&why, StepFailure::Step::make_dirs, p->scratch,
                        [&] { return storage.make_dir(p->scratch); });
  };
  const auto failure = [&] {
    if (storage.stat(p->temporary).type == EntryType::file) storage.remove(p->temporary);
    remove_marked_dir(storage, p->own_dir, p->own_mark);
    if (storage.stat(p->kept_archive).type == EntryType::file) {
      why.kept_archive = p->kept_in_work + "/" + last_component(p->kept_archive);
    }
    return why;
  };
  // The transaction's directory holds what the walk sets aside, from the walk on.
  if (!make_pack_dirs(sys, *p, &why)) return failure();
  if (!archive_in_place_is_kinds(sys, kind, *p, &why)) return failure();
  // One look at the work directory serves the put-back, the update and the packing.
  WorkTree tree(storage, p->own_dir);
  if (!collect(storage, *p, kind, tree, &why)) {
    why.step = StepFailure::Step::file_list;
    return failure();
  }
  // The packer would stop on an entry it may not read, on every run: the run says which, and
  // packs nothing.
  if (!tree.unreadable.empty()) {
    why.step = StepFailure::Step::unreadable;
    why.file = tree.unreadable;
    return failure();
  }
  show_left_out(sys, kind, tree.left);
  for (const WorkTree::Left& e : tree.left) p->left_out.push_back({e.name, e.directory});
  // A program that removed all it had leaves zip and arj nothing to write an archive of: the
  // packing stops before them, and the kept archive, the only copy of what was removed, stays.
  if (tree.packed.size() == 0 && !kind.packs_empty &&
      !(kind.adds_to_archive && storage.stat(p->archive).type == EntryType::file)) {
    why.step = StepFailure::Step::nothing_to_pack;
    return failure();
  }
  // A kept archive holds no record of links (an archive with one is never kept): a tree that
  // needs one is packed in full.
  const auto kept = tree.record.empty() ? usable_kept(sys, kind, *p, method) : std::nullopt;
  if (kept) {
    if (put_back_kept(sys, kind, *p, method, *kept, tree.packed)) return done();
    if (const auto changes = kept_changes(sys, kind, *p, *kept, tree.packed)) {
      const bool updated = pack_changes(sys, kind, *p, method, *changes, &why);
      const auto checked = updated ? written_names(sys, kind, *p, *changes) : std::nullopt;
      if (updated && finish_packing(sys, kind, *p, method, tree.packed, {}, true, &why,
                                    checked ? &*checked : nullptr)) {
        return done();
      }
      // The kept archive may not be what its record says: the whole tree is packed instead,
      // unless the run is to end.
      if (end_requested(sys)) return failure();
      why = StepFailure{};
      if (!clear()) return failure();
    }
    drop_outgrown_kept(sys, *p, *kept, tree.packed);
  }
  // Packing adds to a copy of an archive that is there: its record is replaced, by an empty
  // one when no link needs it now.
  const bool over_old = kind.adds_to_archive && storage.stat(p->archive).type == EntryType::file;
  std::vector<WorkEntry> record;
  if (pack_whole(sys, kind, *p, method, tree, &why) &&
      add_record(sys, kind, *p, method, tree.record, over_old, record, &why) &&
      finish_packing(sys, kind, *p, method, tree.packed, record, false, &why)) {
    return done();
  }
  return failure();
}

}  // namespace quelm
