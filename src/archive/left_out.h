#pragma once
// The line that names what a kind cannot hold: those entries stay in the work directory, and
// the user is told so before the packer runs.

#include <span>
#include <string>
#include <vector>

#include "archive/work_tree.h"

namespace quelm {

struct System;
struct KindSpec;

/// "N entries stay in the work directory: KIND cannot hold REASONS: NAMES", the names in
/// the order of the walk, laid out on rows of the given `widths` (at least one): a row breaks
/// at a blank, never inside a name. A name too long for a whole row, or what finds no row
/// left, is cut at its row's end, and the rows end in " ..."; none when nothing is left.
std::vector<std::string> left_out_rows(System& sys, const KindSpec& kind,
                                       const std::vector<WorkTree::Left>& left,
                                       std::span<const size_t> widths);

/// The line on the two rows under the repack notice; nothing when nothing is left.
void show_left_out(System& sys, const KindSpec& kind, const std::vector<WorkTree::Left>& left);

}  // namespace quelm
