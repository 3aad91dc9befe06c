#pragma once
// The packing steps that choose a method from a table, apart from the procedures that use
// them, so that the choice can be checked on tables of any shape.

#include <span>
#include <string>

#include "texts/archive.h"

namespace quelm {

struct System;

/// Kind 1's packing step: at the first row whose tag equals archive_operations exactly, runs
/// `archiver_dir` + `packing_command` + archive_base + the row's text and refreshes the
/// display state.  Nothing runs when no tag is equal.
void pack_by_tag(System& sys, const std::string& archiver_dir, Fixed packing_command,
                 std::span<const texts::PackingMethod> rows);

/// Kind 4's packing step: for each group in order whose condition holds on
/// archive_operations, the first row whose tag is equal runs `archiver_dir` + the row's text +
/// archive_base + `tail`; the later groups are tested all the same.
void pack_by_groups(System& sys, const std::string& archiver_dir,
                    std::span<const texts::MethodGroup> groups, Fixed tail);

}  // namespace quelm
