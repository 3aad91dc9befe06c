// The screen on a real terminal: a small demo program drawn inside tmux at 80x25, read back
// with capture-pane (-e for the colours).

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace quelm {
namespace {

using testing::read_file;
using testing::TempDir;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool tmux_installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server of the test's own, on a socket in the test's directory.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir) : socket_((dir / "tmux.sock").string()) {}
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string run(const std::vector<std::string>& args) const {
    std::string command = "env -u NO_COLOR TERM=xterm tmux -S " + quoted(socket_);
    for (const auto& arg : args) command += " " + quoted(arg);
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  /// Starts `command` through sh in a detached 80x25 session.
  void start(const std::string& command) const {
    run({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", "sh -c " + quoted(command)});
  }

  /// The 25 lines of the pane, trailing blanks cut; with colours, as capture-pane -e gives.
  std::vector<std::string> lines(bool colours = false) const {
    std::vector<std::string> out;
    const std::string text =
        colours ? run({"capture-pane", "-p", "-e", "-t", "demo"}) : run({"capture-pane", "-p", "-t", "demo"});
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      line.erase(line.find_last_not_of(' ') + 1);
      out.push_back(line);
    }
    out.resize(25);
    return out;
  }

  std::string show(const std::string& format) const {
    std::string out = run({"display-message", "-p", "-t", "demo", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "demo"};
    args.insert(args.end(), keys.begin(), keys.end());
    run(args);
  }

 private:
  std::string socket_;
};

// Waits for the program under test to get somewhere; gives up after a generous while.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::string line_of(const std::vector<std::string>& lines, int row) {
  return lines[static_cast<size_t>(row - 1)];
}

struct E2eTerminal : ::testing::Test {
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    tmux = std::make_unique<Tmux>(dir.path());
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
  /// The pane's command: the terminal's settings before and after the demo, and its status.
  std::string around_demo(const std::string& arguments) const {
    return "trap : INT; cd " + quoted(dir.path().string()) + "; stty -g > before; " +
           quoted(QUELM_SCREEN_DEMO) + " " + arguments +
           "; echo $? > status.tmp; mv status.tmp status; stty -g > after.tmp; "
           "mv after.tmp after; sleep 600";
  }
  void expect_terminal_given_back() const {
    ASSERT_TRUE(eventually([&] { return has("after"); }));
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before")) << "the terminal's modes";
    EXPECT_EQ(tmux->show("#{alternate_on} #{cursor_flag}"), "0 1")
        << "the screen the terminal had before, with the cursor on";
  }

  TempDir dir;
  std::unique_ptr<Tmux> tmux;
};

TEST_F(E2eTerminal, ScreensColoursAnOutsideProgramAndTheEnd) {
  tmux->start(around_demo("screens"));
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));

  // The first screen: what shows where.
  const auto text = tmux->lines();
  EXPECT_EQ(line_of(text, 1), std::string(31, ' ') + "QUELM screen demo");
  std::string edge;
  for (int i = 0; i < 28; ++i) edge += "─";
  EXPECT_EQ(line_of(text, 3), "  ┌" + edge + "┐");
  EXPECT_EQ(line_of(text, 4), "  │ green yellow <red>" + std::string(9, ' ') + "│");
  EXPECT_EQ(line_of(text, 5), "  │" + std::string(28, ' ') + "│");
  EXPECT_EQ(line_of(text, 6), "  ├" + edge + "┤");
  EXPECT_EQ(line_of(text, 7), "  └" + edge + "┘");
  EXPECT_EQ(line_of(text, 10), std::string(9, ' ') + "B" + std::string(29, ' ') + "╔════════╗");
  EXPECT_EQ(line_of(text, 11), std::string(39, ' ') + "║        ║");
  EXPECT_EQ(line_of(text, 12), std::string(39, ' ') + "╚════════╝");
  EXPECT_EQ(tmux->show("#{alternate_on} #{cursor_flag}"), "1 0") << "full screen, cursor off";

  // And in which colours.
  const auto coloured = tmux->lines(true);
  struct Expected {
    int row;
    const char* codes_then_text;
    const char* what;
  } expected[] = {
      {3, "\x1b[97m\x1b[44m┌", "bright white on blue frame"},
      {4, "\x1b[92mgreen\x1b[93m yellow <red>", "tags: bright green, then yellow on blue"},
      {10, "\x1b[30m\x1b[107mB", "bit 7 as a bright background"},
      {10, "\x1b[91m╔", "bright red double frame"},
  };
  for (const auto& e : expected) {
    EXPECT_NE(line_of(coloured, e.row).find(e.codes_then_text), std::string::npos)
        << e.what << ": " << line_of(coloured, e.row);
  }

  // An outside program writes below the notice, on a terminal in its ordinary modes.
  tmux->keys({"x"});
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 2) == "child output"; }));
  EXPECT_EQ(line_of(tmux->lines(), 1), std::string(31, ' ') + "Unpacking notice");
  tmux->keys({"ok"});
  EXPECT_TRUE(eventually([&] { return line_of(tmux->lines(), 3) == "ok"; }))
      << "the terminal echoes for the program";
  EXPECT_EQ(tmux->show("#{cursor_flag}"), "1");
  tmux->keys({"Enter"});

  // The next screen is drawn in full over what the program wrote.
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 12).find("Second") != std::string::npos; }));
  const auto last = tmux->lines();
  EXPECT_EQ(line_of(last, 12), std::string(33, ' ') + "Second screen");
  for (const int row : {1, 2, 3, 4}) EXPECT_EQ(line_of(last, row), "") << row;
  EXPECT_EQ(tmux->show("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 9,19");

  tmux->keys({"y"});
  expect_terminal_given_back();
  EXPECT_EQ(read_file(dir / "status"), "0\n");
}

TEST_F(E2eTerminal, TooSmallTerminalAndBack) {
  tmux->start(around_demo("wait " + path("pid")));
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
  tmux->run({"resize-window", "-t", "demo", "-x", "60", "-y", "20"});
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 1).find("QUELM needs") != std::string::npos; }));
  EXPECT_EQ(line_of(tmux->lines(), 1),
            std::string("QUELM needs a terminal of at least 80 columns and 25 rows: please enlarge it.")
                .substr(0, 60));
  for (int row = 2; row <= 20; ++row) EXPECT_EQ(line_of(tmux->lines(), row), "") << row;

  tmux->run({"resize-window", "-t", "demo", "-x", "100", "-y", "30"});
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
  EXPECT_EQ(line_of(tmux->lines(), 1), std::string(31, ' ') + "QUELM screen demo")
      << "the screen sits at the top-left of a larger terminal";
  tmux->keys({"x"});
  expect_terminal_given_back();
}

TEST_F(E2eTerminal, SignalsGiveTheTerminalBack) {
  struct Case {
    const char* name;
    int sig;
    bool from_keyboard;
  } cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"Ctrl-C", SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"pid", "before", "after", "status"}) {
      std::filesystem::remove(dir / name);
    }
    tmux->start(around_demo("wait " + path("pid")));
    ASSERT_TRUE(eventually([&] { return has("pid") && tmux->show("#{alternate_on}") == "1"; }));
    ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
    if (c.from_keyboard) {
      tmux->keys({"C-c"});
    } else {
      kill(std::stoi(read_file(dir / "pid")), c.sig);
    }
    expect_terminal_given_back();
    EXPECT_EQ(read_file(dir / "status"), std::to_string(128 + c.sig) + "\n")
        << "the program ends by the signal itself";
    tmux->run({"kill-session", "-t", "demo"});
  }
}

}  // namespace
}  // namespace quelm
