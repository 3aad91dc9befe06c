#pragma once
// The message table as data: for every key, the eight lines and whether the command-line box
// is shown.  A line is made of pieces joined in order, each a fixed text or the value of a
// variable of the table, so a message can quote what its caller stored.

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "messages/failure.h"
#include "services/strings.h"
#include "services/vars.h"

namespace quelm {

struct System;

/// A fixed text, or (when `variable` is set) the value of that variable.
struct LinePiece {
  Fixed text{};
  std::string Vars::*variable = nullptr;
  constexpr bool empty() const { return variable == nullptr && text.text.empty(); }
};

/// Up to five pieces; the unused ones are empty.  A line of no pieces is the empty text.
using MessageLine = std::array<LinePiece, 5>;

struct MessageEntry {
  Fixed key{};
  std::array<MessageLine, 8> lines{};
  bool command_box = false;
  /// The cause family a run that ends with this message belongs to.
  ExitFamily family = ExitFamily::none;
};

/// The 27 messages, in the order their keys are tested.
std::span<const MessageEntry> message_table();

/// The first entry of `table` whose key equals `key` (both expanded); nullptr when none does.
const MessageEntry* find_message(const System& sys, std::span<const MessageEntry> table,
                                 std::string_view key);

/// message_line_1 ... message_line_8 and message_command_flag := the entry's values.
void assign_message(System& sys, const MessageEntry& entry);

}  // namespace quelm
