#pragma once
// The common message screen, its shortcuts and the one-line notices.

#include "messages/failure.h"

namespace quelm {

struct System;

/// Shows the message whose key is in message_key and waits for a key; always returns.
void show_message(System& sys);
void show_message_lines(System& sys);
/// Shows the run-stopped message with the reason's lines and writes the reason as one line on
/// standard error, the program's own name first; always returns (the caller ends the run).
void report_failure(System& sys, const Failure& failure);
/// Writes the reason as that one line on standard error alone, for a step whose own message
/// shows on the screen; the run log keeps it too.
void write_failure_line(System& sys, const Failure& failure);

[[noreturn]] void stop_unpack_locked(System& sys);
[[noreturn]] void stop_repack_locked(System& sys);
void show_repack_notice(System& sys);
void show_unpack_notice(System& sys);

}  // namespace quelm
