#pragma once
// The packing steps that choose a method from a table, apart from the procedures that use
// them, so that the choice can be checked on tables of any shape.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "texts/archive.h"

namespace quelm {

struct System;

/// Packs with the method text of the row chosen.
using PackWith = std::function<void(std::string_view method)>;

/// Kind 1's packing step: the first row whose tag equals archive_operations exactly is the
/// method.  Nothing is packed when no tag is equal.
void pack_by_tag(System& sys, std::span<const texts::PackingMethod> rows, const PackWith& pack);

/// Kind 4's packing step: for each group in order whose condition holds on
/// archive_operations, the first row whose tag is equal is a method; the later groups are
/// tested all the same.
void pack_by_groups(System& sys, std::span<const texts::MethodGroup> groups, const PackWith& pack);

}  // namespace quelm
