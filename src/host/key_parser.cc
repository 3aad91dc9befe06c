// Keys told apart in the bytes a terminal in raw mode or a pipe delivers.

#include "host/key_parser.h"

#include "host/terminal.h"

namespace quelm {

std::vector<int> KeyParser::feed(std::string_view bytes, int elapsed_ms) {
  std::vector<int> keys;
  if (!pending_.empty() && elapsed_ms >= kEscapeWaitMs) flush(keys);
  for (const char byte : bytes) take(static_cast<uint8_t>(byte), keys);
  return keys;
}

std::vector<int> KeyParser::finish() {
  std::vector<int> keys;
  flush(keys);
  return keys;
}

void KeyParser::flush(std::vector<int>& keys) {
  if (pending_ == "\x1b") {
    keys.push_back(27);
  } else if (!pending_.empty()) {
    keys.push_back(0);  // a sequence cut short
  }
  pending_.clear();
}

void KeyParser::take(uint8_t byte, std::vector<int>& keys) {
  if (pending_.empty()) {
    if (byte == 0x1B || (byte >= 0xC2 && byte <= 0xF4)) {
      pending_ = static_cast<char>(byte);
    } else if (byte >= 0x80) {
      keys.push_back(0);  // not the start of a UTF-8 character
    } else {
      keys.push_back(byte == 0x7F ? 8 : byte == '\n' ? 13 : byte);
    }
    return;
  }
  const auto lead = static_cast<uint8_t>(pending_[0]);
  if (lead == 0x1B) {
    if (pending_.size() == 1) {
      if (byte == '[' || byte == 'O') {
        pending_ += static_cast<char>(byte);
      } else if (byte == 0x1B) {
        keys.push_back(27);  // the first Esc was a key of its own
      } else {
        pending_.clear();
        keys.push_back(0);  // Alt with a key
      }
      return;
    }
    if (pending_[1] == 'O') {
      pending_.clear();
      keys.push_back(0);
      return;
    }
    // A control sequence: parameters up to a final byte; "ESC [ [" is a console function key.
    if (pending_ == "\x1b[" && byte == '[') {
      pending_ += '[';
    } else if (byte >= 0x40 && byte <= 0x7E) {
      pending_.clear();
      keys.push_back(0);
    } else if (byte < 0x20 || pending_.size() >= 32) {
      pending_.clear();
      keys.push_back(0);
      take(byte, keys);
    } else {
      pending_ += static_cast<char>(byte);
    }
    return;
  }
  // A UTF-8 character.
  if ((byte & 0xC0) != 0x80) {
    pending_.clear();
    keys.push_back(0);
    take(byte, keys);
    return;
  }
  pending_ += static_cast<char>(byte);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (pending_.size() == length) {
    keys.push_back(utf8_to_cp437(pending_).value_or(0));
    pending_.clear();
  }
}

std::optional<int> PlainKeys::feed(uint8_t byte) {
  const bool after_carriage_return = after_carriage_return_;
  after_carriage_return_ = byte == '\r';
  if (byte == '\n' && after_carriage_return) return std::nullopt;
  if (byte == '\n' || byte == '\r') return 13;
  if (byte == 0x7F) return 8;
  return byte;
}

}  // namespace quelm
