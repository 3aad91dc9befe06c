// A small program that draws screens with the screen operations on the real terminal, for the
// end-to-end terminal test (run inside tmux).
//
//   quelm_screen_demo screens   three screens: colours and frames, an outside program below a
//                               notice, a last screen with the cursor on; a key after each
//   quelm_screen_demo wait PID_FILE   one screen, waits for a key; writes its process id first

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix_host.h"
#include "host/posix_signals.h"
#include "services/display.h"
#include "services/system.h"

namespace {

// Drives the display operations on the real terminal: main joins the posix terminal, keyboard and
// storage with a local environment and disk into one host, then passes a System built on it to the
// drawing functions. In the default mode three screens run in order on that one System, with a
// shell command between the second and the last. The host holds plain pointers to main's locals,
// so those must outlive the System, whose block closes before the terminal is restored.
class DemoEnvironment : public quelm::Environment {
 public:
  DemoEnvironment(int argc, char** argv) : args_(argv, argv + argc) {}
  std::optional<std::string> get(std::string_view name) const override {
    // The copy supplies the ending zero byte that getenv needs and a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }
  const std::vector<std::string>& arguments() const override { return args_; }

 private:
  std::vector<std::string> args_;
};

// Gives fixed answers for any path: zero bytes free and, as {} makes an empty optional, no
// identity.
class NoDisk : public quelm::DiskSpace {
 public:
  int64_t free_bytes(const std::string&) override { return 0; }
  std::optional<quelm::DirIdentity> identify(const std::string&) override { return {}; }
};

void first_screen(quelm::System& sys) {
  auto& screen = sys.screen;
  screen.clear_screen();
  screen.hide_cursor();
  screen.bright_backgrounds();
  screen.write_centred("QUELM screen demo", 1);
  screen.draw_box(1, 15, 1, 5, 30, 3, 3);
  screen.set_colours(14, 1);
  screen.place_cursor(5, 4);
  screen.write_text("<bright green>green<normal> yellow ~<red>");
  screen.set_colours(15, 1);
  screen.draw_horizontal_line(6, 3, 32, 1);
  screen.draw_box(2, 12, 0, 3, 10, 40, 10);
  screen.set_colours(0, 7);
  screen.place_cursor(10, 10);
  screen.write_text("<blink>B");
  screen.reset_colours();
  screen.read_key();
}

void child_screen(quelm::System& sys) {
  auto& screen = sys.screen;
  screen.blinking();
  screen.clear_screen();
  screen.set_colours(15, 4);
  screen.write_centred("Unpacking notice", 1);
  screen.set_colours(7, 0);
  // No key is read on this screen, so the frame is sent explicitly before the terminal goes to the
  // child.
  screen.present();
  sys.host.terminal->suspend_for_child();
  // Blocks until the shell ends, and its read waits for a whole line, not a single key.
  const int status = std::system(
      "printf 'child output\\n'; read answer; printf 'child got %s\\n' \"$answer\"");
  (void)status;
  sys.host.terminal->resume_after_child();
}

void last_screen(quelm::System& sys) {
  auto& screen = sys.screen;
  screen.clear_screen();
  screen.write_centred("Second screen", 12);
  screen.show_cursor();
  screen.place_cursor(10, 20);
  screen.read_key();
}

}  // namespace

int main(int argc, char** argv) {
  // Any word other than "wait" takes the three-screen path.
  const std::string mode = argc > 1 ? argv[1] : "screens";
  quelm::posix_signals::install();
  DemoEnvironment environment(argc, argv);
  NoDisk disk;
  auto terminal = quelm::make_posix_terminal();
  auto keyboard = quelm::make_posix_keyboard(*terminal);
  auto storage = quelm::make_posix_storage();
  quelm::Host host;
  host.terminal = terminal.get();
  host.keyboard = keyboard.get();
  host.environment = &environment;
  host.disk = &disk;
  host.storage = storage.get();
  {
    quelm::System sys(host, quelm::kSingleUserEdition);
    quelm::refresh_display_state(sys);
    if (mode == "wait") {
      // The temporary stream closes at the semicolon, so the process id is in the file before the
      // screen is drawn.
      if (argc > 2) std::ofstream(argv[2]) << getpid() << '\n';
      first_screen(sys);
    } else {
      first_screen(sys);
      child_screen(sys);
      last_screen(sys);
    }
  }
  // Comes before the signal check, so the terminal is already restored if that call ends the
  // process without running main's destructors.
  terminal->restore();
  quelm::posix_signals::end_by_signal_if_asked();
  return 0;
}
