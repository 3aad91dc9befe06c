#pragma once
// QUELM's own directories in the work directory, the transaction's and the kept one, carry a
// mark: a small file of a fixed name and content.  An entry under either name without it is
// the user's, and a run neither packs, removes nor writes into it.

#include <string>

namespace quelm {

struct System;
class Storage;
struct Paths;
struct StepFailure;

/// True when the transaction's directory and the kept directory are QUELM's or not there.
/// Either is QUELM's with its mark, and also empty or holding the mark alone (a run killed
/// right after making it).  A kept directory of an earlier version, without the mark but with
/// a whole record in it, is QUELM's and gets the mark now.  False, with the entry in `why`,
/// when either is the user's.
bool own_dirs_are_ours(System& sys, const Paths& p, StepFailure* why);

/// Makes the directory `dir` with QUELM's mark `mark` inside; false when either fails.
bool make_marked_dir(System& sys, const std::string& dir, const std::string& mark);

/// Removes the marked directory `dir` and everything in it, the mark last, so that a run
/// killed meanwhile leaves it still marked (or holding the mark alone).
void remove_marked_dir(Storage& storage, const std::string& dir, const std::string& mark);

}  // namespace quelm
