// The real terminal on pipes and on a pseudo-terminal: plain text without a terminal, raw
// mode and the alternate screen on one, and the modes given back for outside programs.

#include "host/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal.h"
#include "support/sample_frame.h"

namespace quelm {
namespace {

using testing::sample_frame;

std::string read_available(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void close_write() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(PipeTerminalTest, ScreensAsPlainTextAndKeysFromTheInput) {
  Pipe output;
  Pipe input;
  TerminalSetup setup;
  setup.output_fd = output.fds[1];
  setup.input_fd = input.fds[0];
  auto terminal = make_terminal(setup);
  auto keyboard = make_keyboard(*terminal);

  const Frame frame = sample_frame();
  terminal->present(frame);
  terminal->present(frame);
  terminal->suspend_for_child();
  terminal->write_text("Unable to run \x82t\x82\r\n");
  terminal->resume_after_child();
  terminal->restore();
  const std::string out = read_available(output.fds[0]);
  EXPECT_EQ(out, frame_to_text(frame) + frame_to_text(frame) + "Unable to run été\n")
      << "every present shows the screen again, and nothing else is written";
  EXPECT_EQ(terminal->video_info().video_mode, 3);

  const std::string typed = "a\x1b\r\nq";
  ASSERT_EQ(write(input.fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  input.close_write();
  std::vector<int> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(keyboard->read_key());
  EXPECT_EQ(keys, (std::vector<int>{'a', 27, 13, 'q', 13, 13}))
      << "scripted keys are kept, and the end of the input is Enter from then on";
}

// Without colours the screens are still drawn for a colour display; only the renderer leaves
// the colours out.
TEST(PipeTerminalTest, AMonochromeTerminalReportsAColourMode) {
  TerminalSetup setup;
  setup.monochrome = true;
  EXPECT_EQ(make_terminal(setup)->video_info().video_mode, 3)
      << "the screens are drawn as for colour and shown without it";
}

// A pseudo-terminal stands in for the person's terminal.
struct PtyTest : ::testing::Test {
  int master = -1;
  int slave = -1;
  termios original{};

  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      GTEST_SKIP() << "no pseudo-terminals here";
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    set_size(80, 25);
    ASSERT_EQ(tcgetattr(slave, &original), 0);
  }
  void TearDown() override {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void set_size(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  TerminalSetup setup() const {
    TerminalSetup s;
    s.output_fd = slave;
    s.input_fd = slave;
    s.output_is_terminal = true;
    s.input_is_terminal = true;
    s.escape_codes = true;
    return s;
  }
  termios mode() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }
  void type(std::string_view keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  static int pending(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
  }
  /// Waits (at most a few seconds) until `count` bytes (or, `at_most`, no more than that) are
  /// ready to be read from `fd`.
  static bool eventually_pending(int fd, int count, bool at_most = false) {
    auto reached = [&] { return at_most ? pending(fd) <= count : pending(fd) >= count; };
    for (int i = 0; i < 500 && !reached(); ++i) usleep(10000);
    return reached();
  }
  /// One line as a cooked terminal gives it; empty when none comes within a few seconds.
  static std::string read_line(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return "";
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  static bool raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
  static bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
  }
};

TEST_F(PtyTest, FullScreenRawTheNormalScreenAndOwnModesForAChild) {
  auto terminal = make_terminal(setup());
  const Frame frame = sample_frame();
  terminal->present(frame);
  std::string out = read_available(master);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << "drawn on the alternate screen";
  EXPECT_NE(out.find("QUELM"), std::string::npos);
  EXPECT_TRUE(raw(mode()));

  terminal->present(frame);
  EXPECT_EQ(read_available(master), "") << "an unchanged screen sends nothing";

  type("z\r");
  ASSERT_TRUE(eventually_pending(slave, 2));
  terminal->suspend_for_child();
  out = read_available(master);
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "the child gets the normal screen";
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos) << "with the cursor on";
  EXPECT_TRUE(same(mode(), original)) << "and the terminal as it was found";
  EXPECT_EQ(pending(slave), 0) << "the keys typed at the screen are gone";
  type("ab\r");
  EXPECT_EQ(read_line(slave), "ab\n") << "the child reads what is typed after it started";
  EXPECT_EQ(read_available(master), "ab\r\n") << "echoed";

  terminal->resume_after_child();
  EXPECT_EQ(read_available(master), "") << "nothing until the next frame";
  EXPECT_TRUE(same(mode(), original));

  Frame notice;
  for (int c = 1; c <= 6; ++c) notice.at(1, c) = {static_cast<uint8_t>("notice"[c - 1]), 0x4F};
  notice.cursor_row = 2;
  terminal->present(notice);
  EXPECT_EQ(read_available(master), "\x1b[0;97;41mnotice\x1b[0m\r\n")
      << "a notice goes on the normal screen, above what the next program writes (the "
         "terminal adds the carriage return)";
  terminal->present(notice);
  terminal->suspend_for_child();
  terminal->resume_after_child();
  terminal->present(notice);
  EXPECT_EQ(read_available(master), "") << "once for all the programs under it";
  EXPECT_TRUE(same(mode(), original)) << "keys typed now echo, as they do at a shell";

  terminal->present(frame);
  out = read_available(master);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << "a full screen goes back to the alternate screen";
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "and is drawn anew";
  EXPECT_NE(out.find("QUELM"), std::string::npos);
  EXPECT_TRUE(raw(mode()));

  terminal->restore();
  EXPECT_NE(read_available(master).find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(same(mode(), original));
  terminal->restore();
  EXPECT_EQ(read_available(master), "") << "a second restore does nothing";
}

TEST_F(PtyTest, TooSmallTerminalGetsOnlyTheRequestToEnlargeIt) {
  set_size(60, 20);
  auto terminal = make_terminal(setup());
  const Frame frame = sample_frame();
  terminal->present(frame);
  std::string out = read_available(master);
  EXPECT_EQ(out.find("QUELM ╔"), std::string::npos) << "no garbled screen";
  EXPECT_NE(out.find("QUELM needs a terminal of at least 80 columns"), std::string::npos);
  set_size(100, 30);
  terminal->present(frame);
  out = read_available(master);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("QUELM ╔═╗"), std::string::npos);
  terminal->restore();
}

TEST_F(PtyTest, KeysWhileTheRequestToEnlargeShowsAreDropped) {
  set_size(60, 20);
  auto terminal = make_terminal(setup());
  auto keyboard = make_keyboard(*terminal);
  terminal->present(sample_frame());
  EXPECT_NE(read_available(master).find("please enlarge it."), std::string::npos);
  type("q");
  std::atomic<int> key{-1};
  std::thread reader([&] { key = keyboard->read_key(); });
  // No assertion may end the test while the reader runs: the checks go on to the keys that
  // end the read, and the thread is joined.
  // The q typed before the read is gone once the read has started; this one comes during it.
  EXPECT_TRUE(eventually_pending(slave, 0, true));
  type("q");
  EXPECT_TRUE(eventually_pending(slave, 0, true));

  set_size(100, 30);
  raise(SIGWINCH);
  std::string out;
  for (int i = 0; i < 500 && out.find("QUELM ╔═╗") == std::string::npos; ++i) {
    usleep(10000);
    out += read_available(master);
  }
  EXPECT_NE(out.find("QUELM ╔═╗"), std::string::npos) << "drawn once it fits";
  // Types until the key is taken (a key typed while the screen came up may be dropped too),
  // for 10 s at most.
  for (int i = 0; i < 500 && key == -1; ++i) {
    type("k");
    usleep(20000);
  }
  if (key == -1) {
    std::fprintf(stderr, "KeysWhileTheRequestToEnlargeShowsAreDropped: no key read in 10 s\n");
    std::abort();  // the reader cannot be joined
  }
  reader.join();
  EXPECT_EQ(key, 'k');
  terminal->restore();
}

TEST_F(PtyTest, KeysTypedBeforeTheReadAreDropped) {
  auto terminal = make_terminal(setup());
  auto keyboard = make_keyboard(*terminal);
  terminal->present(sample_frame());
  read_available(master);
  ASSERT_EQ(write(master, "q", 1), 1);
  std::atomic<bool> done{false};
  // Types until the key is taken, so the test does not depend on when the read starts.
  std::thread typist([&] {
    while (!done) {
      if (write(master, "\x1b[A", 3) != 3) break;
      usleep(20000);
    }
  });
  const int key = keyboard->read_key();
  done = true;
  typist.join();
  EXPECT_EQ(key, 0) << "a cursor key, not the q typed before";
  terminal->restore();
}

}  // namespace
}  // namespace quelm
