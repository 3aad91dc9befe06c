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
//   kind 3  .tgz  tar unpacks and packs, gzip -l lists (its listing has a total);
//   kind 4  .zip  unzip lists and unpacks, zip packs.
//
// What a packing run leaves in the work directory:
//   kind 1  every file (arj's move command follows symbolic links and deletes what it reached
//           through them, and the switch that keeps links as links makes arj pack dot
//           directories whose archives it then cannot unpack), so arj only adds;
//   kind 2  nothing: 7z -sdel removes the files once the archive is complete;
//   kind 3  every file: tar rebuilds the archive and removes nothing;
//   kind 4  nothing: zip -m removes the files once the archive is complete and tested (-T).

#include <array>
#include <cstddef>
#include <span>

#include "services/strings.h"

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

// Unpacking: directory + command + switches + archive_base + tail.  No archiver stops to
// ask: arj, 7z and unzip overwrite what is there.  tar keeps the files it finds: kind 3
// leaves them in the work directory when it packs, so they are the newest copies, and a
// packing run that failed part-way leaves a cut-off archive whose last file tar would
// otherwise write over its whole copy before it stops.
inline constexpr Fixed unpack_command_1{"arj x "};
inline constexpr Fixed unpack_command_2{"7z x -y "};
inline constexpr Fixed unpack_command_3{"tar --skip-old-files -xzf "};
inline constexpr Fixed unpack_command_4{"unzip -o "};
inline constexpr Fixed unpack_tail_1{".arj -y"};
/// Added to the kind-4 unpack command when the settings ask for it: quiet unpacking.
inline constexpr Fixed unpack_switch_4{"-qq "};

// Listing: directory + command + archive_base + tail + listing_file.
inline constexpr Fixed listing_command_1{"arj l "};
inline constexpr Fixed listing_command_2{"7z l "};
inline constexpr Fixed listing_command_3{"gzip -l "};
inline constexpr Fixed listing_command_4{"unzip -l "};
inline constexpr Fixed listing_tail_1{".arj >"};
inline constexpr Fixed listing_tail_2{".7z >"};
inline constexpr Fixed listing_tail_3{".tgz >"};
inline constexpr Fixed listing_tail_4{".zip >"};

/// In home_dir, after the eight digits of the temporary name.
inline constexpr Fixed listing_suffix{".lst"};
/// Row 1 while the archiver lists the archive.
inline constexpr Fixed listing_notice{"Measuring the archive: its archiver lists what it holds.."};

/// A listing line equal to `separator` is followed by the totals line, whose fields sit at
/// fixed columns (from 1).  A field of length 0 is empty and counts as 0.
struct ListingFormat {
  Fixed separator;
  int count_start = 0;
  int count_length = 0;
  Fixed count_removal;  ///< Removed once from the count field; empty: nothing is removed.
  int size_start = 0;
  int size_length = 0;
};

/// The formats, tried in this order on every line whatever the archive's kind.
inline constexpr std::array<ListingFormat, 4> listing_formats{{
    // arj l: "     3 files       8923       4099 0.459 "
    {{"------------ ---------- ---------- -----"}, 1, 12, {"files"}, 14, 10},
    // unzip -l: "     8923                     4 files"; a size of ten digits or more pushes
    // the count to the right, so both fields are wide.
    {{"---------                     -------"}, 31, 16, {"files"}, 1, 15},
    // 7z l: "2026-12-20 03:30:16               8923          920  3 files, 1 folders"; the
    // same line also stands above the first file, whose line is then read as a total of
    // nothing until the real totals line replaces it.
    {{"------------------- ----- ------------ ------------  ------------------------"},
     54,
     16,
     {"files,"},
     27,
     12},
    // gzip -l of the compressed tar: its header line, then "  compressed  uncompressed ..."
    // for the one tar file.  There is no count of files: the tar's size already holds a
    // header block for every file.
    {{"         compressed        uncompressed  ratio uncompressed_name"}, 1, 0, {""}, 20, 20},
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

// Kind 1: directory + packing command + archive_base + the row's option text.  Every row
// recurses (-r), answers yes (-y), tests the new archive before it replaces anything (-jt),
// and packs "./*" with full names (-jf) but leaves out every name that starts with a dot
// (-x.*): arj cannot unpack a name that starts with a dot, and packing one would hang.
inline constexpr Fixed packing_command_1{"arj a "};
inline constexpr std::array<PackingMethod, 11> kind_1_methods{{
    {{"ARJ0"}, {".arj -r -y -jt -jf -x.* -m0 ./*"}},   // stored, no compression
    {{"ARJ2"}, {".arj -r -y -jt -jf -x.* -m2 ./*"}},   // method 2: less memory
    {{"ARJ3"}, {".arj -r -y -jt -jf -x.* -m3 ./*"}},   // method 3: fast
    {{"ARJ4"}, {".arj -r -y -jt -jf -x.* -m4 ./*"}},   // method 4: fastest
    {{"ARJM"}, {".arj -r -y -jt -jf -x.* -jm ./*"}},   // maximum compression
    {{"ARJF"}, {".arj -r -y -jt -jf -x.* -jm1 ./*"}},  // faster maximum compression
    {{"ARJK"}, {".arj -r -y -jt -jf -x.* -hk ./*"}},   // with a data protection record
    {{"ARJC"}, {".arj -r -y -jt1 -jf -x.* ./*"}},      // tests the contents, not just CRCs
    {{"ARJD"}, {".arj -r -y -jt -jf -x.* -2d ./*"}},   // readable by arj on DOS
    {{"ARJQ"}, {".arj -r -y -jt -jf -x.* -i ./*"}},    // without a progress indicator
    {{"ARJ"}, {".arj -r -y -jt -jf -x.* ./*"}},        // default: method 1
}};

// Kind 2 and kind 3: directory + packing command + archive_base + tail.
/// Links are kept as links (-snl); the files are removed once the archive is complete.
inline constexpr Fixed packing_command_2{"7z a -y -snl -sdel "};
inline constexpr Fixed packing_tail_2{".7z"};
/// Leaves the files in place; the archive itself (and any other .tgz) is left out.
inline constexpr Fixed packing_command_3{"tar --exclude=*.tgz -czf "};
inline constexpr Fixed packing_tail_3{".tgz ."};

// Kind 4: directory + the row's command text + archive_base + tail.  Every row moves the
// files into the archive (-m) once it is complete and tested (-T), recurses (-r) and keeps
// links as links (-y), so that nothing outside the work directory is read or removed.
inline constexpr Fixed packing_tail_4{".zip ."};
/// Group 0 applies while archive_operations does not contain it; every group marker holds it.
inline constexpr Fixed plain_method_marker{"-"};
inline constexpr Fixed group_marker_1{"-D"};
inline constexpr Fixed group_marker_2{"-Q"};
inline constexpr Fixed group_marker_3{"-X"};
inline constexpr Fixed group_marker_4{"-B"};

/// Group 0: the plain methods and the default.
inline constexpr std::array<PackingMethod, 6> kind_4_group_0{{
    {{"ZIP0"}, {"zip -mryT -0 "}},        // stored, no compression
    {{"ZIP1"}, {"zip -mryT -1 "}},        // fastest
    {{"ZIP9"}, {"zip -mryT -9 "}},        // best
    {{"ZIPB"}, {"zip -mryT -Z bzip2 "}},  // bzip2
    {{"ZIPQ"}, {"zip -mryT -q "}},        // quiet
    {{"ZIP"}, {"zip -mryT "}},            // default: deflate, level 6
}};

/// Group 1, "-D": deflate at every level, and deflate with progress displays.
inline constexpr std::array<PackingMethod, 16> kind_4_group_1{{
    {{"ZIP-D1"}, {"zip -mryT -Z deflate -1 "}},
    {{"ZIP-D2"}, {"zip -mryT -Z deflate -2 "}},
    {{"ZIP-D3"}, {"zip -mryT -Z deflate -3 "}},
    {{"ZIP-D4"}, {"zip -mryT -Z deflate -4 "}},
    {{"ZIP-D5"}, {"zip -mryT -Z deflate -5 "}},
    {{"ZIP-D6"}, {"zip -mryT -Z deflate -6 "}},
    {{"ZIP-D7"}, {"zip -mryT -Z deflate -7 "}},
    {{"ZIP-D8"}, {"zip -mryT -Z deflate -8 "}},
    {{"ZIP-D9"}, {"zip -mryT -Z deflate -9 "}},
    {{"ZIP-DB"}, {"zip -mryT -db "}},         // running count of bytes
    {{"ZIP-DC"}, {"zip -mryT -dc "}},         // running count of entries
    {{"ZIP-DD"}, {"zip -mryT -dd -ds 1m "}},  // a dot for every megabyte of a file
    {{"ZIP-DG"}, {"zip -mryT -dg -ds 1m "}},  // a dot for every megabyte of the archive
    {{"ZIP-DU"}, {"zip -mryT -du "}},         // the uncompressed size of every entry
    {{"ZIP-DV"}, {"zip -mryT -v "}},          // verbose
    {{"ZIP-DO"}, {"zip -mryT -o "}},          // the archive gets the time of its newest entry
}};

/// Group 2, "-Q": quiet at every level and with other choices.  M (maximum) and N (normal)
/// are other names for levels 9 and 6.
inline constexpr std::array<PackingMethod, 16> kind_4_group_2{{
    {{"ZIP-Q0"}, {"zip -mryT -q -0 "}},
    {{"ZIP-Q1"}, {"zip -mryT -q -1 "}},
    {{"ZIP-Q9"}, {"zip -mryT -q -9 "}},
    {{"ZIP-Q6"}, {"zip -mryT -q -6 "}},
    {{"ZIP-Q2"}, {"zip -mryT -q -2 "}},
    {{"ZIP-QM"}, {"zip -mryT -q -9 "}},
    {{"ZIP-QN"}, {"zip -mryT -q -6 "}},
    {{"ZIP-Q3"}, {"zip -mryT -q -3 "}},
    {{"ZIP-Q4"}, {"zip -mryT -q -4 "}},
    {{"ZIP-Q5"}, {"zip -mryT -q -5 "}},
    {{"ZIP-Q7"}, {"zip -mryT -q -7 "}},
    {{"ZIP-Q8"}, {"zip -mryT -q -8 "}},
    {{"ZIP-QB"}, {"zip -mryT -q -Z bzip2 "}},
    {{"ZIP-QX"}, {"zip -mryT -q -X "}},
    {{"ZIP-QO"}, {"zip -mryT -q -o "}},
    {{"ZIP-QS"}, {"zip -mryT -q -n .gz:.png:.jpg:.mp3 "}},  // stores compressed media as is
}};

/// Group 3, "-X": without the extra file attributes (owner, extended times), for archives
/// that go to other systems.
inline constexpr std::array<PackingMethod, 16> kind_4_group_3{{
    {{"ZIP-X0"}, {"zip -mryT -X -0 "}},
    {{"ZIP-X1"}, {"zip -mryT -X -1 "}},
    {{"ZIP-X2"}, {"zip -mryT -X -2 "}},
    {{"ZIP-X3"}, {"zip -mryT -X -3 "}},
    {{"ZIP-X4"}, {"zip -mryT -X -4 "}},
    {{"ZIP-X5"}, {"zip -mryT -X -5 "}},
    {{"ZIP-X6"}, {"zip -mryT -X -6 "}},
    {{"ZIP-X7"}, {"zip -mryT -X -7 "}},
    {{"ZIP-X8"}, {"zip -mryT -X -8 "}},
    {{"ZIP-X9"}, {"zip -mryT -X -9 "}},
    {{"ZIP-XB"}, {"zip -mryT -X -Z bzip2 "}},
    {{"ZIP-XO"}, {"zip -mryT -X -o "}},
    {{"ZIP-XS"}, {"zip -mryT -X -n .gz:.png:.jpg:.mp3 "}},
    {{"ZIP-XU"}, {"zip -mryT -X -UN=UTF8 "}},  // names stored as UTF-8
    {{"ZIP-XD"}, {"zip -mryT -X -dd -ds 1m "}},
    {{"ZIP-XC"}, {"zip -mryT -X -dc "}},
}};

/// Group 4, "-B": bzip2 at every level and with other choices.
inline constexpr std::array<PackingMethod, 14> kind_4_group_4{{
    {{"ZIP-B1"}, {"zip -mryT -Z bzip2 -1 "}},
    {{"ZIP-B2"}, {"zip -mryT -Z bzip2 -2 "}},
    {{"ZIP-B3"}, {"zip -mryT -Z bzip2 -3 "}},
    {{"ZIP-B4"}, {"zip -mryT -Z bzip2 -4 "}},
    {{"ZIP-B5"}, {"zip -mryT -Z bzip2 -5 "}},
    {{"ZIP-B6"}, {"zip -mryT -Z bzip2 -6 "}},
    {{"ZIP-B7"}, {"zip -mryT -Z bzip2 -7 "}},
    {{"ZIP-B8"}, {"zip -mryT -Z bzip2 -8 "}},
    {{"ZIP-B9"}, {"zip -mryT -Z bzip2 -9 "}},
    {{"ZIP-BQ"}, {"zip -mryT -q -Z bzip2 -9 "}},
    {{"ZIP-BX"}, {"zip -mryT -X -Z bzip2 -9 "}},
    {{"ZIP-BO"}, {"zip -mryT -o -Z bzip2 "}},
    {{"ZIP-BD"}, {"zip -mryT -dd -ds 1m -Z bzip2 "}},
    {{"ZIP-BC"}, {"zip -mryT -dc -Z bzip2 "}},
}};

/// The groups in the order they are tested.
inline constexpr std::array<MethodGroup, 5> kind_4_method_groups{{
    {plain_method_marker, true, kind_4_group_0},
    {group_marker_1, false, kind_4_group_1},
    {group_marker_2, false, kind_4_group_2},
    {group_marker_3, false, kind_4_group_3},
    {group_marker_4, false, kind_4_group_4},
}};

static_assert(suffix_1.text.size() == 4 && suffix_3.text.size() == 4);
static_assert(suffix_2.text.size() <= 4 && suffix_4.text.size() == 4);
static_assert(archiver_program_1.text.size() <= 7 && archiver_program_2.text.size() <= 7);
static_assert(archiver_program_3.text.size() <= 7 && archiver_program_4.text.size() <= 11);
static_assert(packing_program_4.text.size() <= 9);
static_assert(unpack_command_1.text.size() <= 6 && unpack_command_4.text.size() <= 11);
static_assert(unpack_tail_1.text.size() <= 16 && unpack_switch_4.text.size() == 4);
static_assert(listing_command_1.text.size() <= 6 && listing_command_2.text.size() <= 6);
static_assert(listing_command_4.text.size() <= 12);
static_assert(listing_tail_1.text.size() <= 7 && listing_tail_2.text.size() <= 7);
static_assert(listing_tail_3.text.size() <= 7 && listing_tail_4.text.size() <= 7);
static_assert(listing_suffix.text.size() == 4 && listing_notice.text.size() <= 66);
static_assert(listing_formats[0].separator.text.size() == 40);
static_assert(listing_formats[0].count_removal.text.size() == 5);
static_assert(listing_formats[2].count_removal.text.size() == 6);
static_assert(program_prefix.text.size() <= 11 && word_separator.text.size() == 1);
static_assert(before_commands_suffix.text.size() == 3 && after_commands_suffix.text.size() == 4);
static_assert(packing_command_1.text.size() == 6 && packing_command_3.text.size() == 25);
static_assert(packing_tail_2.text.size() <= 8 && packing_tail_3.text.size() <= 8);
static_assert(packing_tail_4.text.size() <= 8 && plain_method_marker.text.size() == 1);
static_assert(group_marker_1.text.size() == 2 && group_marker_2.text.size() == 2);
static_assert(group_marker_3.text.size() == 2 && group_marker_4.text.size() == 2);

}  // namespace quelm::texts
