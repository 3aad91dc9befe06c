#pragma once
// The line that names what a kind cannot hold: those entries stay in the work directory, and
// the user is told so before the packer runs.

#include <string>
#include <vector>

#include "archive/work_tree.h"

namespace quelm {

struct System;
struct KindSpec;

/// "N entries stay in the work directory: KIND cannot hold REASONS: NAMES", the names in
/// the order of the walk, the whole cut to `width` characters ending in " ..." when longer;
/// empty when nothing is left.
std::string left_out_line(System& sys, const KindSpec& kind,
                          const std::vector<WorkTree::Left>& left, size_t width);

/// The line on the two rows under the repack notice; nothing when nothing is left.
void show_left_out(System& sys, const KindSpec& kind, const std::vector<WorkTree::Left>& left);

}  // namespace quelm
