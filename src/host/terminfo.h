#pragma once
// How many colours a terminal type has, read from its compiled terminfo entry without a
// terminal library: the entry is found where ncurses looks for it, and only the header and
// the numbers section are read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

/// The `max_colors` number of a compiled entry (legacy or extended number format): -1 when the
/// entry has none (or cancels it), nothing when the bytes are not a compiled entry.
std::optional<int> colours_in_entry(std::string_view compiled);

/// The directories searched for an entry, in ncurses' order: `$TERMINFO`, `~/.terminfo`,
/// each of `$TERMINFO_DIRS` (an empty one stands for the system's directories), then the
/// system's directories.  Arguments are the variables' values (null: unset).
std::vector<std::string> terminfo_dirs(const char* terminfo, const char* home,
                                       const char* terminfo_dirs);

/// The colours of terminal type `term` from the first readable entry in `dirs` (each holds
/// `X/NAME` or, as on some systems, `HEX/NAME` for a first letter X of hex code HEX); nothing
/// when no entry is found.
std::optional<int> terminfo_colours(std::string_view term, const std::vector<std::string>& dirs);

}  // namespace quelm
