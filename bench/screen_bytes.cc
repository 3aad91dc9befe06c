// quelm_bench_screen: how many bytes reach the terminal for one full message screen and for
// a redraw of it.
//
// The message screen is drawn by show_message itself (message 4 with its command-line box,
// the busiest screen the program has) on the fake host's memory screen.  That frame then goes
// through the real terminal twice, on a pseudo-terminal of 80x25, and every byte the terminal
// receives is counted.  The renderer is also asked directly, for the same frame with no
// previous frame, with itself as the previous frame, and with one cell changed (a countdown
// step).  Prints one line of JSON; with --show, prints the frame as text instead.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/posix_terminal.h"
#include "host/screen_render.h"
#include "messages/messages.h"
#include "support/fake_host.h"
#include "texts/messages.h"

namespace {

using quelm::Frame;

/// Reads everything the terminal side writes, counting the bytes.
class PtyReader {
 public:
  explicit PtyReader(int master_fd) : master_fd_(master_fd), thread_([this] { loop(); }) {}
  ~PtyReader() {
    stop_ = true;
    thread_.join();
  }
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;

  /// Waits until the written bytes have all been read, then returns the count so far.
  long settle() {
    long last = -1;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      int pending = 0;
      ioctl(master_fd_, FIONREAD, &pending);
      const long now = bytes_.load();
      if (pending == 0 && now == last) return now;
      last = now;
    }
  }

 private:
  void loop() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{master_fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(master_fd_, buffer, sizeof buffer);
      if (n > 0) bytes_ += n;
    }
  }

  int master_fd_;
  std::atomic<long> bytes_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Frame draw_message_screen() {
  quelm::testing::FakeHost fake;
  fake.environment.args = {"/usr/local/bin/quelm-su", "C:", "/home/user/games/doom", "DOOM",
                           "ZIP", "DOOM", "-skill", "3"};
  auto sys = fake.make_system(quelm::kSingleUserEdition);
  auto& v = sys->v;
  v.program_title = std::string(quelm::kSingleUserEdition.program_title);
  v.adapter_name = "VGA";
  v.own_name = "QUELM-SU";
  v.work_drive = "C:";
  v.work_dir = "/HOME/USER/GAMES/DOOM";
  v.archive_base = "DOOM";
  v.archive_operations = "ZIP";
  v.program_name = "DOOM";
  v.program_arg_1 = "-skill";
  v.program_arg_2 = "3";
  v.message_key = std::string(quelm::texts::key_no_program_file.text);
  quelm::show_message(*sys);
  if (fake.terminal.frames.empty()) {
    std::fprintf(stderr, "quelm_bench_screen: the message screen presented nothing\n");
    std::exit(1);
  }
  return fake.terminal.frames.back();
}

int count_drawn_cells(const Frame& frame) {
  int drawn = 0;
  for (const auto& cell : frame.cells) {
    if (cell.ch != ' ' || cell.attr != 7) ++drawn;
  }
  return drawn;
}

}  // namespace

int main(int argc, char** argv) {
  const Frame frame = draw_message_screen();
  if (argc > 1 && std::string(argv[1]) == "--show") {
    std::fputs(quelm::frame_to_text(frame).c_str(), stdout);
    return 0;
  }
  Frame one_changed = frame;
  one_changed.at(25, 1).ch = '9';

  const auto depth = quelm::ColourDepth::Colour;
  const size_t render_full = quelm::render_frame(frame, nullptr, depth).size();
  const size_t render_same = quelm::render_frame(frame, &frame, depth).size();
  const size_t render_one = quelm::render_frame(one_changed, &frame, depth).size();

  int master_fd = -1;
  int slave_fd = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    return 1;
  }
  long setup_bytes = 0, first_bytes = 0, redraw_bytes = 0, one_cell_bytes = 0,
       restore_bytes = 0;
  {
    PtyReader reader(master_fd);
    quelm::TerminalSetup setup;
    setup.output_fd = slave_fd;
    setup.input_fd = slave_fd;
    setup.output_is_terminal = true;
    setup.input_is_terminal = true;
    setup.escape_codes = true;
    setup.monochrome = false;
    auto terminal = quelm::make_terminal(setup);
    long mark = reader.settle();
    setup_bytes = mark;
    terminal->present(frame);
    long now = reader.settle();
    first_bytes = now - mark;
    mark = now;
    terminal->present(frame);
    now = reader.settle();
    redraw_bytes = now - mark;
    mark = now;
    terminal->present(one_changed);
    now = reader.settle();
    one_cell_bytes = now - mark;
    mark = now;
    terminal->restore();
    now = reader.settle();
    restore_bytes = now - mark;
  }
  close(slave_fd);
  close(master_fd);

  std::printf(
      "{\"cells\": %d, \"drawn_cells\": %d, \"render_full\": %zu, \"render_unchanged\": %zu, "
      "\"render_one_cell\": %zu, \"tty_setup\": %ld, \"tty_first\": %ld, \"tty_redraw\": %ld, "
      "\"tty_one_cell\": %ld, \"tty_restore\": %ld}\n",
      Frame::kRows * Frame::kColumns, count_drawn_cells(frame), render_full, render_same,
      render_one, setup_bytes, first_bytes, redraw_bytes, one_cell_bytes, restore_bytes);
  return 0;
}
