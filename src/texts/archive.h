#pragma once
// Fixed texts of archive handling: the four kinds' suffixes and archiver programs, the
// unpacking, listing and packing command texts, the listing formats, the packing method
// tables, and the texts of the program run.
//
// Command texts are joined without anything in between: archiver directory + command text +
// archive_base + tail.  They are started directly (no shell): the words are split at blanks,
// so a wildcard in a text reaches the archiver as it stands, and `>` sends the standard output
// to a file.
//
// The four kinds on this host:
//   kind 1  .arj  arj lists, unpacks and packs;
//   kind 2  .7z   7z;
//   kind 3  .tgz  tar lists (a line for every entry, no total), unpacks and packs;
//   kind 4  .zip  unzip lists and unpacks, zip packs.
//
// Unpacking and packing are transactions (archive/transaction.h): an archive is unpacked into
// a staging directory and its files moved into place only once they are all there at their
// listed sizes; a packer writes a temporary archive beside the real one, which replaces the
// real one once it is tested and holds every file packed.  Only then do kinds 2 and 4 remove
// the files they packed; kinds 1 and 3 leave them in the work directory.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "texts/fixed.h"

namespace quelm::texts {

// Archive kinds: the suffix after archive_base that names each kind's archive file.
inline constexpr Fixed suffix_1{".arj"};
inline constexpr Fixed suffix_2{".7z"};
inline constexpr Fixed suffix_3{".tgz"};
inline constexpr Fixed suffix_4{".zip"};

// The archiver program files, in each kind's archiver directory.  Kinds 1 to 3 list, unpack
// and pack with one program; kind 4 lists and unpacks with the first and packs with the second.
inline constexpr Fixed archiver_program_1{"arj"};
inline constexpr Fixed archiver_program_2{"7z"};
inline constexpr Fixed archiver_program_3{"tar"};
inline constexpr Fixed archiver_program_4{"unzip"};
inline constexpr Fixed packing_program_4{"zip"};

// Unpacking into the staging directory.  Program first; the transaction adds the archive and
// the staging directory in each kind's way.  The archive under its real name is always
// complete, so every unpacker overwrites.
inline constexpr Fixed unpack_command_1{"arj x "};
/// Kind 2 writes every link as it was stored (-snld20): without it, 7z writes no link whose
/// target leaves the archive or goes through another link (a virtual environment's
/// python3.11 -> python3 -> /usr/bin/python3).  Before it runs, the archive's listing must
/// hold no entry below a link or under a link's name twice, so nothing it writes goes
/// through a link.
inline constexpr Fixed unpack_command_2{"7z x -y -snld20 "};
inline constexpr Fixed unpack_command_3{"tar --numeric-owner -xzf "};
inline constexpr Fixed unpack_command_4{"unzip -o "};
/// Kind 1: after the archive and the staging directory.
inline constexpr Fixed unpack_tail_1{"-y"};
/// Kind 2: put before the staging directory.
inline constexpr Fixed unpack_target_2{"-o"};
/// Kinds 3 and 4: the word before the staging directory.
inline constexpr Fixed unpack_target_3{"-C"};
inline constexpr Fixed unpack_target_4{"-d"};
/// Added to the kind-4 unpack command when the settings ask for it: quiet unpacking.
inline constexpr Fixed unpack_switch_4{"-qq "};

// What each archiver's format holds, kept both ways (docs/trees.md has the whole table).
/// Kind 3 keeps extended attributes and ACLs when it packs and when it unpacks (they take
/// tar's POSIX format, which also keeps times to the nanosecond), and packs the holes of a
/// sparse file as holes, which tar makes again when it unpacks.
inline constexpr Fixed pack_keeps_3{"--xattrs --acls --sparse"};
/// Every mode as packed, by every user: without it tar applies the umask and drops a
/// directory's sticky and set-group-ID bits for a user other than root.
inline constexpr Fixed unpack_keeps_3{"--xattrs --acls --same-permissions"};
/// Kind 4 puts back the set-user-ID, set-group-ID and sticky bits the archive recorded, and,
/// run by a user who may give files to any owner, their owners and groups.
inline constexpr Fixed unpack_modes_4{"-K"};
inline constexpr Fixed unpack_owners_4{"-X"};

// What a kind cannot hold is left out of the packing and stays in the work directory; one
// line under the repack notice says so: the count, the kind's code, the reasons and the first
// names, as "2 entries stay in the work directory: ARJ cannot hold dot names: .env .git ...".
inline constexpr Fixed left_out_many{" entries stay in the work directory: "};
inline constexpr Fixed left_out_one{" entry stays in the work directory: "};
inline constexpr Fixed cannot_hold{" cannot hold "};
inline constexpr Fixed left_out_names{": "};
inline constexpr Fixed left_out_and{", "};
inline constexpr Fixed left_out_more{" ..."};
/// The reasons, short enough for a few of them and the first names to fit: special files are
/// FIFOs, sockets and devices; dot names start with a dot.
inline constexpr Fixed cannot_hold_links{"symbolic links"};
inline constexpr Fixed cannot_hold_dot_names{"dot names"};
inline constexpr Fixed cannot_hold_hard_links{"hard links"};
inline constexpr Fixed cannot_hold_special{"special files"};
inline constexpr Fixed cannot_hold_sockets{"sockets"};
inline constexpr Fixed cannot_hold_line_ends{"line ends in names"};
inline constexpr Fixed cannot_hold_backslash{"backslashes in names"};
inline constexpr Fixed cannot_hold_long_paths{"paths over 480 bytes"};
inline constexpr Fixed cannot_hold_large_files{"files of 4 GiB or more"};
/// A path longer than the system takes once the unpacker puts the staging directory before it.
inline constexpr Fixed cannot_hold_unpackable_paths{"paths too long to unpack here"};
/// A name that starts or ends with a blank or holds a wildcard (*, ? or [), of a file that
/// arj's list names on a line of its own (beside one it leaves in the same directory): arj
/// drops the blanks of a line's ends and takes the wildcards for wildcards.
inline constexpr Fixed cannot_hold_list_names{"end blanks or wildcards in names"};
/// A name holding a character from U+EF80 to U+EFFF, which 7z keeps for a byte of a name that
/// is no UTF-8 and writes back as that byte.
inline constexpr Fixed cannot_hold_seven_zip_bytes{"U+EF80 to U+EFFF in names"};
/// zip stores the byte 7F (DEL) of a name as another character, and unzip leaves the byte FF
/// out of the names it writes.
inline constexpr Fixed cannot_hold_zip_bytes{"the bytes 7F and FF in names"};
/// The ZIP reader takes a backslash for a directory separator, as DOS archivers wrote it: one
/// at a name's end would make a file a directory.
inline constexpr Fixed cannot_hold_end_backslash{"a backslash at a name's end"};
/// A name at the top of the work directory that QUELM's own record takes in the archive.
inline constexpr Fixed cannot_hold_own_names{"QUELM's own names"};

// QUELM's own record inside an archive of a kind whose format cannot hold every link: a
// text file packed under its name at the top of the archive, never left in the work
// directory.  The name is one that arj unpacks (it hangs on a name that starts with a dot)
// and arj on DOS can hold.  Lines: the header, then "link <modified> <name>\t<target>" for a
// symbolic link and "hard <name>\t<name>..." for the names of one file, the first the one the
// archive holds, and "end <lines>" with the count of the lines between; names and targets
// with \\, \t, \n and \r for a backslash, a tab and the line ends.
inline constexpr Fixed link_record_name{"QUELMLNK.TXT"};
inline constexpr Fixed link_record_header{"QUELM LINKS 1"};
inline constexpr Fixed link_record_link_word{"link"};
inline constexpr Fixed link_record_hard_word{"hard"};
inline constexpr Fixed link_record_end_word{"end"};
/// Why the links of a record are not made, and the archive stays.
inline constexpr Fixed link_record_not_whole{"QUELM's record of links in the archive is not whole"};
inline constexpr Fixed link_record_climbs{
    "a name in QUELM's record of links leaves the directory it is unpacked into"};
inline constexpr Fixed link_record_through_link{
    "a name in QUELM's record of links goes through a link"};
inline constexpr Fixed link_record_taken{
    "a name in QUELM's record of links is taken by another entry"};
inline constexpr Fixed link_record_no_file{"a hard link in QUELM's record of links names no file"};

/// What an unpacker cannot write of an archive, after the entry's name.
inline constexpr Fixed cannot_unpack_dot_start{
    "its name starts with a dot, on which arj runs without end"};
inline constexpr Fixed cannot_unpack_byte_ff{
    "its name holds the byte FF, which unzip leaves out of the names it writes"};
inline constexpr Fixed cannot_unpack_second_name{
    "it is a second name of a file that the archive does not hold"};

// The listing that proves a kind-1 archive whole: every entry with its name, type and size,
// read as the archiver writes them; its packer tests the archive as it packs (arj -jt).  The
// other kinds' archives are read for their proofs by the archive reader, which checks the data
// of every entry that the run wrote into a new archive; only kind 2's new archive is tested by
// 7z (packing_test_2) and its headers alone read.
inline constexpr Fixed proof_listing_1{"arj v "};

// What the proofs say where the archive reader and the unpacker see an archive differently.
/// An entry the unpacker wrote under another name, which cannot be put back under its own.
inline constexpr Fixed written_elsewhere{"unpacked under another name that cannot be changed back"};
/// An entry the unpacker wrote that the archive, as the archive reader reads it, does not hold.
inline constexpr Fixed not_in_archive{"unpacked, but the archive as read holds no such entry"};

// Updating a copy of the kept archive with what changed since it was unpacked.  Kind 1 adds
// with its packing method and a list of the files (arj a replaces an entry whatever its
// time, where arj u would keep one whose file went back in time) and removes with the command
// below; kind 4 adds with its method text and removes with the command below, both reading
// the names on their standard input and taking them as they stand, wildcards and all.  The
// proof checks the data of what the update wrote, not of the entries copied from the kept
// archive, which were checked when it was packed.
inline constexpr Fixed remove_command_1{"arj d -y "};
/// Kind 1's update adds without the method's test switch (or its forms -jt1 to -jt3), which
/// would test every entry of the archive, and then tests the entries it added with the
/// command below; the entries copied from the kept archive were tested when it was packed.
inline constexpr Fixed test_switch_1{"-jt"};
inline constexpr Fixed check_command_1{"arj t -y "};
inline constexpr Fixed remove_command_4{"zip -nw -d "};
inline constexpr Fixed literal_names_switch_4{"-nw"};
inline constexpr Fixed names_on_input_4{"-@"};
/// After a directory's name in kind 4's list of what is removed: its entry, not its files.
inline constexpr Fixed directory_mark_4{"/"};

// The transaction's names.  Its directory in the work directory holds the staging directory,
// the archivers' temporary files and the listings; no packer packs it, and a run removes
// what a killed run left there.  The temporary archive is the archive's name + its suffix.
inline constexpr Fixed transaction_dir_name{".quelm-tmp"};
inline constexpr Fixed staging_dir_name{"unpack"};
inline constexpr Fixed scratch_dir_name{"work"};
inline constexpr Fixed proof_listing_name{"listing"};
inline constexpr Fixed file_list_name{"files"};
/// The names an update removes from and adds to the archive, each moved to the list of files
/// for its step.
inline constexpr Fixed removed_list_name{"removed"};
inline constexpr Fixed added_list_name{"added"};
/// The names of every entry an update writes, whose data its proof checks.
inline constexpr Fixed written_list_name{"written"};
/// Before a number: a file of entries set aside in walk order (archive/entry_spool.h).
inline constexpr Fixed spool_file_prefix{"spool-"};
inline constexpr Fixed temporary_archive_suffix{".new"};

// What outlives a run, in a directory of the work directory that no packer packs and no run
// takes for the archive: for each archive, by its name in capitals, a record and, while its
// files are unpacked, the archive itself.  The record names the archive's spelling, how
// QUELM packed it (the file it packed, the kind and the method text) and, while the archive
// is kept, every entry of the tree unpacked from it; after a packing of a kind that leaves its
// files, every entry of the tree it packed.  Lines: the header, then
// "path <host path>", "archive <inode> <size> <modified> <changed>", "method <kind> <text>",
// "tree" (or "packed" for the tree the archive in place was packed from) followed by
// "<f|d|l|o> <inode> <size> <modified> <changed> <name>" for each entry (a directory's with
// "<permission bits> <owner> <group>" before its name), and "end"; names
// and paths with \, \n and \r for a backslash and the line ends.
inline constexpr Fixed kept_dir_name{".quelm-kept"};
inline constexpr Fixed kept_record_suffix{".rec"};
inline constexpr Fixed kept_record_header{"QUELM KEPT 2"};
inline constexpr Fixed kept_path_word{"path"};
inline constexpr Fixed kept_archive_word{"archive"};
inline constexpr Fixed kept_method_word{"method"};
inline constexpr Fixed kept_mode_word{"mode"};
inline constexpr Fixed kept_totals_word{"totals"};
inline constexpr Fixed kept_tree_word{"tree"};
inline constexpr Fixed kept_packed_tree_word{"packed"};
inline constexpr Fixed kept_end_word{"end"};
/// Written in the kept directory until the file system's clock has moved past the tree.
inline constexpr Fixed kept_probe_name{"probe"};
/// QUELM's mark in the transaction's directory and in the kept directory: a file of this name
/// holding this one line.  A directory of either name without it is the user's, and no run
/// touches it.
inline constexpr Fixed own_mark_name{"made-by-quelm"};
inline constexpr Fixed own_mark_text{"QUELM made this directory and removes what it puts here."};

// Kind 3 compresses and decompresses with this program when it is in kind 3's archiver
// directory beside tar: the same gzip format, on every core.  The commands are then the
// ones without tar's own z.
inline constexpr Fixed compressor_program_3{"pigz"};
inline constexpr Fixed compressor_switch_3{"--use-compress-program="};
inline constexpr Fixed unpack_command_3_piped{"tar --numeric-owner -xf "};
inline constexpr Fixed packing_command_3_piped{"tar --exclude=*.tgz -cf "};

// Listing, where the kind's format is not one the archive reader reads: the command's words in
// the archiver directory and the archive, its output to the listing file.
/// Kind 1 lists verbosely, as its proof does: the unpacking proves from the same listing.
inline constexpr Fixed listing_command_1{"arj v "};

/// In home_dir, after the eight digits of the temporary name.
inline constexpr Fixed listing_suffix{".lst"};
/// Row 1 while the archive is measured.
inline constexpr Fixed listing_notice{"Measuring the archive: how much room its files need.."};

/// A listing line equal to `separator` is followed by the totals line, whose fields sit at
/// fixed columns (from 1).  A number that fills its field's last column is read on past it,
/// and the fields to its right are taken as moved by as many columns: a printed number longer
/// than its column pushes the rest of the line to the right.  arj stores no directories, so
/// its count is of files only.
struct ListingFormat {
  Fixed separator;
  int count_start = 0;
  int count_length = 0;
  Fixed count_removal;  ///< Removed once from the count field; empty: nothing is removed.
  int size_start = 0;
  int size_length = 0;
};

/// The formats, tried in this order on every line of a listing.
inline constexpr std::array<ListingFormat, 1> listing_formats{{
    // arj v: "     3 files       8923       4099 0.459 "
    {{"------------ ---------- ---------- -----"}, 1, 12, {"files"}, 14, 10},
}};

// Program run.
/// Tried in this order behind the program's name: a native program, a native program with
/// that suffix, a shell script.
inline constexpr std::array<Fixed, 3> program_file_suffixes{{{""}, {".bin"}, {".sh"}}};
/// Put before the name of a native program so that it is started from the current directory.
inline constexpr Fixed program_prefix{"./"};
inline constexpr Fixed word_separator{" "};
/// Beside the side files: home_dir + archive_base + suffix.
inline constexpr Fixed before_commands_suffix{".in"};
inline constexpr Fixed after_commands_suffix{".out"};
/// Mode text of the command files and the listing file.
inline constexpr Fixed read_mode{"r"};

// Packing.  A method row: the exact text of archive_operations that selects it, and its
// command text.
struct PackingMethod {
  Fixed tag;
  Fixed text;
};

/// A kind-4 method group: its rows apply when archive_operations contains `marker` (or, with
/// `when_absent`, when it does not contain it).
struct MethodGroup {
  Fixed marker;
  bool when_absent = false;
  std::span<const PackingMethod> rows;
};

// Kind 1: directory + packing command + temporary archive + the row's switches + the scratch
// directory (-w) + "!" and the list of files to pack.  Every row answers yes (-y), tests the
// new archive (-jt) and keeps full names (-jf).  The list holds every file of the work
// directory but what arj cannot hold: symbolic links (arj would follow them, and unpacking
// would then write through them), names that start with a dot and what is below a directory
// at the top whose name starts with one (arj cannot unpack them and hangs), names with a line
// end (the list is one name a line) or a backslash (arj does not unpack them), paths longer
// than arj's limit (it stops at once), and the second name of a file (arj stores it as a hard
// link that it cannot unpack).
inline constexpr Fixed packing_command_1{"arj a "};
inline constexpr Fixed scratch_switch_1{"-w"};
inline constexpr Fixed file_list_mark_1{"!"};
// In the list, the line for every file of one directory (arj without -r goes no deeper).
inline constexpr Fixed every_file_1{"*"};
inline constexpr std::array<PackingMethod, 11> kind_1_methods{{
    {{"ARJ0"}, {"-y -jt -jf -m0"}},   // stored, no compression
    {{"ARJ2"}, {"-y -jt -jf -m2"}},   // method 2: less memory
    {{"ARJ3"}, {"-y -jt -jf -m3"}},   // method 3: fast
    {{"ARJ4"}, {"-y -jt -jf -m4"}},   // method 4: fastest
    {{"ARJM"}, {"-y -jt -jf -jm"}},   // maximum compression
    {{"ARJF"}, {"-y -jt -jf -jm1"}},  // faster maximum compression
    {{"ARJK"}, {"-y -jt -jf -hk"}},   // with a data protection record
    {{"ARJC"}, {"-y -jt1 -jf"}},      // tests the contents, not just CRCs
    {{"ARJD"}, {"-y -jt -jf -2d"}},   // readable by arj on DOS
    {{"ARJQ"}, {"-y -jt -jf -i"}},    // without a progress indicator
    {{"ARJ"}, {"-y -jt -jf"}},        // default: method 1
}};

// Kind 2: directory + packing command + the scratch directory + temporary archive + one
// exclusion for each of the transaction's directory, the archive and the temporary archive.
/// Links are kept as links (-snl); the type is named, since the temporary name has no suffix
/// that 7z knows.  The solid blocks hold at most 2 MB each, of files sorted by their type: an
/// update packs again only the blocks it takes an entry out of, where an archive of one block
/// is packed whole by any update.  On tree (a) of bench/ (2,000 files, 50 MB) the archive is
/// 1.9 % larger than one of a single block, and an update of one file takes 0.3 s against 8 s.
inline constexpr Fixed packing_command_2{"7z a -y -snl -t7z -ms=2m -mqs=on "};
inline constexpr Fixed scratch_switch_2{"-w"};
inline constexpr Fixed exclude_switch_2{"-x!"};
/// Before the file that lists the names to add.
inline constexpr Fixed list_mark_2{"@"};
/// Each name of a list as it stands, wildcards and all.
inline constexpr Fixed literal_names_switch_2{"-spd"};
/// Kind 2's update removes the names of the list with this command and adds them with the
/// packing command.  7z packs again each solid block that loses an entry, so the proof tests
/// the data of the other entries of those blocks beside what the update added, with the
/// packing test on the list of their names.
inline constexpr Fixed remove_command_2{"7z d -y "};
/// Tests every entry's data in the temporary archive that follows, before the proof reads its
/// headers: 7z's own test in a process of its own, where libarchive's data pass would hold the
/// whole header in QUELM's memory.
inline constexpr Fixed packing_test_2{"7z t "};
// Kind 3: directory + packing command + temporary archive + an exclusion for each of the
// transaction's directory and the temporary archive + the work directory.  Every .tgz file
// (the archive among them) is left out and stays.
inline constexpr Fixed packing_command_3{"tar --exclude=*.tgz -czf "};
inline constexpr Fixed exclude_switch_3{"--exclude=./"};
inline constexpr Fixed packed_dir_3{"."};
inline constexpr Fixed literal_names_switch_3{"--no-wildcards"};

// Kind 4: directory + the row's command text + the scratch directory (-b) + temporary
// archive + the work directory + the exclusions (-x) of the transaction's directory, the
// archive and the temporary archive.  Every row recurses (-r) and keeps links as links (-y).
// No row has zip test the new archive (-T): unzip's test would read all of it once more, where
// the proof's archive reader checks every entry's data that this run wrote.
inline constexpr Fixed scratch_switch_4{"-b"};
inline constexpr Fixed packed_dir_4{"."};
inline constexpr Fixed exclude_switch_4{"-x"};
/// After the transaction's directory in its exclusion: everything below it.
inline constexpr Fixed exclude_below_4{"/*"};
/// Group 0 applies while archive_operations does not contain it; every group marker holds it.
inline constexpr Fixed plain_method_marker{"-"};
inline constexpr Fixed group_marker_1{"-D"};
inline constexpr Fixed group_marker_2{"-Q"};
inline constexpr Fixed group_marker_3{"-X"};
inline constexpr Fixed group_marker_4{"-B"};

/// Group 0: the plain methods and the default.
inline constexpr std::array<PackingMethod, 6> kind_4_group_0{{
    {{"ZIP0"}, {"zip -ry -0 "}},        // stored, no compression
    {{"ZIP1"}, {"zip -ry -1 "}},        // fastest
    {{"ZIP9"}, {"zip -ry -9 "}},        // best
    {{"ZIPB"}, {"zip -ry -Z bzip2 "}},  // bzip2
    {{"ZIPQ"}, {"zip -ry -q "}},        // quiet
    {{"ZIP"}, {"zip -ry "}},            // default: deflate, level 6
}};

/// Group 1, "-D": deflate at every level, and deflate with progress displays.
inline constexpr std::array<PackingMethod, 16> kind_4_group_1{{
    {{"ZIP-D1"}, {"zip -ry -Z deflate -1 "}},
    {{"ZIP-D2"}, {"zip -ry -Z deflate -2 "}},
    {{"ZIP-D3"}, {"zip -ry -Z deflate -3 "}},
    {{"ZIP-D4"}, {"zip -ry -Z deflate -4 "}},
    {{"ZIP-D5"}, {"zip -ry -Z deflate -5 "}},
    {{"ZIP-D6"}, {"zip -ry -Z deflate -6 "}},
    {{"ZIP-D7"}, {"zip -ry -Z deflate -7 "}},
    {{"ZIP-D8"}, {"zip -ry -Z deflate -8 "}},
    {{"ZIP-D9"}, {"zip -ry -Z deflate -9 "}},
    {{"ZIP-DB"}, {"zip -ry -db "}},         // running count of bytes
    {{"ZIP-DC"}, {"zip -ry -dc "}},         // running count of entries
    {{"ZIP-DD"}, {"zip -ry -dd -ds 1m "}},  // a dot for every megabyte of a file
    {{"ZIP-DG"}, {"zip -ry -dg -ds 1m "}},  // a dot for every megabyte of the archive
    {{"ZIP-DU"}, {"zip -ry -du "}},         // the uncompressed size of every entry
    {{"ZIP-DV"}, {"zip -ry -v "}},          // verbose
    {{"ZIP-DO"}, {"zip -ry -o "}},          // the archive gets the time of its newest entry
}};

/// Group 2, "-Q": quiet at every level and with other choices.  M (maximum) and N (normal)
/// are other names for levels 9 and 6.
inline constexpr std::array<PackingMethod, 16> kind_4_group_2{{
    {{"ZIP-Q0"}, {"zip -ry -q -0 "}},
    {{"ZIP-Q1"}, {"zip -ry -q -1 "}},
    {{"ZIP-Q9"}, {"zip -ry -q -9 "}},
    {{"ZIP-Q6"}, {"zip -ry -q -6 "}},
    {{"ZIP-Q2"}, {"zip -ry -q -2 "}},
    {{"ZIP-QM"}, {"zip -ry -q -9 "}},
    {{"ZIP-QN"}, {"zip -ry -q -6 "}},
    {{"ZIP-Q3"}, {"zip -ry -q -3 "}},
    {{"ZIP-Q4"}, {"zip -ry -q -4 "}},
    {{"ZIP-Q5"}, {"zip -ry -q -5 "}},
    {{"ZIP-Q7"}, {"zip -ry -q -7 "}},
    {{"ZIP-Q8"}, {"zip -ry -q -8 "}},
    {{"ZIP-QB"}, {"zip -ry -q -Z bzip2 "}},
    {{"ZIP-QX"}, {"zip -ry -q -X "}},
    {{"ZIP-QO"}, {"zip -ry -q -o "}},
    {{"ZIP-QS"}, {"zip -ry -q -n .gz:.png:.jpg:.mp3 "}},  // stores compressed media as is
}};

/// Group 3, "-X": without the extra file attributes (owner, extended times), for archives
/// that go to other systems.
inline constexpr std::array<PackingMethod, 16> kind_4_group_3{{
    {{"ZIP-X0"}, {"zip -ry -X -0 "}},
    {{"ZIP-X1"}, {"zip -ry -X -1 "}},
    {{"ZIP-X2"}, {"zip -ry -X -2 "}},
    {{"ZIP-X3"}, {"zip -ry -X -3 "}},
    {{"ZIP-X4"}, {"zip -ry -X -4 "}},
    {{"ZIP-X5"}, {"zip -ry -X -5 "}},
    {{"ZIP-X6"}, {"zip -ry -X -6 "}},
    {{"ZIP-X7"}, {"zip -ry -X -7 "}},
    {{"ZIP-X8"}, {"zip -ry -X -8 "}},
    {{"ZIP-X9"}, {"zip -ry -X -9 "}},
    {{"ZIP-XB"}, {"zip -ry -X -Z bzip2 "}},
    {{"ZIP-XO"}, {"zip -ry -X -o "}},
    {{"ZIP-XS"}, {"zip -ry -X -n .gz:.png:.jpg:.mp3 "}},
    {{"ZIP-XU"}, {"zip -ry -X -UN=UTF8 "}},  // names stored as UTF-8
    {{"ZIP-XD"}, {"zip -ry -X -dd -ds 1m "}},
    {{"ZIP-XC"}, {"zip -ry -X -dc "}},
}};

/// Group 4, "-B": bzip2 at every level and with other choices.
inline constexpr std::array<PackingMethod, 14> kind_4_group_4{{
    {{"ZIP-B1"}, {"zip -ry -Z bzip2 -1 "}},
    {{"ZIP-B2"}, {"zip -ry -Z bzip2 -2 "}},
    {{"ZIP-B3"}, {"zip -ry -Z bzip2 -3 "}},
    {{"ZIP-B4"}, {"zip -ry -Z bzip2 -4 "}},
    {{"ZIP-B5"}, {"zip -ry -Z bzip2 -5 "}},
    {{"ZIP-B6"}, {"zip -ry -Z bzip2 -6 "}},
    {{"ZIP-B7"}, {"zip -ry -Z bzip2 -7 "}},
    {{"ZIP-B8"}, {"zip -ry -Z bzip2 -8 "}},
    {{"ZIP-B9"}, {"zip -ry -Z bzip2 -9 "}},
    {{"ZIP-BQ"}, {"zip -ry -q -Z bzip2 -9 "}},
    {{"ZIP-BX"}, {"zip -ry -X -Z bzip2 -9 "}},
    {{"ZIP-BO"}, {"zip -ry -o -Z bzip2 "}},
    {{"ZIP-BD"}, {"zip -ry -dd -ds 1m -Z bzip2 "}},
    {{"ZIP-BC"}, {"zip -ry -dc -Z bzip2 "}},
}};

/// The groups in the order they are tested.
inline constexpr std::array<MethodGroup, 5> kind_4_method_groups{{
    {plain_method_marker, true, kind_4_group_0},
    {group_marker_1, false, kind_4_group_1},
    {group_marker_2, false, kind_4_group_2},
    {group_marker_3, false, kind_4_group_3},
    {group_marker_4, false, kind_4_group_4},
}};

// Why a transaction stopped, as the run-stopped message tells it.  A detail names what failed
// and the file, the archiver or the system's reason; the state says where the archive and the
// files are now; the advice says what the administrator does.
// What each step of a transaction was doing, before the file it worked on.
inline constexpr Fixed failure_find_paths{"The archive's name leads to no place on this system:"};
inline constexpr Fixed failure_make_dirs{"QUELM could not make its own directory"};
inline constexpr Fixed failure_proof_listing{
    "The archive could not be listed for the check of its files:"};
inline constexpr Fixed failure_unpack{"The archive could not be unpacked:"};
inline constexpr Fixed failure_read_listing{
    "The archiver's listing is not in the form QUELM reads:"};
inline constexpr Fixed failure_read_archive{"The archive could not be read whole:"};
inline constexpr Fixed failure_read_new_archive{"The new archive could not be read whole:"};
inline constexpr Fixed failure_cannot_unpack{
    "The archive holds an entry that its unpacker cannot write:"};
inline constexpr Fixed failure_check_entry{
    "After unpacking, a file is not on disk as the archive lists it:"};
inline constexpr Fixed failure_clear_set_id{
    "The set-user-ID and set-group-ID bits could not be taken off an unpacked file whose owner "
    "the archive does not give back:"};
inline constexpr Fixed failure_flush{"Writing the files out to the disk failed at"};
inline constexpr Fixed failure_move_in{
    "An unpacked file could not be moved into the work directory:"};
inline constexpr Fixed failure_archive_leaves{
    "The unpacked archive could not be removed or kept aside:"};
inline constexpr Fixed failure_file_list{"The list of the files to pack could not be written:"};
inline constexpr Fixed failure_copy_archive{"The archive could not be copied for the packer:"};
inline constexpr Fixed failure_pack{"The work directory could not be packed:"};
inline constexpr Fixed failure_test_archive{"The new archive failed its archiver's test:"};
inline constexpr Fixed failure_proof{"The new archive lacks a file that was packed:"};
inline constexpr Fixed failure_rename_archive{
    "The new archive could not take the archive's place:"};
inline constexpr Fixed failure_not_ours{
    "The user's file or directory has the name QUELM keeps for its own:"};
inline constexpr Fixed failure_unreadable{
    "An entry of the work directory cannot be read by the user who runs QUELM:"};
/// What is under the archive's name when packing starts, which the packer would replace or
/// add to.
inline constexpr Fixed failure_not_an_archive{
    "The entry under the archive's name is no archive of its kind:"};
/// The program left nothing that the packer would take, and the kind's packer writes no
/// archive without an entry.
inline constexpr Fixed failure_nothing_to_pack{
    "The work directory holds nothing to pack, and the packer makes no empty archive"};
/// Why that entry is none, where the archive reader gives no words of its own.
inline constexpr Fixed not_a_file{"it is not a file"};
inline constexpr Fixed other_format{"it is an archive of another format"};
/// How the archiver the step ran ended: "<program> ended with exit code <n>.", "... was ended
/// by signal <n> (exit code <n>).", "... could not be started.".
inline constexpr Fixed failure_exit_code{" ended with exit code "};
inline constexpr Fixed failure_signal{" was ended by signal "};
inline constexpr Fixed failure_signal_code{" (exit code "};
inline constexpr Fixed failure_signal_end{")"};
inline constexpr Fixed failure_not_started{" could not be started"};
/// Exit codes from here up are a signal's number added to it.
inline constexpr int failure_signal_base = 128;
inline constexpr Fixed failure_sentence_end{"."};
inline constexpr Fixed failure_error_start{": "};
inline constexpr Fixed failure_blank{" "};
/// The packer ended well and wrote no archive.
inline constexpr Fixed failure_no_archive{"the packer wrote no archive at"};
/// A file of the archive would replace a directory or the transaction's own files.
inline constexpr Fixed failure_would_replace{"it would replace a directory or QUELM's own files"};

inline constexpr Fixed failure_state_unpack_untouched{
    "The archive is as it was; nothing was moved into the work directory."};
inline constexpr Fixed failure_state_unpack_partly{
    "The archive is as it was; some of its files are in the work directory already, "
    "the next run puts the rest beside them."};
inline constexpr Fixed failure_state_pack{
    "Nothing was packed: the files stay in the work directory and the archive is as it was."};
/// A packing that stopped after the archive left its name (unpacked by this run or an earlier
/// one): the work directory holds all there is.
inline constexpr Fixed failure_state_pack_unpacked{
    "Nothing was packed and no archive is under its name: the work directory holds the "
    "program's whole tree; the next run packs it."};

/// A packing with nothing to pack: "... no archive is under its name; the archive as this run
/// found it is kept as <kept archive>.", or nothing of the program is left anywhere.
inline constexpr Fixed failure_state_nothing_kept{
    "Nothing was packed and no archive is under its name; the archive as this run found it is "
    "kept as "};
inline constexpr Fixed failure_state_nothing_left{
    "Nothing was packed and no archive is under its name: nothing of the program is left."};

inline constexpr Fixed failure_advice_archiver_missing_before{"Install "};
inline constexpr Fixed failure_advice_archiver_missing_after{
    " or name its directory in the settings file, then run the same command again."};
inline constexpr Fixed failure_advice_unpack_archiver{
    "Check that the archive can be read and is whole and that the work drive has room, then "
    "run the same command again."};
inline constexpr Fixed failure_advice_pack_archiver{
    "Check that the work drive has room and every file in the work directory can be read, "
    "then run the same command again."};
inline constexpr Fixed failure_advice_storage{
    "Make the work directory writable and give its drive room, then run the same command "
    "again."};
/// A packing that stopped beside a kept archive, which the next packing need not have:
/// "Give the work drive room (<kept archive>, an older copy of these files, may go), then ...".
inline constexpr Fixed failure_advice_kept_before{"Give the work drive room ("};
inline constexpr Fixed failure_advice_kept_after{
    ", an older copy of these files, may go), then run the same command again."};
inline constexpr Fixed failure_advice_not_ours{
    "Nothing of it was touched. Rename it or move it out of the work directory, then run the "
    "same command again."};
inline constexpr Fixed failure_advice_unreadable{
    "Let that user read it (a directory: list and search it), or move it out of the work "
    "directory, then run the same command again."};
inline constexpr Fixed failure_advice_not_an_archive{
    "Nothing of it was touched. Rename it or move it away, then run the same command again."};
inline constexpr Fixed failure_advice_cannot_unpack{
    "Pack the program again without that entry, or as another kind of archive, then run the "
    "same command again."};
/// "To have its files again, move it back under the archive's name (GAME.zip); else delete it."
inline constexpr Fixed failure_advice_nothing_kept_before{
    "To have its files again, move it back under the archive's name ("};
inline constexpr Fixed failure_advice_nothing_kept_after{"); else delete it."};
inline constexpr Fixed failure_advice_nothing_left{
    "Put the program's files in the work directory, or its archive beside it, then run the "
    "same command again."};
inline constexpr Fixed failure_advice_mismatch{
    "Keep a copy of the archive and test it with its archiver; the next run tries again."};

/// The disk space check's listing: what failed, and the state it leaves.
inline constexpr Fixed failure_measure_detail{"The archive could not be listed to measure it:"};
inline constexpr Fixed failure_state_measure{"Nothing was unpacked: the archive is as it was."};

static_assert(suffix_1.text.size() == 4 && suffix_3.text.size() == 4);
static_assert(suffix_2.text.size() <= 4 && suffix_4.text.size() == 4);
static_assert(archiver_program_1.text.size() <= 7 && archiver_program_2.text.size() <= 7);
static_assert(archiver_program_3.text.size() <= 7 && archiver_program_4.text.size() <= 11);
static_assert(packing_program_4.text.size() <= 9);
static_assert(unpack_command_1.text.size() <= 6 && unpack_command_4.text.size() <= 11);
static_assert(unpack_switch_4.text.size() == 4);
static_assert(listing_command_1.text.size() <= 6);
static_assert(listing_suffix.text.size() == 4 && listing_notice.text.size() <= 66);
static_assert(listing_formats[0].separator.text.size() == 40);
static_assert(listing_formats[0].count_removal.text.size() == 5);
static_assert(program_prefix.text.size() <= 11 && word_separator.text.size() == 1);
static_assert(before_commands_suffix.text.size() == 3 && after_commands_suffix.text.size() == 4);
static_assert(packing_command_1.text.size() == 6 && packing_command_3.text.size() == 25);
static_assert(plain_method_marker.text.size() == 1);
static_assert(group_marker_1.text.size() == 2 && group_marker_2.text.size() == 2);
static_assert(group_marker_3.text.size() == 2 && group_marker_4.text.size() == 2);

}  // namespace quelm::texts
