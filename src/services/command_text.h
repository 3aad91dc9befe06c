#pragma once
// Pure operations on command texts, used by the run operations (services/files.h) before any
// program starts: taking out redirection, splitting words, recognising the interpreter's own
// commands and handing words over in the host's spelling.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

/// A command text with its redirection taken out.
struct Redirection {
  std::string command;      ///< The text without the redirections, trimmed.
  bool has_input = false;   ///< A `<` was given.
  std::string input;        ///< Its file name, trailing colon dropped (may be empty).
  bool has_output = false;  ///< A `>` or `>>` was given.
  std::string output;       ///< Its file name, trailing colon dropped (may be empty).
  bool append = false;      ///< The last output redirection was `>>`.
  bool operator==(const Redirection&) const = default;
};

/// Takes `<NAME`, `>NAME` and `>>NAME` out of the text (blanks or tabs may stand between the
/// sign and the name; the name ends at a blank, a tab, `<`, `>` or `|`).  The last redirection of
/// each direction wins.  A sign that belongs to a host-shell descriptor form is left in the text:
/// `>` directly followed by `&` (`2>&1`, `>&2`) and a word of digits directly followed by `>`
/// (`2>file`, `2>>file`).
Redirection parse_redirection(std::string_view text);

/// The blank- or tab-separated words of the text.
std::vector<std::string> split_words(std::string_view text);

/// True when the text can stand in a command line as one word, also as a redirection's file
/// name: it holds no blank, no tab, and none of the signs <, > and |.
bool is_one_command_word(std::string_view text);

/// True when `word` is, in any case, one of the interpreter's own commands.
bool is_interpreter_command(std::string_view word);

/// True when `name` names the null device: its last component (after the last "/", "\" or
/// drive colon) is "nul" in any case.
bool is_null_device_name(std::string_view name);

/// The text with each blank- or tab-separated word replaced by `respell(word)`; the blanks
/// and tabs between the words are kept as they are.
std::string respell_words(std::string_view text,
                          const std::function<std::string(std::string_view)>& respell);

}  // namespace quelm
