#pragma once
// The archive kinds as data: one row for each kind holds everything the disk space check,
// unpacking and packing need to know about it, and the kinds are tried in the order of the
// rows.  The procedures loop over the rows and never ask which kind they hold; adding a kind
// is adding a row (and its texts in texts/archive.h).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/listing.h"
#include "host/storage.h"
#include "services/strings.h"
#include "services/vars.h"
#include "texts/archive.h"

namespace quelm {

struct System;
struct Paths;
struct KindSpec;

using Words = std::vector<std::string>;

/// An entry of the work directory as a packer would see it.
struct WorkEntry {
  std::string name;  ///< Relative to the work directory.
  EntryStat stat;
};

/// What a kind's packer does with an entry of the work directory.
enum class Choice { pack, leave, leave_all_below };

/// A command text, and its form for when the kind's compressor is beside the archiver (empty:
/// the command is the same either way).
struct Command {
  Fixed text;
  Fixed piped{};
  bool empty() const { return text.text.empty(); }
};

/// Updating the kept archive with only the entries that changed, were added or were
/// removed since it was unpacked, in place of packing the whole work directory.
struct Update {
  /// Adds or replaces the entries named in the file list, with the method the archive was made
  /// with; nullptr: the kind is always packed in full.
  Words (*add)(System& sys, const KindSpec& kind, const Paths& p,
               std::string_view method) = nullptr;
  /// Removes the entries named in the file list; it runs in the empty scratch directory, where
  /// no entry of the work directory is seen under a name of the list.
  Words (*remove)(System& sys, const KindSpec& kind, const Paths& p) = nullptr;
  /// Tests the data of the entries named in the file list, in the updated archive, where
  /// `add` does not test what it wrote and the archive reader, reading the updated archive's
  /// headers, could not check it; nullptr where the archive reader always checks it.
  Words (*check)(System& sys, const KindSpec& kind, const Paths& p) = nullptr;
  /// The archiver reads the file list on its standard input; else the words name it.
  bool list_on_input = false;
  /// Adding a directory takes in everything below it: a new directory is named alone.
  bool recurses = false;
  /// Follows a directory's name in the list of what is removed.
  Fixed directory_mark{};
  /// The archiver packs again each solid block of the archive that it takes an entry out of
  /// (7z): the other entries of those blocks are written too, and the share of change counts
  /// their bytes.
  bool repacks_blocks = false;
  /// Above this share of the entries or of the bytes changed, in percent, packing in full
  /// costs less than updating (bench/results.md has the measurement).
  int most_changed_percent = 0;
};

/// QUELM's own record inside the archive (archive/link_record.h): what it carries for a kind
/// whose format cannot hold it, and how it goes into the temporary archive.
struct LinkRecordSpec {
  /// Symbolic links, which the packer leaves out.
  bool symbolic_links = false;
  /// The names of a file with more than one: the packer packs each as a file of its own, or
  /// leaves all but the first (KindSpec::second_names).
  bool hard_links = false;
  /// The words that add the record, named alone (in the file list, or on the standard
  /// input with `list_on_input`), run in the transaction's directory.
  Words (*add)(System& sys, const KindSpec& kind, const Paths& p,
               std::string_view method) = nullptr;
  bool list_on_input = false;
  bool carries_any() const { return symbolic_links || hard_links; }
};

struct KindSpec {
  /// The kind's place in kinds(), and the index of its variables (Vars::archiver_dir,
  /// Vars::unpack_switches).
  size_t index = 0;
  /// The name of the archive file: archive_base + suffix.
  Fixed suffix;
  /// Names the kind in archive_operations.
  Fixed code;
  /// Lists and unpacks, in the kind's archiver directory.
  Fixed archiver_program;
  Fixed missing_key;  ///< Message key when `archiver_program` is missing.
  Fixed packing_program;
  Fixed packing_missing_key;  ///< Message key when `packing_program` is missing.
  /// Lists the archive for the disk space check, where `listing` parses the kind's listings;
  /// the archive follows.  Empty where the archive reader reads the archive.
  Fixed listing_command{};
  /// Added to the unpacker's switches when the settings ask for it; empty: never.
  Fixed settings_unpack_switch{};

  /// The space listing is the proof listing of the archive: the unpacking proves from it.
  bool space_listing_proves = false;
  /// Lists an archive for the proof; empty where the archive reader reads the archive.
  Command proof_listing{};
  Command unpack_command;
  /// The unpacker's words: the command, the switches, the archive and the staging directory.
  Words (*unpack)(System& sys, const KindSpec& kind, const Paths& p) = nullptr;
  /// Empty when the method text is the command.
  Command pack_command{};
  /// The packer's words: the command, the temporary archive, the method, what is left out.
  Words (*pack)(System& sys, const KindSpec& kind, const Paths& p,
                std::string_view method) = nullptr;
  /// The parser of the archiver's proof listing; nullptr: the proofs read the archive through
  /// the host's archive reader, the packing proof every entry's data with its checksums, and
  /// what the unpacker wrote must be exactly what the reader reads.
  std::unique_ptr<ListingParser> (*listing)() = nullptr;
  /// The format the archive reader reads the kind's archives as.
  ArchiveFormat format = ArchiveFormat::none;
  /// Without a `listing`: the archiver's own test of the temporary archive (the archive
  /// follows), which checks every entry's data with the format's checksums; the packing proof
  /// then reads only the headers through the archive reader.  Empty: the archive reader reads
  /// and checks the data itself.
  Command packing_test{};
  /// With a `listing`: the host's archive reader reads the archive's headers where it can (in
  /// milliseconds where the archiver lists for seconds); the listing is read where the reader
  /// leaves the archive to the archiver or finds it damaged.
  bool reader_lists = false;
  /// The name the archive reader gives an entry whose name the archiver stores as it is on
  /// disk, where the reader reads some names otherwise; nullptr: every name as it is.
  std::string (*read_name)(std::string_view name) = nullptr;
  /// The name the unpacker writes an entry under, where it cannot write some names as they
  /// are; nullptr: every name as it is.  An entry written so is put back under its own name.
  std::string (*written_name)(std::string_view name) = nullptr;

  /// The highest exit code of the packer that is no failure (7z: 1, a warning); the proof
  /// decides the rest.  tar's 1 (a file changed while it was read) is a failure:
  /// nothing of the transaction is inside what tar packs, so the change is the program's or
  /// another run's, and the files stay for the next run to pack.
  int pack_exit_limit = 0;
  /// The packer adds to an archive that is there: it starts from a copy of the real one.
  bool adds_to_archive = false;
  /// Where the archiver drops some characters of a line of its lists of names (arj and 7z the
  /// blanks at its ends): whether the name stands on a line as it is.  A file the list would
  /// name alone but cannot stays in the work directory; an update that would name such an
  /// entry packs in full.  nullptr: every name without a line end.
  bool (*list_holds)(std::string_view name) = nullptr;
  /// The packer gets the list of the files to pack, with this line for all the files of a
  /// directory (such a kind keeps its temporary archive apart: the list's wildcard lines would
  /// take it in); empty: it gets no list.
  Fixed file_list_all{};
  /// The kind removes the files it packed.
  bool moves = false;
  /// The temporary archive goes in the transaction's directory, which the packer does not
  /// read, when the archive lies in the work directory: tar takes any change of a directory
  /// it packs for a file that changed while it was read, and arj's one wildcard line for a
  /// directory would take in a temporary archive written there.
  bool temporary_apart = false;
  /// Given no entry, the packer writes an archive that holds none (7z, tar); zip and arj write
  /// no archive then, and a packing that would take nothing stops before them.
  bool packs_empty = false;
  /// Which entries of the work directory the packer takes.
  Choice (*packs)(const WorkEntry& e) = nullptr;
  /// How the kept archive is updated when few entries changed.
  Update update{};
  /// What the kind's format or its unpacker cannot hold, as the reason the notice gives; an
  /// empty text for an entry it holds.  Such an entry is left out of the packing (and all
  /// below it, for a directory) and stays in the work directory.
  Fixed (*cannot_hold)(const WorkEntry& e) = nullptr;
  /// What the unpacker cannot write of an archive it is given, as the reason the run-stopped
  /// message gives; an empty text for an entry it writes.  Asked of every entry of the proof
  /// listing before the unpacker runs: nothing is unpacked from such an archive.  `named` is
  /// the entry listed (the last one, where it is listed twice) under the name that a second
  /// name of a file names (`e` itself where that is `e`); nullptr for an entry that names none,
  /// or where no entry is listed under it.
  Fixed (*cannot_unpack)(const ListedEntry& e, const ListedEntry* named) = nullptr;
  /// The unpacker runs in the staging directory, not in the work directory: arj makes a
  /// file's second name from the first name as stored, taken from the directory it runs in.
  bool unpacks_in_staging = false;
  /// The unpacker writes each entry by the staging directory's whole path and its own (else
  /// by its own from the directory it runs in), so that a path may not be as long.
  bool unpacks_by_whole_path = false;
  /// For a kind whose packer stores a file's second name as a hard link that its unpacker
  /// then cannot unpack: the reason such a name is not packed (the first name found is), and
  /// stays when the kind's record does not carry it; empty where every name is packed as a
  /// file of its own.
  Fixed second_names{};
  /// What QUELM's own record carries of what the kind cannot hold: those entries are not
  /// named as left, and come back from the archive alone.
  LinkRecordSpec record{};

  /// Switches that keep what the format holds, right after the program like the
  /// compressor's: when packing, when unpacking, and when unpacking by a user who may give
  /// files to any owner.
  Fixed pack_keeps{};
  Fixed unpack_keeps{};
  Fixed unpack_keeps_owners{};
  /// Unpacked by a user who may give files to any owner, each file gets the owner and group
  /// the archive records for it; else every file is the unpacking user's.  Where the owner is
  /// not given back, the set-user-ID and set-group-ID bits are not either: a file set-ID to
  /// an unprivileged owner would come back set-ID to root.  An archive in which the reader
  /// finds a set-ID file that records no owner (a ZIP archive packed by zip -X) is taken to
  /// give none back.
  bool restores_owners = false;
  /// The unpacker writes each directory with a mode of its own, not the one the archive
  /// records (7z: the owner's bits all set, the others less the umask, no set-ID or sticky
  /// bit): each directory whose mode the archive records gets it once the move is done.
  bool gives_directory_modes = false;
  /// The unpacker writes an absolute link target below the directory it unpacks into (7z
  /// does): each such link gets its stored target back before it moves.
  bool rebases_absolute_links = false;
  /// The unpacker is told to write every link as stored, without checks of its own: the
  /// archive's entries are read before it runs, and one below a link, or a link's name
  /// listed twice, stops the unpacking before it starts.
  bool links_read_first = false;

  /// A program beside the archiver that compresses for it, handed over with the switch;
  /// empty: the kind has none.
  Fixed compressor_program{};
  Fixed compressor_switch{};

  /// The packing step: the method is the first row whose tag equals archive_operations...
  std::span<const texts::PackingMethod> methods{};
  /// ... or one for each group whose condition holds; with neither, the kind has one method.
  std::span<const texts::MethodGroup> method_groups{};

  /// The number the kind is known by, 1 for the first row.
  int number() const { return static_cast<int>(index) + 1; }
};

/// The kinds, in the order they are tried.
const std::array<KindSpec, archive_kind_count>& kinds();

/// The first kind whose archive file archive_base + suffix exists as a regular file; nullptr
/// when there is none.
const KindSpec* find_archive_kind(System& sys);

/// archive_base + the kind's suffix.
std::string archive_file(System& sys, const KindSpec& kind);

/// The kind's archiver directory + `program`.
std::string archiver_path(System& sys, const KindSpec& kind, Fixed program);

/// The host path of the program file that `path` names, when this host can start it.
std::optional<std::string> startable_program(System& sys, const std::string& path);

/// The words of a command of the kind: its piped form with the compressor's switch right
/// after the program (before the letters whose f takes the next word) when the kind's
/// compressor is there, else the plain form.
Words command_words(System& sys, const KindSpec& kind, const Command& command);

/// Runs the words (the first names the program in the kind's archiver directory) in the host
/// directory `working_dir`, standard output to the host file `output` and standard input from
/// the host file `input` when they are given, each
/// word one argument whatever its length or blanks; the exit code (also the errorlevel), or
/// nothing when the program cannot be started.
std::optional<int> run_archiver(System& sys, const KindSpec& kind, std::vector<std::string> argv,
                                const std::string& working_dir, const std::string& output = {},
                                const std::string& input = {});

}  // namespace quelm
