#pragma once
// The common message screen, its shortcuts and the one-line notices.

namespace quelm {

struct System;

/// Shows the message whose key is in message_key and waits for a key; always returns.
void show_message(System& sys);
void show_message_lines(System& sys);

[[noreturn]] void stop_unpack_locked(System& sys);
[[noreturn]] void stop_repack_locked(System& sys);
void show_repack_notice(System& sys);
void show_unpack_notice(System& sys);

}  // namespace quelm
