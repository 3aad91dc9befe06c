// The screen on a real terminal, inside tmux at 80x25 and read back with capture-pane (-e for
// the colours): a small demo program that draws with the screen operations, and whole runs of
// quelm-su as a person at the terminal meets them.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/terminfo_entry.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/screen.h"
#include "texts/survey.h"

namespace quelm {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Makes one sh word of the text. A single quote closes the string, adds an escaped quote and opens
// it again, so it's becomes 'it'\''s'; an empty text becomes ''.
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

// The shell's status is 0 when the command is found; both output streams are discarded to keep the
// test log quiet.
bool tmux_installed() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// The lines of a capture, trailing blanks cut.
std::vector<std::string> split_lines(const std::string& text) {
  // A line counts once its newline is there: text after the last newline is dropped, and an empty
  // capture gives no lines.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    // For a blank line the search returns npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  return out;
}

// One tmux server of the test's own, on a socket in the test's directory.
class Tmux {
 public:
  // Nothing runs yet: the server comes up with the first session. Its private socket keeps it
  // apart from a tmux the user may have open.
  explicit Tmux(const std::filesystem::path& dir) : socket_((dir / "tmux.sock").string()) {}
  // Ending the server also ends the panes, whose shells would otherwise sit in their long final
  // sleep.
  ~Tmux() { run({"kill-server"}); }
  // A copy would share the socket, and the first of the two to be destroyed would take the server
  // from the other.
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string run(const std::vector<std::string>& args) const {
    // The server hands its environment to the panes, so NO_COLOR and TERM are fixed here;
    // otherwise the results would depend on the terminal the tests are started from.
    std::string command = "env -u NO_COLOR TERM=xterm tmux -S " + quoted(socket_);
    for (const auto& arg : args) command += " " + quoted(arg);
    // A failing tmux command shows up as empty output, not as an error. Polling callers simply see
    // their condition unmet and try again.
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

  /// Starts `command` through sh in a detached session of the given size.
  void start(const std::string& command, int columns = 80, int rows = 25) const {
    // The session name is fixed and the other calls address it, so a test must kill the session
    // before it starts another. The command is quoted twice, here for the pane's shell and in run
    // for popen's.
    run({"new-session", "-d", "-s", "demo", "-x", std::to_string(columns), "-y",
         std::to_string(rows), "sh -c " + quoted(command)});
  }

  /// The 25 lines of the pane, trailing blanks cut; with colours, as capture-pane -e gives.
  std::vector<std::string> lines(bool colours = false) const {
    std::vector<std::string> out =
        split_lines(colours ? run({"capture-pane", "-p", "-e", "-t", "demo"})
                            : run({"capture-pane", "-p", "-t", "demo"}));
    // Makes rows 1 to 25 valid for line_of even when tmux gave nothing. In a taller window the
    // rows below 25 are cut off.
    out.resize(25);
    return out;
  }

  /// The normal screen with its scroll-back, as one text.
  std::string history() const { return run({"capture-pane", "-p", "-S", "-", "-t", "demo"}); }

  // Asks tmux for the pane's state, such as `#{alternate_on}`, which is 1 on the full screen and 0
  // on the normal one. The final newline is cut so that results compare directly.
  std::string show(const std::string& format) const {
    std::string out = run({"display-message", "-p", "-t", "demo", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // An element is either a key name that tmux knows, such as Enter or C-c, or text that is typed
  // character by character.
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
  // The steady clock does not jump when the system time is set, so the 20 seconds hold.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, for a machine so busy that the condition came true during
  // the final sleep.
  return condition();
}

// Rows count from 1, as on the screen; row 0 would index far out of range.
std::string line_of(const std::vector<std::string>& lines, int row) {
  return lines[static_cast<size_t>(row - 1)];
}

struct E2eTerminal : ::testing::Test {
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can use `tmux` without
    // checking it for null.
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    tmux = std::make_unique<Tmux>(dir.path());
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
  /// The pane's command: the terminal's settings before and after the demo, and its status.
  std::string around_demo(const std::string& arguments) const {
    // The empty trap lets the shell survive Ctrl-C, while the demo still gets the signal's default
    // action; an ignored signal would be inherited instead. Status and after are written under
    // other names and then moved, so a file that exists is complete. The sleep keeps the pane open
    // for reading.
    return "trap : INT; cd " + quoted(dir.path().string()) + "; stty -g > before; " +
           quoted(QUELM_SCREEN_DEMO) + " " + arguments +
           "; echo $? > status.tmp; mv status.tmp status; stty -g > after.tmp; "
           "mv after.tmp after; sleep 600";
  }
  void expect_terminal_given_back() const {
    // `after` is the last file the pane writes, so `status` can be read once this wait succeeds.
    // On failure the ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(eventually([&] { return has("after"); }));
    // Both files hold the output of stty -g, the terminal's modes in one string, so equality means
    // that echo, line input and the rest are restored.
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before")) << "the terminal's modes";
    EXPECT_EQ(tmux->show("#{alternate_on} #{cursor_flag}"), "0 1")
        << "the screen the terminal had before, with the cursor on";
  }

  /// The pane's command for quelm-su: `QUELM_HOME` and `environment` set (each "NAME=value",
  /// or "-u NAME" to unset), standard input from `input` when given, then as around_demo.
  std::string around_quelm(const std::string& arguments, const std::string& environment,
                           const std::string& input = "") const {
    // `environment` goes in unquoted so that it can hold several words; values with special
    // characters must come quoted. It stands before QUELM_HOME because env takes options such as
    // -u ahead of assignments. `input` is unquoted too, which lets a test add another redirection
    // after the file name.
    return "trap : INT; cd " + quoted(dir.path().string()) + "; stty -g > before; env " +
           environment + " QUELM_HOME=" + quoted(path("home")) + " " + quoted(QUELM_SU_BINARY) +
           " " + arguments + (input.empty() ? "" : " < " + input) +
           "; echo $? > status.tmp; mv status.tmp status; stty -g > after.tmp; "
           "mv after.tmp after; sleep 600";
  }
  /// A home directory with the settings, and a work directory holding WORK/HELLO.zip with
  /// `hello.sh` in it.
  void make_run(int opening_seconds, int closing_seconds, const std::string& program) const {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "work");
    std::filesystem::create_directories(dir / "stage");
    // The archive section stands last, so a test can add a key to it by appending to the file.
    write_file(
        dir / "home/quelm.rc",
        "[SCREEN]\nOPENING_TIME=" + std::to_string(opening_seconds) +
            "\nCLOSING_TIME=" + std::to_string(closing_seconds) +
            "\n\n[ARCHIVE]\nDIR1=/usr/bin/\nDIR2=/usr/bin/\nDIR3=/usr/bin/\nDIR4=/usr/bin/\n");
    write_file(dir / "stage/hello.sh", program);
    // zip runs inside the stage directory so that the archive holds plain `hello.sh`, without a
    // directory in front. The work directory itself starts out without the script.
    ASSERT_EQ(std::system(("cd " + quoted(path("stage")) + " && /usr/bin/zip -q " +
                           quoted(path("work/HELLO.zip")) + " hello.sh")
                              .c_str()),
              0);
  }
  /// Whether everything in `wanted` shows in `text`, in this order.
  static bool in_order(const std::string& text, const std::vector<std::string>& wanted) {
    // Each search starts behind the previous find, so pieces cannot overlap or share a match: for
    // `a`, `a` the text must hold two of them. An empty list is true.
    size_t at = 0;
    for (const auto& piece : wanted) {
      at = text.find(piece, at);
      if (at == std::string::npos) return false;
      at += piece.size();
    }
    return true;
  }
  // Takes a new capture on each call, which makes it fit for polling. The text must stand within
  // one row; one that wraps is not found.
  bool has_text(const std::string& text) const {
    for (const auto& line : tmux->lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the server is stopped while its socket and
  // directory still exist. `tmux` must stay below `dir`.
  TempDir dir;
  std::unique_ptr<Tmux> tmux;
};

TEST_F(E2eTerminal, ScreensColoursAnOutsideProgramAndTheEnd) {
  tmux->start(around_demo("screens"));
  // Starting the session returns before the program has drawn, so the screen is awaited by its
  // title before it is read.
  ASSERT_TRUE(
      eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));

  // The first screen: what shows where.
  const auto text = tmux->lines();
  // The title has 17 characters and is centred from column 32, which leaves 31 blanks before it.
  EXPECT_EQ(line_of(text, 1), std::string(31, ' ') + "QUELM screen demo");
  std::string edge;
  // The line character takes several bytes in UTF-8, so a string cannot be filled with it by count
  // and is built in a loop.
  for (int i = 0; i < 28; ++i) edge += "─";
  EXPECT_EQ(line_of(text, 3), "  ┌" + edge + "┐");
  // Blank, words and tags' text come to 19 characters; nine more blanks fill the 28 columns
  // between the borders. The angle brackets around red are shown as they are.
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
  // The codes must stand directly before the text, as tmux writes them where the rendition
  // changes. For codes 90 to 97 the foreground is bright, for 100 to 107 the background.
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

  // An outside program writes below the notice, on the normal screen in its ordinary modes.
  tmux->keys({"x"});
  ASSERT_TRUE(eventually([&] { return line_of(tmux->lines(), 2) == "child output"; }));
  EXPECT_EQ(line_of(tmux->lines(), 1), std::string(31, ' ') + "Unpacking notice");
  EXPECT_EQ(tmux->show("#{alternate_on}"), "0");
  // Typed without Enter on purpose: the letters can appear on row 3 only if the terminal echoes
  // them itself, which shows that its ordinary modes are back.
  tmux->keys({"ok"});
  EXPECT_TRUE(eventually([&] { return line_of(tmux->lines(), 3) == "ok"; }))
      << "the terminal echoes for the program";
  EXPECT_EQ(tmux->show("#{cursor_flag}"), "1");
  tmux->keys({"Enter"});

  // The next screen is drawn in full over what the program wrote.
  ASSERT_TRUE(
      eventually([&] { return line_of(tmux->lines(), 12).find("Second") != std::string::npos; }));
  const auto last = tmux->lines();
  EXPECT_EQ(line_of(last, 12), std::string(33, ' ') + "Second screen");
  // Rows 1 to 4 held the notice and the program's text; they must be blank, or the new screen was
  // drawn without clearing.
  for (const int row : {1, 2, 3, 4}) EXPECT_EQ(line_of(last, row), "") << row;
  // tmux counts the cursor from 0, so 9,19 is column 10 on row 20.
  EXPECT_EQ(tmux->show("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 9,19");

  tmux->keys({"y"});
  expect_terminal_given_back();
  EXPECT_EQ(read_file(dir / "status"), "0\n");
  // After the end the normal screen shows again, with the rows the outside program wrote before
  // the second full screen covered them.
  const auto kept = tmux->lines();
  EXPECT_EQ(line_of(kept, 2), "child output") << "what the program wrote stays";
  EXPECT_EQ(line_of(kept, 4), "child got ok");
}

TEST_F(E2eTerminal, TooSmallTerminalAndBack) {
  tmux->start(around_demo("wait " + path("pid")));
  ASSERT_TRUE(
      eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
  tmux->run({"resize-window", "-t", "demo", "-x", "60", "-y", "20"});
  ASSERT_TRUE(eventually(
      [&] { return line_of(tmux->lines(), 1).find("QUELM needs") != std::string::npos; }));
  // The first line has 58 characters. The next word would bring it to 65, past the 60 columns, so
  // the request wraps there.
  EXPECT_EQ(line_of(tmux->lines(), 1),
            "QUELM needs a terminal of at least 80 columns and 25 rows:");
  EXPECT_EQ(line_of(tmux->lines(), 2), "please enlarge it.");
  // Checks the rest of the small window for remains of the screen drawn at full size.
  for (int row = 3; row <= 20; ++row) EXPECT_EQ(line_of(tmux->lines(), row), "") << row;

  tmux->run({"resize-window", "-t", "demo", "-x", "100", "-y", "30"});
  ASSERT_TRUE(
      eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
  // Still 31 blanks in front: the title is centred for 80 columns, not for the 100 the window now
  // has.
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
      // Files left from the round before would satisfy the waits at once, before the new program
      // has done anything.
      std::filesystem::remove(dir / name);
    }
    tmux->start(around_demo("wait " + path("pid")));
    // The signal must arrive after the program has taken over the terminal, or there would be
    // nothing to give back. Hence the wait for the pid file, the full screen and then the drawn
    // title.
    ASSERT_TRUE(eventually([&] { return has("pid") && tmux->show("#{alternate_on}") == "1"; }));
    ASSERT_TRUE(
        eventually([&] { return line_of(tmux->lines(), 1).find("demo") != std::string::npos; }));
    if (c.from_keyboard) {
      // Typed in the pane, Ctrl-C goes through the terminal to its foreground process group, the
      // pane's shell included; the shell's trap keeps it alive to write the files. The other
      // signals go to the program's pid alone.
      tmux->keys({"C-c"});
    } else {
      kill(std::stoi(read_file(dir / "pid")), c.sig);
    }
    expect_terminal_given_back();
    // A shell reports a program killed by signal n as 128 + n: 143 for SIGTERM, 129 for SIGHUP and
    // 130 for SIGINT. A program that caught the signal and exited with 0 would fail here.
    EXPECT_EQ(read_file(dir / "status"), std::to_string(128 + c.sig) + "\n")
        << "the program ends by the signal itself";
    tmux->run({"kill-session", "-t", "demo"});
  }
}

// Keys typed during the opening countdown stay with the screen; the archiver, the command
// files and the program write on the normal screen, where their words stay after the end, and
// no full screen comes up between them.
TEST_F(E2eTerminal, AWholeRunOnTheNormalScreen) {
  // The packed program reads one line and stores it without a newline, so it can be compared
  // exactly. Writing to got.tmp and moving it means that `got` is complete once it exists.
  make_run(3, 2,
           "echo 'program asks:'; read line; printf '%s' \"$line\" > " + quoted(path("got.tmp")) +
               "; mv " + quoted(path("got.tmp")) + " " + quoted(path("got")) +
               "; echo 'program got it'\n");
  write_file(dir / "home/HELLO.in", "echo before-commands ran\n");
  write_file(dir / "home/HELLO.out", "echo after-commands ran\n");
  // What the terminal receives is logged from the start: the run waits for the log.
  tmux->start("cd " + quoted(dir.path().string()) + "; while [ ! -e go ]; do sleep 0.05; done; " +
              around_quelm("C: " + quoted(path("work")) + " HELLO ZIP HELLO", "TERM=xterm"));
  // Copies what the pane outputs into the log. The pane's shell loops until `go` exists, so
  // creating that file after this call lets the log catch the first full screen.
  tmux->run({"pipe-pane", "-t", "demo", "cat >> " + quoted(path("log"))});
  write_file(dir / "go", "");

  const std::string countdown(texts::countdown_label.text);
  ASSERT_TRUE(eventually([&] { return has_text(countdown + "3"); }));
  tmux->keys({"z", "Enter"});
  // The keys were surely typed in time if the countdown still shows 3 or 2 after they were sent.
  // Otherwise they may have reached the program, and the test is skipped rather than failed for a
  // slow machine.
  if (!has_text(countdown + "3") && !has_text(countdown + "2")) {
    GTEST_SKIP() << "the keys may have come after the countdown on this busy machine";
  }
  ASSERT_TRUE(eventually([&] { return has_text("program asks:"); }));
  EXPECT_EQ(tmux->show("#{alternate_on}"), "0") << "the program runs on the normal screen";
  tmux->keys({"typed line", "Enter"});
  ASSERT_TRUE(eventually([&] { return has("got"); }));
  // Had the earlier z and Enter been passed on, the program's read would have taken them and `got`
  // would hold `z`.
  EXPECT_EQ(read_file(dir / "got"), "typed line") << "the keys typed at the countdown stayed there";

  expect_terminal_given_back();
  EXPECT_EQ(read_file(dir / "status"), "0\n");
  // The scroll-back is included because the output of a whole run may be longer than the 25 rows
  // in view.
  const std::string kept = tmux->history();
  EXPECT_TRUE(in_order(
      kept, {std::string(texts::unpack_notice.text), "HELLO.zip", "hello.sh", "before-commands ran",
             "program asks:", "typed line", "program got it", "after-commands ran",
             std::string(texts::repack_notice.text), "adding: hello.sh"}))
      << kept;
  // The opening screen, then the closing screen after the archive is packed: no full screen
  // in between.
  const std::string enter = "\x1b[?1049h";
  const std::string leave = "\x1b[?1049l";
  // The log is written by a separate cat and can lag behind the pane, so it is polled. Two entries
  // in total, with the packing between the first leave and the second entry, rule out a full
  // screen during the work.
  EXPECT_TRUE(eventually([&] {
    const std::string log = read_file(dir / "log");
    size_t entered = 0;
    for (size_t at = log.find(enter); at != std::string::npos; at = log.find(enter, at + 1)) {
      ++entered;
    }
    return entered == 2 && in_order(log, {enter, leave, "adding: hello.sh", enter, leave});
  })) << read_file(dir / "log");
}

TEST_F(E2eTerminal, TheArchiversWordsStayAfterTheEnd) {
  make_run(0, 0, "echo never\n");
  // Replaces the archive made by make_run with plain text, so that unzip fails and prints its
  // complaint.
  write_file(dir / "work/HELLO.zip", "not an archive\n");
  // The size estimated, so that no reading of the archive stops the run before the unpacker
  // has had its say.
  write_file(dir / "home/quelm.rc",
             read_file(dir / "home/quelm.rc") + "USE_ARCHIVE_LISTING_FOR_SIZE=NO\n");
  tmux->start(around_quelm("C: " + quoted(path("work")) + " HELLO ZIP HELLO", "TERM=xterm"));
  // The reason's message waits for a key; the archiver's words are on the screen left below it.
  ASSERT_TRUE(eventually([&] {
    const auto lines = tmux->lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("HELLO.zip stopped.") != std::string::npos;
    });
  }));
  // Answers the message that waits for a key, and so lets the run end. The history is read after
  // that, to show that the words outlast the program.
  tmux->keys({"x"});
  expect_terminal_given_back();
  EXPECT_TRUE(in_order(tmux->history(), {"cannot find zipfile directory", "HELLO.zip stopped"}))
      << tmux->history();
}

// True when a rendition in `lines` (as capture-pane -e gives them) sets a colour.
bool sets_a_colour(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    for (size_t at = line.find("\x1b["); at != std::string::npos; at = line.find("\x1b[", at + 1)) {
      const size_t end = line.find_first_not_of("0123456789;", at + 2);
      // An escape sequence that does not end in m, such as a cursor movement, sets no rendition
      // and is passed over, as is one cut off at the end of the line.
      if (end == std::string::npos || line[end] != 'm') continue;
      // The added semicolon ends the last parameter like the others: `1;97` becomes `1;97;` and
      // yields 1 and then 97, which is a colour.
      std::string params = line.substr(at + 2, end - at - 2) + ";";
      for (size_t start = 0, semicolon; (semicolon = params.find(';', start)) != std::string::npos;
           start = semicolon + 1) {
        // A bare reset has no parameter, and std::stoi throws on an empty string.
        if (semicolon == start) continue;
        const int p = std::stoi(params.substr(start, semicolon - start));
        // 39 and 49 are left out, as they return to the default colours. 38 and 48 open an
        // extended colour, and the function returns there, before the numbers that follow could be
        // misread as codes of their own.
        if ((p >= 30 && p <= 38) || (p >= 40 && p <= 48) || (p >= 90 && p <= 97) ||
            (p >= 100 && p <= 107)) {
          return true;
        }
      }
    }
  }
  return false;
}

TEST_F(E2eTerminal, WithoutColoursThePanelsLookAsInColour) {
  std::filesystem::create_directories(dir / "home");
  // Terminfo files are looked up in a subdirectory named after the first letter of the terminal's
  // name, here q.
  std::filesystem::create_directories(dir / "terminfo/q");
  write_file(dir / "terminfo/q/quelm-none",
             testing::terminfo_entry("quelm-none", testing::numbers_with_colours(-1)));
  write_file(dir / "terminfo/q/quelm-two",
             testing::terminfo_entry("quelm-two", testing::numbers_with_colours(2)));
  write_file(dir / "terminfo/q/quelm-many",
             testing::terminfo_entry("quelm-many", testing::numbers_with_colours(256), true));
  const std::string terminfo = "TERMINFO=" + quoted(path("terminfo"));
  struct Case {
    const char* what;
    std::string environment;
    bool colours;
  } cases[] = {
      {"a colour terminal", "TERM=xterm", true},
      {"NO_COLOR", "TERM=xterm NO_COLOR=1", false},
      {"TERM unset", "-u TERM", false},
      {"no colours in terminfo", terminfo + " TERM=quelm-none", false},
      {"2 colours in terminfo", terminfo + " TERM=quelm-two", false},
      {"256 colours in terminfo", terminfo + " TERM=quelm-many", true},
  };
  // Filled by the first case and compared with the later ones, so the colour terminal must stay
  // first in the table.
  std::vector<std::string> in_colour;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmux->start(around_quelm("", c.environment));
    ASSERT_TRUE(eventually([&] { return has_text(std::string(texts::no_arguments_2.text)); }));
    const auto text = tmux->lines();
    if (in_colour.empty()) {
      in_colour = text;
      // The frame stands in columns 4 and 75 with 70 line characters between; with the shading on
      // both sides the row fills 80 columns.
      EXPECT_EQ(
          line_of(text, 7), "░░ ┌" +
                                [] {
                                  std::string edge;
                                  for (int i = 0; i < 70; ++i) edge += "─";
                                  return edge;
                                }() +
                                "┐ ░░░░")
          << "one single frame around the panel";
    } else {
      EXPECT_EQ(text, in_colour) << "the same characters show";
    }
    // The second capture includes the renditions, so the same characters must come with colours in
    // some cases and without them in others.
    EXPECT_EQ(sets_a_colour(tmux->lines(true)), c.colours);
    // Frees the session name for the next case; the program is still waiting for a key at this
    // point.
    tmux->run({"kill-session", "-t", "demo"});
  }
}

TEST_F(E2eTerminal, KeysComeFromTheTerminalWhenStandardInputIsNot) {
  const std::string message(texts::no_arguments_2.text);
  const std::string help = "unpacks a program from its archive";
  std::filesystem::create_directories(dir / "home");
  tmux->start(around_quelm("", "TERM=xterm", "/dev/null"));
  ASSERT_TRUE(eventually([&] { return has_text(message); }));
  // If the end of standard input counted as a key, the run would pass through its screens and
  // write its status without anybody typing.
  EXPECT_FALSE(has("status")) << "the end of standard input is no key";
  tmux->keys({"x"});
  ASSERT_TRUE(eventually([&] { return has_text(help); }));
  EXPECT_FALSE(has("status"));
  // The first key led from the message to the help; this second one ends the run.
  tmux->keys({"x"});
  expect_terminal_given_back();
  tmux->run({"kill-session", "-t", "demo"});

  // Without a terminal on standard output the keys come from standard input, as ever.
  for (const char* name : {"before", "after", "status"}) std::filesystem::remove(dir / name);
  // The `input` text carries a second redirection, so standard output goes to a file and the run
  // shows its plain-text screens.
  tmux->start(around_quelm("", "TERM=xterm", "/dev/null > screens.txt"));
  ASSERT_TRUE(eventually([&] { return has("status"); })) << "the end of the input is a key";
  const std::string screens = read_file(dir / "screens.txt");
  EXPECT_TRUE(in_order(screens, {message, help})) << screens;
  // Plain-text screens hold no escape character, thus neither colours nor cursor movements.
  EXPECT_EQ(screens.find('\x1b'), std::string::npos);
}

TEST_F(E2eTerminal, ASmallWindowAsksToBeEnlargedAndTakesNoKeys) {
  std::filesystem::create_directories(dir / "home");
  tmux->start(around_quelm("", "TERM=xterm"), 20, 12);
  ASSERT_TRUE(eventually([&] { return has_text("enlarge"); }));
  std::string request;
  for (const auto& line : tmux->lines()) {
    EXPECT_LE(line.size(), 20u) << line;
    // Joins the wrapped rows with single blanks, which restores the request as one sentence; the
    // blank rows that fill up the capture are skipped.
    if (!line.empty()) request += (request.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(request, texts::terminal_too_small.text) << "the whole request, in 20 columns";

  // Two keys, as many as it takes to leave the message and then the help. If they were kept, the
  // run would be over soon after the window grows.
  tmux->keys({"a"});
  tmux->keys({"b"});
  tmux->run({"resize-window", "-t", "demo", "-x", "80", "-y", "25"});
  const std::string message(texts::no_arguments_2.text);
  ASSERT_TRUE(eventually([&] { return has_text(message); }))
      << "the message screen, not ended by keys pressed before it showed";
  EXPECT_FALSE(has("status"));
  tmux->keys({"x"});
  ASSERT_TRUE(eventually([&] { return has_text("unpacks a program from its archive"); }));
  tmux->keys({"x"});
  expect_terminal_given_back();
}

// The program a run starts has the terminal's foreground: it reads what is typed, and the
// terminal's Ctrl-C ends the program alone; the run goes on, packs the archive and exits
// with 0.
TEST_F(E2eTerminal, TheProgramHasTheTerminalsForegroundWhileItRuns) {
  // The files mark the script's progress: `asking` just before it reads, `answer.txt` once the
  // answer is stored, `slept.txt` if it outlives the sleep.
  make_run(0, 0,
           ": > asking\nread answer\necho \"$answer\" > answer.tmp\nmv answer.tmp answer.txt\n"
           "sleep 60\n: > slept.txt\n");
  tmux->start(around_quelm("C: " + quoted(path("work")) + " HELLO ZIP HELLO", "TERM=xterm"));
  ASSERT_TRUE(eventually([&] { return has("work/asking"); }));
  tmux->keys({"hello", "Enter"});
  ASSERT_TRUE(eventually([&] { return has("work/answer.txt"); }));
  EXPECT_EQ(read_file(dir / "work/answer.txt"), "hello\n");
  // Sent once answer.txt exists, when the script has nothing left but its sleep. The missing
  // slept.txt then shows that Ctrl-C ended the script too, not just the sleep.
  tmux->keys({"C-c"});
  expect_terminal_given_back();
  EXPECT_EQ(read_file(dir / "status"), "0\n");
  EXPECT_FALSE(has("work/slept.txt"));
  // The file made by the program must be in the archive, so packing took place after the
  // interrupted program had ended.
  const auto listed =
      testing::run_binary({"/usr/bin/unzip", {"-l", path("work/HELLO.zip")}, dir.path()});
  EXPECT_NE(listed.output.find("answer.txt"), std::string::npos) << listed.output;
}

// An archiver never reads the terminal: the terminal's Ctrl-C while it unpacks ends the run,
// as one at a screen does, and is not taken for an archive that cannot be read.
TEST_F(E2eTerminal, CtrlCWhileTheArchiveIsUnpackedEndsTheRunAndKeepsTheArchive) {
  make_run(0, 0, ": > ran\n");
  std::filesystem::create_directories(dir / "bin");
  for (const char* program : {"zip", "arj", "7z", "tar", "gzip"}) {
    // The archive directories are pointed at this bin below, so the other programs are linked from
    // there and unzip alone is replaced.
    std::filesystem::create_symlink(std::string("/usr/bin/") + program, dir / "bin" / program);
  }
  // The replacement leaves a marker and then sleeps, which gives Ctrl-C a long moment in which
  // unpacking is surely under way. If left alone it would hand over to the real unzip.
  write_file(dir / "bin/unzip", "#!/bin/sh\n: > " + quoted(path("unpacking")) +
                                    "\nsleep 60\nexec /usr/bin/unzip \"$@\"\n");
  // A newly written file is not executable, and the script has to be started as a program.
  std::filesystem::permissions(dir / "bin/unzip", std::filesystem::perms::all);
  const std::string bin = path("bin") + "/";
  write_file(dir / "home/quelm.rc",
             "[SCREEN]\nOPENING_TIME=0\nCLOSING_TIME=0\n\n[ARCHIVE]\nDIR1=" + bin +
                 "\nDIR2=" + bin + "\nDIR3=" + bin + "\nDIR4=" + bin + "\n");
  // Kept to compare byte for byte afterwards: an interrupted run must neither repack nor remove
  // the archive.
  const std::string archive = read_file(dir / "work/HELLO.zip");
  tmux->start(around_quelm("C: " + quoted(path("work")) + " HELLO ZIP HELLO", "TERM=xterm"));
  ASSERT_TRUE(eventually([&] { return has("unpacking"); }));
  tmux->keys({"C-c"});
  expect_terminal_given_back();
  // 130 is 128 + 2, the shell's figure for SIGINT. Here the run itself ends, unlike when Ctrl-C
  // reaches the unpacked program, where it goes on and exits with 0.
  EXPECT_EQ(read_file(dir / "status"), "130\n") << "the run ends by the signal";
  EXPECT_FALSE(has("work/ran"));
  EXPECT_EQ(read_file(dir / "work/HELLO.zip"), archive);
}

}  // namespace
}  // namespace quelm
