// The real terminal: the frame drawn with ANSI codes (only what changed after the first
// frame), raw keys through termios, and the terminal left as it was found on every exit.

#include "host/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "host/posix_host.h"
#include "texts/screen.h"

namespace quelm {
namespace {

// PC colour numbers in ANSI order: PC 1 is blue, ANSI 1 is red.
constexpr std::array<int, 8> kAnsiColour{0, 4, 2, 6, 1, 5, 3, 7};

// A cell's looks as one number, so that two cells compare by what the terminal shows.
int style_of(uint8_t attr, bool bright_backgrounds, ColourDepth depth) {
  const bool bit7 = (attr & 0x80) != 0;
  const bool blink = bit7 && !bright_backgrounds;
  if (depth == ColourDepth::Colour) {
    const int foreground = attr & 0x0F;
    const int background = ((attr >> 4) & 0x07) + (bit7 && bright_backgrounds ? 8 : 0);
    return foreground | background << 4 | (blink ? 0x100 : 0);
  }
  // As a monochrome adapter shows it: black on white is reverse, foreground 1 underlined.
  const int foreground = attr & 0x07;
  const bool reverse = ((attr >> 4) & 0x07) == 7 && foreground == 0;
  const bool underline = !reverse && foreground == 1;
  const bool bold = (attr & 0x08) != 0;
  return (bold ? 1 : 0) | (underline ? 2 : 0) | (blink ? 4 : 0) | (reverse ? 8 : 0);
}

std::string select_graphic_rendition(int style, ColourDepth depth) {
  std::string sgr = "\x1b[0";
  if (depth == ColourDepth::Colour) {
    const int foreground = style & 0x0F;
    const int background = (style >> 4) & 0x0F;
    sgr += ';' + std::to_string(foreground < 8 ? 30 + kAnsiColour[foreground]
                                               : 90 + kAnsiColour[foreground - 8]);
    sgr += ';' + std::to_string(background < 8 ? 40 + kAnsiColour[background]
                                               : 100 + kAnsiColour[background - 8]);
    if (style & 0x100) sgr += ";5";
  } else {
    if (style & 1) sgr += ";1";
    if (style & 2) sgr += ";4";
    if (style & 4) sgr += ";5";
    if (style & 8) sgr += ";7";
  }
  return sgr + 'm';
}

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kEnterScreen = "\x1b[?1049h";
// Default colours, the cursor on, the screen the terminal had before.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What the signal handlers and the exit hook need to give the terminal back.  Only the
// terminal that is in use writes these.
struct SavedMode {
  int fd = -1;
  termios mode{};
};
struct ActiveTerminal {
  volatile sig_atomic_t in_screen = 0;
  volatile sig_atomic_t in_raw_mode = 0;
  int output_fd = -1;
  std::array<SavedMode, 2> modes{};
  int mode_count = 0;
};
ActiveTerminal g_active;
volatile sig_atomic_t g_resized = 0;

// Async-signal-safe: write and tcsetattr only.
void give_terminal_back() {
  if (g_active.in_screen) {
    ssize_t ignored = write(g_active.output_fd, kLeaveScreen, sizeof kLeaveScreen - 1);
    (void)ignored;
    g_active.in_screen = 0;
  }
  if (g_active.in_raw_mode) {
    for (int i = 0; i < g_active.mode_count; ++i) {
      tcsetattr(g_active.modes[i].fd, TCSANOW, &g_active.modes[i].mode);
    }
    g_active.in_raw_mode = 0;
  }
}

void on_ending_signal(int sig) {
  give_terminal_back();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_resize(int) { g_resized = 1; }

constexpr std::array<int, 5> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

struct WindowSize {
  int columns = Frame::kColumns;
  int rows = Frame::kRows;
  bool operator==(const WindowSize&) const = default;
};

// A terminal that does not tell its size is taken to be 80x25.
WindowSize window_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  return {ws.ws_col, ws.ws_row};
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

class PosixTerminal final : public Terminal {
 public:
  explicit PosixTerminal(const TerminalSetup& setup) : setup_(setup) {}
  ~PosixTerminal() override { restore(); }
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void present(const Frame& frame) override {
    last_ = frame;
    if (!full_screen()) {
      if (setup_.output_is_terminal) activate();
      write_all(setup_.output_fd, frame_to_text(frame));
      return;
    }
    activate();
    draw(frame);
  }

  void write_text(std::string_view text) override {
    std::string out;
    if (full_screen() && active_) out = "\x1b[0m";
    for (size_t i = 0; i < text.size(); ++i) {
      const auto ch = static_cast<uint8_t>(text[i]);
      if (ch == '\r' && !full_screen() && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (ch == '\r' || ch == '\n' || ch == '\t' || ch == '\a' || ch == '\b') {
        out += static_cast<char>(ch);
      } else {
        out += cp437_to_utf8(ch);
      }
    }
    write_all(setup_.output_fd, out);
    // The text changed the screen behind the frame's back.
    shown_.reset();
  }

  void suspend_for_child() override {
    if (!active_ || suspended_) return;
    suspended_ = true;
    if (full_screen()) {
      const Frame& frame = shown_ ? *shown_ : last_ ? *last_ : Frame{};
      std::string bytes = "\x1b[0m" + move_to(frame.cursor_row, frame.cursor_column);
      bytes += kShowCursor;
      write_all(setup_.output_fd, bytes);
    }
    give_back_raw_modes();
  }

  void resume_after_child() override {
    if (!suspended_) return;
    suspended_ = false;
    take_raw_modes();
    if (full_screen()) write_all(setup_.output_fd, kEnterScreen);
    shown_.reset();
  }

  VideoInfo video_info() const override {
    VideoInfo info;
    info.video_mode = setup_.monochrome ? 7 : 3;
    info.bios_columns = Frame::kColumns;
    info.bios_last_row = Frame::kRows - 1;
    return info;
  }

  void restore() override {
    if (!active_) return;
    if (in_screen_) write_all(setup_.output_fd, kLeaveScreen);
    in_screen_ = false;
    g_active.in_screen = 0;
    give_back_raw_modes();
    for (const auto& [sig, action] : old_actions_) sigaction(sig, &action, nullptr);
    old_actions_.clear();
    g_active = ActiveTerminal{};
    active_ = false;
    suspended_ = false;
    shown_.reset();
  }

  const TerminalSetup& setup() const { return setup_; }

  /// Before a key is read from a terminal: raw mode, no echo.
  void take_keyboard() {
    if (setup_.input_is_terminal) activate();
  }

  /// While a key is awaited: after the terminal changed its size the screen is drawn anew.
  void redraw_if_resized() {
    if (!g_resized) return;
    g_resized = 0;
    if (active_ && !suspended_ && full_screen() && last_) draw(*last_);
  }

 private:
  bool full_screen() const { return setup_.output_is_terminal && setup_.escape_codes; }

  void activate() {
    if (active_) return;
    active_ = true;
    g_active = ActiveTerminal{};
    g_active.output_fd = setup_.output_fd;
    modes_.clear();
    auto save_mode = [&](int fd) {
      SavedMode saved{fd, {}};
      if (tcgetattr(fd, &saved.mode) == 0) modes_.push_back(saved);
    };
    if (setup_.output_is_terminal) save_mode(setup_.output_fd);
    if (setup_.input_is_terminal &&
        !(setup_.output_is_terminal && same_terminal(setup_.input_fd, setup_.output_fd))) {
      save_mode(setup_.input_fd);
    }
    g_active.mode_count = static_cast<int>(modes_.size());
    for (size_t i = 0; i < modes_.size(); ++i) g_active.modes[i] = modes_[i];
    install_signal_handlers();
    static const bool hooked = std::atexit(give_terminal_back) == 0;
    (void)hooked;
    take_raw_modes();
    if (full_screen()) {
      write_all(setup_.output_fd, kEnterScreen);
      in_screen_ = true;
      g_active.in_screen = 1;
    }
  }

  void install_signal_handlers() {
    struct sigaction ending {};
    ending.sa_handler = on_ending_signal;
    sigemptyset(&ending.sa_mask);
    for (const int sig : kEndingSignals) {
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wanted
      sigaction(sig, &ending, nullptr);
      old_actions_.emplace_back(sig, old);
    }
    if (full_screen()) {
      struct sigaction resize {};
      resize.sa_handler = on_resize;
      sigemptyset(&resize.sa_mask);
      struct sigaction old {};
      sigaction(SIGWINCH, &resize, &old);
      old_actions_.emplace_back(SIGWINCH, old);
    }
  }

  // Keys one at a time without echo; Ctrl-C still interrupts (and the handler gives the
  // terminal back); Ctrl-Z is an ordinary key, as the screens have no way back from a stop.
  void take_raw_modes() {
    for (const SavedMode& saved : modes_) {
      termios raw = saved.mode;
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      raw.c_cc[VSUSP] = _POSIX_VDISABLE;
      tcsetattr(saved.fd, TCSANOW, &raw);
    }
    g_active.in_raw_mode = modes_.empty() ? 0 : 1;
  }

  void give_back_raw_modes() {
    g_active.in_raw_mode = 0;
    for (const SavedMode& saved : modes_) tcsetattr(saved.fd, TCSANOW, &saved.mode);
  }

  void draw(const Frame& frame) {
    const WindowSize size = window_size(setup_.output_fd);
    if (!(size == size_)) {
      size_ = size;
      shown_.reset();
      too_small_shown_ = false;
    }
    if (size.columns < Frame::kColumns || size.rows < Frame::kRows) {
      if (!too_small_shown_) {
        std::string_view message = texts::terminal_too_small.text;
        message = message.substr(0, static_cast<size_t>(size.columns));
        write_all(setup_.output_fd, "\x1b[0m\x1b[2J\x1b[1;1H" + std::string(message));
        too_small_shown_ = true;
      }
      shown_.reset();
      return;
    }
    too_small_shown_ = false;
    const ColourDepth depth = setup_.monochrome ? ColourDepth::Monochrome : ColourDepth::Colour;
    write_all(setup_.output_fd, render_frame(frame, shown_ ? &*shown_ : nullptr, depth));
    shown_ = frame;
  }

  TerminalSetup setup_;
  std::vector<SavedMode> modes_;
  std::vector<std::pair<int, struct sigaction>> old_actions_;
  bool active_ = false;
  bool suspended_ = false;
  bool in_screen_ = false;
  bool too_small_shown_ = false;
  WindowSize size_;
  std::optional<Frame> shown_;  ///< What the terminal shows now; none when unknown.
  std::optional<Frame> last_;   ///< The frame presented last.
};

class PosixKeyboard final : public Keyboard {
 public:
  PosixKeyboard(PosixTerminal* terminal, int fd, bool is_terminal)
      : terminal_(terminal), fd_(fd), is_terminal_(is_terminal) {}

  int read_key() override {
    if (ended_) return 13;
    return is_terminal_ ? read_terminal_key() : read_plain_key();
  }

 private:
  // From a terminal: what was typed before is dropped, then the next key is awaited.
  int read_terminal_key() {
    using Clock = std::chrono::steady_clock;
    if (terminal_) terminal_->take_keyboard();
    tcflush(fd_, TCIFLUSH);
    parser_.clear();
    queued_.clear();
    auto last = Clock::now();
    for (;;) {
      if (!queued_.empty()) return next_queued();
      if (terminal_) terminal_->redraw_if_resized();
      pollfd ready{fd_, POLLIN, 0};
      const int result = poll(&ready, 1, parser_.waiting() ? KeyParser::kEscapeWaitMs : 250);
      if (result < 0 && errno == EINTR) continue;
      if (result < 0) return end_of_input();
      const auto now = Clock::now();
      const int elapsed_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      if (result == 0) {
        if (parser_.waiting()) {
          queue(parser_.feed({}, elapsed_ms));
          last = now;
        }
        continue;
      }
      char bytes[64];
      const ssize_t n = read(fd_, bytes, sizeof bytes);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return end_of_input();
      queue(parser_.feed(std::string_view(bytes, static_cast<size_t>(n)), elapsed_ms));
      last = now;
    }
  }

  // From a pipe or file: one byte at a time, so that nothing meant for a later reader (an
  // outside program sharing standard input) is taken; scripted keys are not dropped.
  int read_plain_key() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = read(fd_, &byte, 1);
      if (n == 1) {
        if (const auto key = plain_.feed(byte)) return *key;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
      return 13;
    }
  }

  int end_of_input() {
    queue(parser_.finish());
    ended_ = true;
    return queued_.empty() ? 13 : next_queued();
  }

  void queue(const std::vector<int>& keys) { queued_.insert(queued_.end(), keys.begin(), keys.end()); }

  int next_queued() {
    const int key = queued_.front();
    queued_.pop_front();
    return key;
  }

  PosixTerminal* terminal_;
  int fd_;
  bool is_terminal_;
  KeyParser parser_;
  PlainKeys plain_;
  std::deque<int> queued_;
  bool ended_ = false;
};

}  // namespace

std::string render_frame(const Frame& frame, const Frame* previous, ColourDepth depth) {
  const bool full = previous == nullptr;
  std::string cells;
  int write_row = 0;
  int write_column = 0;
  int current_style = -1;
  for (int row = 1; row <= Frame::kRows; ++row) {
    for (int column = 1; column <= Frame::kColumns; ++column) {
      const Cell& now = frame.at(row, column);
      const uint8_t ch = cell_shows(now, frame) ? now.ch : ' ';
      const int style = style_of(now.attr, frame.bright_backgrounds, depth);
      if (!full) {
        const Cell& before = previous->at(row, column);
        if ((cell_shows(before, *previous) ? before.ch : ' ') == ch &&
            style_of(before.attr, previous->bright_backgrounds, depth) == style) {
          continue;
        }
      }
      if (row != write_row || column != write_column) cells += move_to(row, column);
      if (style != current_style) cells += select_graphic_rendition(style, depth);
      current_style = style;
      cells += cp437_to_utf8(ch);
      write_row = row;
      write_column = column + 1;  // past column 80 this never matches: the next cell moves
    }
  }
  const int cursor_row = std::clamp(frame.cursor_row, 1, Frame::kRows);
  const int cursor_column = std::clamp(frame.cursor_column, 1, Frame::kColumns);
  const bool cursor_moved = full || previous->cursor_row != cursor_row ||
                            previous->cursor_column != cursor_column || !cells.empty();
  // The cursor stays off while cells are written, so that it does not run over the screen.
  bool cursor_on = full ? true : previous->cursor_visible;
  std::string out;
  if (full) out += "\x1b[0m\x1b[2J";
  if (cursor_on && (full || !cells.empty())) {
    out.insert(0, kHideCursor);
    cursor_on = false;
  }
  out += cells;
  if (cursor_moved) out += move_to(cursor_row, cursor_column);
  if (frame.cursor_visible && !cursor_on) out += kShowCursor;
  if (!frame.cursor_visible && cursor_on) out += kHideCursor;
  return out;
}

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

TerminalSetup detect_terminal_setup() {
  TerminalSetup setup;
  setup.output_is_terminal = isatty(setup.output_fd) == 1;
  setup.input_is_terminal = isatty(setup.input_fd) == 1;
  const char* term = std::getenv("TERM");
  const bool term_unset = term == nullptr || *term == '\0';
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  const char* no_color = std::getenv("NO_COLOR");
  setup.escape_codes = setup.output_is_terminal && !dumb;
  setup.monochrome =
      (no_color != nullptr && *no_color != '\0') || (setup.output_is_terminal && (term_unset || dumb));
  return setup;
}

std::unique_ptr<Terminal> make_terminal(const TerminalSetup& setup) {
  return std::make_unique<PosixTerminal>(setup);
}

std::unique_ptr<Keyboard> make_keyboard(Terminal& terminal) {
  if (auto* posix = dynamic_cast<PosixTerminal*>(&terminal)) {
    return std::make_unique<PosixKeyboard>(posix, posix->setup().input_fd,
                                           posix->setup().input_is_terminal);
  }
  return std::make_unique<PosixKeyboard>(nullptr, 0, isatty(0) == 1);
}

std::unique_ptr<Terminal> make_posix_terminal() { return make_terminal(detect_terminal_setup()); }

std::unique_ptr<Keyboard> make_posix_keyboard(Terminal& terminal) {
  return make_keyboard(terminal);
}

}  // namespace quelm
