// The real terminal: raw keys through termios, the alternate screen, and the terminal left as
// it was found on every exit.  What is written and how keys are told apart is decided by the
// renderer (host/screen_render.h) and the key parser (host/key_parser.h).

#include "host/posix_terminal.h"

#include <fcntl.h>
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

#include "host/key_parser.h"
#include "host/posix_host.h"
#include "host/posix_signals.h"
#include "host/screen_render.h"
#include "host/terminfo.h"
#include "texts/screen.h"

namespace quelm {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h";
// Default colours, the cursor on, the screen the terminal had before.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What the handler of a signal that ends the program at once and the exit hook need to give
// the terminal back.  Only the terminal that is in use writes these.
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

// Where the frames go on a terminal that understands escape codes: a full screen on the
// terminal's alternate screen, in raw mode; a frame that holds only lines written from the top
// (a notice, a cleared screen) as those lines on the normal screen, where outside programs
// write too, so that everything they print stays in the scroll-back.
class PosixTerminal final : public Terminal {
 public:
  explicit PosixTerminal(const TerminalSetup& setup) : setup_(setup) {}
  ~PosixTerminal() override { restore(); }
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void present(const Frame& frame) override {
    last_ = frame;
    if (!full_screen()) {
      if (setup_.output_is_terminal) {
        activate();
        take_raw_modes();
      }
      write_all(setup_.output_fd, frame_to_text(frame));
      return;
    }
    activate();
    if (holds_only_lines(frame)) {
      show_as_lines(frame);
    } else {
      enter_screen();
      draw(frame);
    }
  }

  void write_text(std::string_view text) override {
    if (full_screen() && active_) leave_screen();
    std::string out;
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
  }

  // The program gets the normal screen, the modes the terminal had when this program found it,
  // and none of the keys typed before it started: those were meant for the screens.
  void suspend_for_child() override {
    if (!active_) return;
    leave_screen();
    give_back_modes();
    if (setup_.input_is_terminal) tcflush(setup_.input_fd, TCIFLUSH);
  }

  // Nothing to take back yet: the next frame decides whether the full screen returns, so that
  // programs run one after the other (archiver, command files, program) share the normal
  // screen without a full screen flashing up between them.
  void resume_after_child() override {}

  VideoInfo video_info() const override {
    VideoInfo info;
    info.bios_columns = Frame::kColumns;
    info.bios_last_row = Frame::kRows - 1;
    return info;
  }

  // Written where the screens cannot cover it: at once, or after the full screen is left.
  void write_error_line(std::string_view line) override {
    std::string out(line);
    out += '\n';
    if (in_screen_) {
      held_errors_ += out;
    } else {
      write_all(STDERR_FILENO, out);
    }
  }

  void restore() override {
    write_held_errors();
    if (!active_) return;
    leave_screen();
    give_back_modes();
    g_active = ActiveTerminal{};
    active_ = false;
    shown_.reset();
    printed_.reset();
  }

  const TerminalSetup& setup() const { return setup_; }

  /// Before a key is read from a terminal: raw mode, no echo.
  void take_keyboard() {
    if (!setup_.input_is_terminal) return;
    activate();
    take_raw_modes();
  }

  /// While a key is awaited: after the terminal changed its size the screen is drawn anew.
  /// True when the screen now shows in place of the request to enlarge the terminal.
  bool redraw_if_resized() {
    if (!posix_signals::take_resized()) return false;
    if (!in_screen_ || !last_) return false;
    const bool was_too_small = too_small_shown_;
    draw(*last_);
    return was_too_small && !too_small_shown_;
  }

  /// True while the terminal shows the request to enlarge it in place of the screen.
  bool showing_size_request() const { return in_screen_ && too_small_shown_; }

 private:
  bool full_screen() const { return setup_.output_is_terminal && setup_.escape_codes; }
  ColourDepth depth() const {
    return setup_.monochrome ? ColourDepth::Monochrome : ColourDepth::Colour;
  }

  // Saves the modes to give back and hands what gives them back to the signal handlers; the
  // modes themselves change only where a screen or a key needs it.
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
    posix_signals::on_sudden_end(give_terminal_back);
    posix_signals::watch_resizes();
    static const bool hooked = std::atexit(give_terminal_back) == 0;
    (void)hooked;
  }

  // Keys one at a time without echo; Ctrl-C still sends its signal, which ends the run;
  // Ctrl-Z is an ordinary key, as the screens have no way back from a stop.
  void take_raw_modes() {
    if (raw_) return;
    for (const SavedMode& saved : modes_) {
      termios raw = saved.mode;
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      raw.c_cc[VSUSP] = _POSIX_VDISABLE;
      tcsetattr(saved.fd, TCSANOW, &raw);
    }
    raw_ = !modes_.empty();
    g_active.in_raw_mode = raw_ ? 1 : 0;
  }

  // Also after an outside program that left the terminal in modes of its own.
  void give_back_modes() {
    g_active.in_raw_mode = 0;
    raw_ = false;
    for (const SavedMode& saved : modes_) tcsetattr(saved.fd, TCSANOW, &saved.mode);
  }

  void write_held_errors() {
    if (held_errors_.empty() || in_screen_) return;
    write_all(STDERR_FILENO, held_errors_);
    held_errors_.clear();
  }

  void enter_screen() {
    if (in_screen_) return;
    take_raw_modes();
    write_all(setup_.output_fd, kEnterScreen);
    in_screen_ = true;
    g_active.in_screen = 1;
    shown_.reset();
    printed_.reset();
  }

  void leave_screen() {
    if (!in_screen_) return;
    write_all(setup_.output_fd, kLeaveScreen);
    in_screen_ = false;
    write_held_errors();
    g_active.in_screen = 0;
    give_back_modes();
    shown_.reset();
    printed_.reset();
  }

  // A frame already written as lines is not written again: the same notice stays above all
  // the programs that run under it.
  void show_as_lines(const Frame& frame) {
    leave_screen();
    if (printed_ && *printed_ == frame) return;
    printed_ = frame;
    write_all(setup_.output_fd, render_lines(frame, depth()));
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
        write_all(setup_.output_fd,
                  render_size_request(texts::terminal_too_small.text, size.columns, size.rows));
        too_small_shown_ = true;
      }
      shown_.reset();
      return;
    }
    too_small_shown_ = false;
    write_all(setup_.output_fd, render_frame(frame, shown_ ? &*shown_ : nullptr, depth()));
    shown_ = frame;
  }

  TerminalSetup setup_;
  std::vector<SavedMode> modes_;
  bool active_ = false;
  bool raw_ = false;
  bool in_screen_ = false;
  bool too_small_shown_ = false;
  WindowSize size_;
  std::optional<Frame> shown_;    ///< What the alternate screen shows now; none when unknown.
  std::optional<Frame> printed_;  ///< The frame written as lines last on the normal screen.
  std::optional<Frame> last_;     ///< The frame presented last.
  /// Lines for standard error written while the full screen was up.
  std::string held_errors_;
};

class PosixKeyboard final : public Keyboard {
 public:
  PosixKeyboard(PosixTerminal* terminal, int fd, bool is_terminal)
      : terminal_(terminal), fd_(fd), is_terminal_(is_terminal) {}

  // A signal that ends the run answers as a key: every screen that waits for one ends.
  int read_key() override {
    if (ended_ || posix_signals::end_signal() != 0) return 13;
    return is_terminal_ ? read_terminal_key() : read_plain_key();
  }

 private:
  // From a terminal: what was typed before is dropped, then the next key is awaited.
  int read_terminal_key() {
    using Clock = std::chrono::steady_clock;
    if (terminal_) terminal_->take_keyboard();
    drop_typed_keys();
    auto last = Clock::now();
    for (;;) {
      if (posix_signals::end_signal() != 0) return 13;
      if (!queued_.empty()) return next_queued();
      if (terminal_ && terminal_->redraw_if_resized()) drop_typed_keys();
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
      last = now;
      // Nobody can see the screen these keys would answer.
      if (terminal_ && terminal_->showing_size_request()) {
        parser_.clear();
        continue;
      }
      queue(parser_.feed(std::string_view(bytes, static_cast<size_t>(n)), elapsed_ms));
    }
  }

  void drop_typed_keys() {
    tcflush(fd_, TCIFLUSH);
    parser_.clear();
    queued_.clear();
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
      if (n < 0 && errno == EINTR && posix_signals::end_signal() == 0) continue;
      ended_ = true;
      return 13;
    }
  }

  int end_of_input() {
    queue(parser_.finish());
    ended_ = true;
    return queued_.empty() ? 13 : next_queued();
  }

  void queue(const std::vector<int>& keys) {
    queued_.insert(queued_.end(), keys.begin(), keys.end());
  }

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

TerminalSetup detect_terminal_setup() {
  TerminalSetup setup;
  setup.output_is_terminal = isatty(setup.output_fd) == 1;
  setup.input_is_terminal = isatty(setup.input_fd) == 1;
  if (setup.output_is_terminal && !setup.input_is_terminal) {
    // Standard input stays for the programs this one runs; the person answers on the terminal.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      setup.input_fd = tty;
      setup.input_is_terminal = true;
    }
  }
  const char* term = std::getenv("TERM");
  const bool term_unset = term == nullptr || *term == '\0';
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  const char* no_color = std::getenv("NO_COLOR");
  setup.escape_codes = setup.output_is_terminal && !dumb;
  bool few_colours = false;
  if (setup.output_is_terminal && !term_unset && !dumb) {
    // A terminal type without an entry here is not known to lack colours.
    const auto colours = terminfo_colours(
        term,
        terminfo_dirs(std::getenv("TERMINFO"), std::getenv("HOME"), std::getenv("TERMINFO_DIRS")));
    few_colours = colours && *colours < 8;
  }
  setup.monochrome = (no_color != nullptr && *no_color != '\0') ||
                     (setup.output_is_terminal && (term_unset || dumb || few_colours));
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

std::unique_ptr<Terminal> make_posix_terminal() {
  return make_terminal(detect_terminal_setup());
}

std::unique_ptr<Keyboard> make_posix_keyboard(Terminal& terminal) {
  return make_keyboard(terminal);
}

}  // namespace quelm
