#pragma once
// Fixed texts of the help screen: ten lines in each of its two variants.  The lines are
// written from column 6 inside a frame in column 75, so what shows of a line (colour tags
// take no room) stays within 69 characters.

#include "texts/fixed.h"

namespace quelm::texts {

/// Length of a line as it shows: the colour tags between < and > take no room.
constexpr size_t visible_length(Fixed line) {
  size_t shown = 0;
  bool in_tag = false;
  for (char c : line.text) {
    if (c == '<') in_tag = true;
    if (!in_tag) ++shown;
    if (c == '>') in_tag = false;
  }
  return shown;
}

inline constexpr size_t kHelpLineRoom = 69;

// Lines 1, 2, 9 and 10 of the error variant, shown by the network edition after a mistake on
// the command line.
inline constexpr Fixed error_help_1{
    "<yellow>The command line was not accepted, as the message said.<normal>"};
inline constexpr Fixed error_help_2{"QUELM is called with these arguments, separated by blanks:"};
inline constexpr Fixed error_help_9{"Thus, to run DOOM from DOOM.zip, type:"};
inline constexpr Fixed error_help_10{"<yellow>quelm-net C: /home/user/games/doom DOOM ZIP DOOM"};

// Lines 1, 2, 9 and 10 of the help variant.
inline constexpr Fixed help_1{
    "<yellow>QUELM unpacks a program from its archive, and runs it.<normal>"};
inline constexpr Fixed help_2{"When it ends, the work directory gets packed again. Call:"};
inline constexpr Fixed help_9{"For example, to run DOOM in DOOM.zip:"};
inline constexpr Fixed help_10{"<yellow>quelm-su C: /home/user/games/doom DOOM ZIP DOOM"};

// Lines 3 to 8, the same in both variants.
inline constexpr Fixed help_shared_3{
    "<yellow>quelm-net<normal> (or quelm-su) DRIVE DIR ARCHIVE KIND PROGRAM [ARGUMENTS]"};
inline constexpr Fixed help_shared_4{
    "<bright cyan>DRIVE<normal>       the work drive: any letter and a colon, such as C: or D:"};
inline constexpr Fixed help_shared_5{
    "<bright cyan>DIR<normal>         the work directory: the archive gets unpacked into it"};
inline constexpr Fixed help_shared_6{
    "<bright cyan>ARCHIVE<normal>     archive path and name without .arj, .7z, .tgz or .zip"};
inline constexpr Fixed help_shared_7{
    "<bright cyan>KIND<normal>        ARJ, 7ZP, TGZ or ZIP (and its method), or NONE"};
inline constexpr Fixed help_shared_8{
    "<bright cyan>PROGRAM<normal>     NAME or /DIR/NAME, then at most 8 arguments"};

static_assert(error_help_1.text.size() == 71 && visible_length(error_help_1) <= kHelpLineRoom);
static_assert(error_help_2.text.size() == 58 && visible_length(error_help_2) <= kHelpLineRoom);
static_assert(error_help_9.text.size() == 38 && visible_length(error_help_9) <= kHelpLineRoom);
static_assert(error_help_10.text.size() == 56 && visible_length(error_help_10) <= kHelpLineRoom);
static_assert(help_1.text.size() == 70 && visible_length(help_1) <= kHelpLineRoom);
static_assert(help_2.text.size() == 57 && visible_length(help_2) <= kHelpLineRoom);
static_assert(help_9.text.size() == 37 && visible_length(help_9) <= kHelpLineRoom);
static_assert(help_10.text.size() == 55 && visible_length(help_10) <= kHelpLineRoom);
static_assert(help_shared_3.text.size() == 82 && visible_length(help_shared_3) <= kHelpLineRoom);
static_assert(help_shared_4.text.size() == 89 && visible_length(help_shared_4) <= kHelpLineRoom);
static_assert(help_shared_5.text.size() == 86 && visible_length(help_shared_5) <= kHelpLineRoom);
static_assert(help_shared_6.text.size() == 86 && visible_length(help_shared_6) <= kHelpLineRoom);
static_assert(help_shared_7.text.size() == 79 && visible_length(help_shared_7) <= kHelpLineRoom);
static_assert(help_shared_8.text.size() == 76 && visible_length(help_shared_8) <= kHelpLineRoom);

}  // namespace quelm::texts
