// Several real quelm-net processes sharing one home directory: the in-use and user markers,
// the locks, and runs that start at the same moment or die half-way.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/settings.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

/// A quelm-net process started in the background.  Its standard input is /dev/null (whose end
/// answers every key), its output goes to files, and it leads its own process group.
struct Background {
  pid_t pid = -1;
  fs::path output_file;
  bool hung = false;
  int exit_code = -1;
  int end_signal = 0;  ///< the signal that ended the process, 0 when it exited
  std::string output;
};

/// Children are held at `gate` (when given) until the caller closes its write end, so that a
/// batch of runs starts at nearly the same moment.
/// `input_fd`, when given, is the standard input in place of /dev/null.
Background launch(const testing::RunOptions& options, const fs::path& output_file,
                  int gate_read_end = -1, int gate_write_end = -1, int input_fd = -1) {
  testing::ExecArguments exec(options);
  const std::string out_path = output_file.string();
  const std::string cwd = options.cwd.string();

  Background run;
  run.output_file = output_file;
  run.pid = fork();
  if (run.pid == 0) {
    setpgid(0, 0);
    if (gate_read_end >= 0) {
      close(gate_write_end);
      char byte;
      while (read(gate_read_end, &byte, 1) > 0) {
      }
    }
    const int in = input_fd >= 0 ? input_fd : open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  setpgid(run.pid, run.pid);
  return run;
}

/// Waits for the run; one that has not ended by the deadline is killed and marked as hung.
void wait_for_run(Background& run, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (waitpid(run.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.hung = true;
      kill(-run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exit_code = !run.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.end_signal = !run.hung && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.output = read_file(run.output_file);
}

std::chrono::steady_clock::time_point seconds_from_now(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

/// Waits until `path` exists; false when the deadline passes first.
bool wait_for_file(const fs::path& path, int seconds = 60) {
  const auto deadline = seconds_from_now(seconds);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// Waits until no process `pid_text` (a process id as the program writes it, with its line
/// end) is left (a zombie counts as gone); fails at once when the text names no process, and
/// when the deadline passes first.
::testing::AssertionResult process_gone(const std::string& pid_text, int seconds = 20) {
  const std::string pid = pid_text.substr(0, pid_text.find('\n'));
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
    return ::testing::AssertionFailure() << "no process id in \"" << pid_text << "\"";
  }
  const fs::path stat = "/proc/" + pid + "/stat";
  const auto deadline = seconds_from_now(seconds);
  for (;;) {
    const std::string line = fs::exists(stat) ? read_file(stat) : "";
    const size_t paren = line.rfind(')');
    if (line.empty() || (paren != std::string::npos && line.compare(paren, 4, ") Z ") == 0)) {
      return ::testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "process " << pid << " still runs";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool contains(const std::string& output, Fixed text) {
  return output.find(std::string(text.text)) != std::string::npos;
}

/// Whether the output shows message 8, 12, 19 or 20 (by the line that only it has).
bool shows(const std::string& output, int message) {
  switch (message) {
    case 8:
      return contains(output, texts::no_archive_slot_2);
    case 12:
      return output.find("PLAY" + std::string(texts::user_limit_2_after.text)) != std::string::npos;
    case 19:
      return contains(output, texts::unpack_locked_2);
    case 20:
      return contains(output, texts::repack_locked_2);
  }
  ADD_FAILURE() << "no line known for message " << message;
  return false;
}

/// Any message screen: they all end with the same prompt.
bool shows_any_message(const std::string& output) {
  std::string prompt(texts::prompt.text);
  prompt.erase(0, prompt.find_first_not_of(' '));
  prompt.erase(prompt.find_last_not_of(' ') + 1);
  return output.find(prompt) != std::string::npos;
}

bool shows_repack_notice(const std::string& output) {
  return contains(output, texts::repack_notice);
}

/// The names in the directory, but the hidden files a FUSE mount keeps for a file deleted while
/// a process of the same mount still had it open (the status view reading an owner line): the
/// mount removes them some moment after the last close, and they are no run's.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".fuse_hidden", 0) != 0) names.insert(name);
  }
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program kept in the archive.  Arguments: run id, control directory, what to do, and
// for "sleep" the seconds.  It counts the runs inside the program in control/count under
// flock and notes each start and end in control/log with the count after the change.  A file
// that a test waits for appears whole: its process id is written first, or it is written
// under another name and renamed.
constexpr const char* kProgram = R"sh(#!/bin/sh
id=$1
ctl=$2
note() {
  (
    flock 9
    n=$(cat "$ctl/count")
    n=$((n + $2))
    echo "$n" > "$ctl/count"
    echo "$1 $id $n" >> "$ctl/log"
  ) 9> "$ctl/lock"
}
note start 1
ls "$QUELM_HOME" > "$ctl/markers.$id"
echo $$ > "$ctl/pid.$id"
: > "$ctl/started.$id"
case "$3" in
  linger)
    sleep 300 &
    echo $! > "$ctl/background.$id.part"
    mv "$ctl/background.$id.part" "$ctl/background.$id"
    tries=0
    while [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done ;;
  wait)
    tries=0
    while [ ! -e "$ctl/go.$id" ] && [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done ;;
  sleep) sleep "$4" ;;
  lock) : > "$QUELM_HOME/GAME.rep" ;;
  detach|detach-deaf)
    # A child that leaves the run's group and session, and writes its last line when told to
    # end (or, deaf to that, never).
    [ "$3" = detach ] && on_term='echo late >> late.txt; exit 0' || on_term=''
    setsid sh -c "trap '$on_term' TERM; echo early > late.txt; echo \$\$ > '$ctl/child.$id'
      while :; do sleep 0.05; done" &
    tries=0
    while [ ! -s "$ctl/child.$id" ] && [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done ;;
esac
echo "$id" > "written.$id"
note end -1
)sh";

// Stands in for the kind-2 archiver: notes each call with the number of runs inside the
// program at that moment, then hands over to the real one.
// With CTL/hold-packing present, the first packing call writes the start of its archive (the
// first word after the switches), as a packing half done would, notes its process id in
// CTL/packing and waits for CTL/pack-go; then it packs from the start.
constexpr const char* kArchiverTemplate = R"sh(#!/bin/sh
(
  flock 9
  echo "archiver $1 $(cat "CTL/count")" >> "CTL/log"
) 9> "CTL/lock"
if [ "$1" = a ] && [ -e CTL/hold-packing ] && [ ! -e CTL/packing ]; then
  for word in "$@"; do
    case "$word" in a|-*) ;; *) archive=$word; break ;; esac
  done
  printf '7z' > "$archive"
  echo $$ > CTL/packing.part
  mv CTL/packing.part CTL/packing
  tries=0
  while [ ! -e CTL/pack-go ] && [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done
  rm -f "$archive"
fi
exec /usr/bin/7z "$@"
)sh";

struct E2eNetwork : ::testing::Test {
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path ctl = root / "ctl";
  fs::path archivers = root / "ctl" / "bin";
  int next_output = 0;
  std::set<pid_t> unfinished;  ///< background runs not waited for yet

  void TearDown() override {
    // A test that stopped early must not leave runs waiting for a go that never comes.
    for (const pid_t pid : unfinished) {
      kill(-pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(archivers);
    write_file(ctl / "count", "0\n");
    write_file(ctl / "log", "");
    std::string archiver = kArchiverTemplate;
    for (size_t at = 0; (at = archiver.find("CTL", at)) != std::string::npos;
         at += ctl.string().size()) {
      archiver.replace(at, 3, ctl.string());
    }
    write_file(archivers / "7z", archiver);
    fs::permissions(archivers / "7z", fs::perms::owner_all, fs::perm_options::add);
    write_settings(2);
  }

  /// The settings: no opening or closing screen, the kind-2 archiver stand-in, and
  /// `user_limit` users of PLAY.
  void write_settings(int user_limit, const fs::path& archiver_dir = {}) {
    std::ostringstream rc;
    rc << texts::screen_times_header.text << "\r\n"
       << texts::opening_screen_key.text << texts::settings_separator.text << "0\r\n"
       << texts::closing_screen_key.text << texts::settings_separator.text << "0\r\n"
       << "\r\n"
       << texts::archivers_header.text << "\r\n"
       << texts::archiver_dir_2_key.text << texts::settings_separator.text
       << (archiver_dir.empty() ? archivers : archiver_dir).string() << "/\r\n"
       << "\r\n"
       << texts::user_limits_header.text << "\r\n"
       << "PLAY" << texts::settings_separator.text << user_limit << "\r\n";
    write_file(home / std::string(texts::settings_file_name.text), rc.str());
  }

  /// A work directory holding archive `base`.7z with the program in it.
  fs::path make_work_dir(const std::string& name, const std::string& base) {
    const fs::path work = root / name;
    const fs::path staging = root / (name + "-staging");
    fs::create_directories(work);
    fs::create_directories(staging);
    write_file(staging / "play.sh", kProgram);
    const auto packed = testing::run_binary(
        {"/usr/bin/7z", {"a", (work / (base + ".7z")).string(), "play.sh"}, staging});
    EXPECT_EQ(packed.exit_code, 0) << packed.output << packed.errors;
    fs::remove_all(staging);
    return work;
  }

  testing::RunOptions options(const fs::path& work, const std::string& base,
                              const std::vector<std::string>& program_args) {
    testing::RunOptions o;
    o.binary = QUELM_NET_BINARY;
    o.args = {"C:", work.string(), base, "7ZP", "PLAY"};
    o.args.insert(o.args.end(), program_args.begin(), program_args.end());
    o.cwd = root.path();
    o.env["QUELM_HOME"] = home.string();
    o.unset_env = {"COMSPEC"};
    return o;
  }

  Background start(const fs::path& work, const std::string& base,
                   const std::vector<std::string>& program_args, int gate_read_end = -1,
                   int gate_write_end = -1, int input_fd = -1) {
    Background run =
        launch(options(work, base, program_args), ctl / ("output." + std::to_string(next_output++)),
               gate_read_end, gate_write_end, input_fd);
    unfinished.insert(run.pid);
    return run;
  }

  void finish(Background& run, std::chrono::steady_clock::time_point deadline) {
    wait_for_run(run, deadline);
    unfinished.erase(run.pid);
  }

  /// Twelve runs of one archive started at once, with a user limit of twelve, run i through
  /// views[i % views.size()]: a directory that shows this test's home and work directories
  /// (the test's root, or a mount of it), and under the clock offset clocks[i % clocks.size()]
  /// (faketime's, "" for the machine's own).  Every check of the protocol: never more than two
  /// runs inside the program, every admitted run's writes in the final archive, exactly one
  /// repack and after every end, nothing left; while the runs go on, the status view never
  /// calls one stale.
  void stress_round(const std::vector<fs::path>& views,
                    const std::vector<std::string>& clocks = {""}) {
    constexpr int kRuns = 12;
    write_settings(kRuns);
    make_work_dir("work", "GAME");
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sleep_ms(200, 1000);

    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<Background> runs;
    for (int id = 1; id <= kRuns; ++id) {
      const fs::path& view = views[static_cast<size_t>(id) % views.size()];
      const std::string seconds = std::to_string(sleep_ms(random) / 1000.0);
      auto o = options(view / "work", "GAME", {std::to_string(id), ctl.string(), "sleep", seconds});
      o.env["QUELM_HOME"] = (view / "home").string();
      if (const std::string& clock = clocks[static_cast<size_t>(id) % clocks.size()];
          !clock.empty()) {
        o.args.insert(o.args.begin(), {"-f", clock, o.binary});
        o.binary = "/usr/bin/faketime";
      }
      Background run =
          launch(o, ctl / ("output." + std::to_string(next_output++)), gate[0], gate[1]);
      unfinished.insert(run.pid);
      runs.push_back(run);
    }
    close(gate[0]);
    close(gate[1]);
    const auto deadline = seconds_from_now(240);
    std::atomic<bool> ended{false};
    std::string called_stale;
    std::thread watcher([&] {
      testing::RunOptions status;
      status.binary = QUELM_NET_BINARY;
      status.args = {"--status"};
      status.env["QUELM_HOME"] = (views.front() / "home").string();
      status.timeout_seconds = 60;
      while (!ended && called_stale.empty() && std::chrono::steady_clock::now() < deadline) {
        const auto shown = testing::run_binary(status);
        if (contains(shown.output, texts::status_stale)) called_stale = shown.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    for (auto& r : runs) finish(r, deadline);
    ended = true;
    watcher.join();
    EXPECT_EQ(called_stale, "");

    const auto log = lines_of(read_file(ctl / "log"));
    const auto packed = archive_contents(root / "work" / "GAME.7z");
    int packing_runs = 0;
    for (int id = 1; id <= kRuns; ++id) {
      const Background& r = runs[static_cast<size_t>(id - 1)];
      SCOPED_TRACE("run " + std::to_string(id));
      EXPECT_FALSE(r.hung);
      EXPECT_EQ(r.exit_code, 0);
      const std::string written = "written." + std::to_string(id);
      // Refused: no slot left, or the first run was unpacking just then.
      if (shows(r.output, 8) || shows(r.output, 19)) {
        EXPECT_FALSE(fs::exists(ctl / ("started." + std::to_string(id))));
        EXPECT_EQ(packed.count(written), 0u);
      } else {
        // A run that was not refused must have run its program, also when the archive it
        // found was unpacked and deleted by the other run just before it took the unpack
        // lock.
        EXPECT_TRUE(fs::exists(ctl / ("started." + std::to_string(id)))) << r.output;
        EXPECT_EQ(packed.count(written), 1u) << ::testing::PrintToString(packed);
      }
      if (shows_repack_notice(r.output)) ++packing_runs;
    }
    EXPECT_EQ(packing_runs, 1);

    // The count after each start never passes two; the one packing comes after every end.
    int most_inside = 0;
    size_t last_end = 0, packing_at = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      std::istringstream words(log[i]);
      std::string what, id;
      int count = -1;
      words >> what >> id >> count;
      if (what == "start") most_inside = std::max(most_inside, count);
      if (what == "end") last_end = i;
      if (what == "archiver" && id == "a") {
        packing_at = i;
        EXPECT_EQ(count, 0) << log[i];
      }
    }
    EXPECT_GE(most_inside, 1);
    EXPECT_LE(most_inside, 2);
    EXPECT_EQ(packings().size(), 1u);
    EXPECT_GT(packing_at, last_end);
    EXPECT_TRUE(markers().empty());
    // Nothing unpacked is left beside the archive.
    auto left = entries(root / "work");
    left.erase(std::string(texts::kept_dir_name.text));
    EXPECT_EQ(left, std::set<std::string>{"GAME.7z"});
  }

  /// Kills the run and the program it started, as a machine reset would.
  void kill_with_its_program(const Background& run, int id) {
    kill(-run.pid, SIGKILL);
    const std::string program = read_file(ctl / ("pid." + std::to_string(id)));
    kill(-std::stoi(program), SIGKILL);
  }

  /// A run in the foreground.
  testing::RunResult run(const fs::path& work, const std::string& base,
                         const std::vector<std::string>& program_args,
                         const std::string& binary = QUELM_NET_BINARY) {
    auto o = options(work, base, program_args);
    o.binary = binary;
    o.timeout_seconds = 60;
    return testing::run_binary(o);
  }

  /// The names in an archive.
  std::set<std::string> archive_contents(const fs::path& archive) {
    const fs::path out = root / "unpacked-check";
    fs::remove_all(out);
    const auto unpacked = testing::run_binary(
        {"/usr/bin/7z", {"x", "-y", "-o" + out.string(), archive.string()}, root.path()});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.output << unpacked.errors;
    auto names = fs::exists(out) ? entries(out) : std::set<std::string>{};
    fs::remove_all(out);
    return names;
  }

  /// One file's content in an archive; empty when it is not there.
  std::string packed_file(const fs::path& archive, const std::string& name) {
    const auto unpacked =
        testing::run_binary({"/usr/bin/7z", {"e", "-so", archive.string(), name}, root.path()});
    return unpacked.exit_code == 0 ? unpacked.output : std::string();
  }

  std::vector<std::string> archiver_calls() {
    std::vector<std::string> calls;
    for (const auto& line : lines_of(read_file(ctl / "log"))) {
      if (line.rfind("archiver ", 0) == 0) calls.push_back(line);
    }
    return calls;
  }
  /// The archiver calls that packed (7z a).
  std::vector<std::string> packings() {
    std::vector<std::string> found;
    for (const auto& call : archiver_calls()) {
      if (call.rfind("archiver a ", 0) == 0) found.push_back(call);
    }
    return found;
  }

  /// What run `id`'s program saw in the home directory, the settings file left out.
  std::set<std::string> listed_markers(int id) {
    const auto lines = lines_of(read_file(ctl / ("markers." + std::to_string(id))));
    std::set<std::string> names(lines.begin(), lines.end());
    names.erase("quelm.rc");
    return names;
  }

  /// The home directory without the settings file: the markers and locks.
  std::set<std::string> markers() {
    auto names = entries(home);
    names.erase("quelm.rc");
    return names;
  }
};

TEST_F(E2eNetwork, AThirdRunOfAnArchiveIsRefusedWithNothingUnpacked) {
  write_settings(3);
  const fs::path work = make_work_dir("work", "GAME");
  Background first = start(work, "GAME", {"1", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));
  Background second = start(work, "GAME", {"2", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.2"));
  EXPECT_EQ(listed_markers(2),
            (std::set<std::string>{"GAME.000", "GAME.001", "PLAY.u00", "PLAY.u01"}));

  const auto work_before = entries(work);
  const auto markers_before = markers();
  const auto calls_before = archiver_calls();
  const auto third = run(work, "GAME", {"3", ctl.string(), "wait"});
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_TRUE(shows(third.output, 8)) << third.output;
  EXPECT_FALSE(fs::exists(ctl / "started.3"));
  EXPECT_EQ(entries(work), work_before);
  EXPECT_EQ(markers(), markers_before);
  EXPECT_EQ(archiver_calls(), calls_before);

  // The first to end leaves the rebuilding to the one still working.
  write_file(ctl / "go.1", "");
  finish(first, seconds_from_now(60));
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.001", "PLAY.u01"}));
  EXPECT_TRUE(packings().empty());
  write_file(ctl / "go.2", "");
  finish(second, seconds_from_now(60));
  for (const auto* r : {&first, &second}) {
    EXPECT_FALSE(r->hung);
    EXPECT_EQ(r->exit_code, 0) << r->output;
  }
  EXPECT_FALSE(shows_repack_notice(first.output));
  EXPECT_TRUE(shows_repack_notice(second.output));
  EXPECT_EQ(packings().size(), 1u);
  EXPECT_TRUE(markers().empty());
  const auto packed = archive_contents(work / "GAME.7z");
  EXPECT_TRUE(packed.count("written.1") && packed.count("written.2") && packed.count("play.sh"))
      << ::testing::PrintToString(packed);
}

TEST_F(E2eNetwork, AUserLimitOfOneStopsASecondRunOfTheProgramOnAnotherArchive) {
  write_settings(1);
  const fs::path game = make_work_dir("work1", "GAME");
  const fs::path other = make_work_dir("work2", "OTHER");
  Background first = start(game, "GAME", {"1", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));

  const auto other_before = entries(other);
  const auto second = run(other, "OTHER", {"2", ctl.string(), "wait"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(shows(second.output, 12)) << second.output;
  EXPECT_FALSE(fs::exists(ctl / "started.2"));
  EXPECT_EQ(entries(other), other_before);
  // The refused run's in-use marker of OTHER is gone again; the first run's markers stay.
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));

  write_file(ctl / "go.1", "");
  finish(first, seconds_from_now(60));
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(markers().empty());
  EXPECT_TRUE(fs::exists(game / "GAME.7z"));
}

TEST_F(E2eNetwork, AnUnpackLockStopsARunBeforeAnythingOnDiskChanges) {
  const fs::path work = make_work_dir("work", "GAME");
  write_file(home / "GAME.unp", "");
  const auto work_before = entries(work);
  const auto archive_before = read_file(work / "GAME.7z");

  const auto stopped = run(work, "GAME", {"1", ctl.string(), "wait"});
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_TRUE(shows(stopped.output, 19)) << stopped.output;
  EXPECT_FALSE(fs::exists(ctl / "started.1"));
  EXPECT_TRUE(archiver_calls().empty());
  EXPECT_EQ(entries(work), work_before);
  EXPECT_EQ(read_file(work / "GAME.7z"), archive_before);
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.unp"}));
}

TEST_F(E2eNetwork, ALeftoverRepackLockEndsARunWithoutRebuildingAndStopsLaterRuns) {
  const fs::path work = make_work_dir("work", "GAME");
  // The program leaves a repack lock behind, as a rebuild that was cut off would.
  const auto ended = run(work, "GAME", {"1", ctl.string(), "lock"});
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_TRUE(fs::exists(ctl / "started.1"));
  EXPECT_FALSE(shows_any_message(ended.output)) << ended.output;
  EXPECT_TRUE(packings().empty());
  EXPECT_FALSE(fs::exists(work / "GAME.7z"));
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.rep"}));

  const auto later = run(work, "GAME", {"2", ctl.string(), "wait"});
  EXPECT_EQ(later.exit_code, 0);
  EXPECT_TRUE(shows(later.output, 20)) << later.output;
  EXPECT_FALSE(fs::exists(ctl / "started.2"));
  EXPECT_TRUE(packings().empty());
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.rep"}));
}

TEST_F(E2eNetwork, TwelveRunsAtOnceShareTheArchiveTwoAtATime) {
  stress_round({root.path()});
}

TEST_F(E2eNetwork, AKilledRunLeavesItsMarkersAndTheNextRunTakesTheNextSlots) {
  write_settings(2);
  const fs::path work = make_work_dir("work", "GAME");
  Background killed = start(work, "GAME", {"1", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));
  kill_with_its_program(killed, 1);
  finish(killed, seconds_from_now(60));
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));

  const auto next = run(work, "GAME", {"2", ctl.string(), "sleep", "0"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(listed_markers(2),
            (std::set<std::string>{"GAME.000", "GAME.001", "PLAY.u00", "PLAY.u01"}));
  // The stale in-use marker counts as a run still working: nothing is rebuilt.
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));
  EXPECT_TRUE(packings().empty());
  EXPECT_FALSE(fs::exists(work / "GAME.7z"));

  // Once an administrator has deleted them, the next run rebuilds the archive.
  fs::remove(home / "GAME.000");
  fs::remove(home / "PLAY.u00");
  const auto cleared = run(work, "GAME", {"3", ctl.string(), "sleep", "0"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.output;
  EXPECT_EQ(packings().size(), 1u);
  EXPECT_TRUE(markers().empty());
  const auto packed = archive_contents(work / "GAME.7z");
  EXPECT_TRUE(packed.count("written.2") && packed.count("written.3") && packed.count("play.sh"))
      << ::testing::PrintToString(packed);
}

struct EndingSignal {
  const char* name;
  int number;
};
constexpr EndingSignal kEndingSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

TEST_F(E2eNetwork, ASignalOnAMessageScreenEndsTheRunAndRemovesItsMarkers) {
  const fs::path no_archivers = root / "no-archivers";
  fs::create_directories(no_archivers);
  write_settings(2, no_archivers);
  const fs::path work = make_work_dir("work", "GAME");
  const std::string archive_before = read_file(work / "GAME.7z");
  for (const auto& sig : kEndingSignals) {
    SCOPED_TRACE(sig.name);
    // Standard input stays open and silent: the message screen waits for its key.
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    Background shown = start(work, "GAME", {"1", ctl.string(), "wait"}, -1, -1, keys[0]);
    close(keys[0]);
    const auto deadline = seconds_from_now(60);
    while (!shows_any_message(read_file(shown.output_file)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));
    kill(shown.pid, sig.number);
    finish(shown, seconds_from_now(60));
    close(keys[1]);
    EXPECT_FALSE(shown.hung);
    EXPECT_TRUE(shows_any_message(shown.output)) << shown.output;
    EXPECT_EQ(shown.end_signal, sig.number) << "exit code " << shown.exit_code;
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(read_file(work / "GAME.7z"), archive_before);
  }
}

TEST_F(E2eNetwork, ASignalWhileTheProgramRunsEndsItAndTheRunStillPacks) {
  write_file(home / "GAME.out", "echo after > " + (ctl / "after-commands-ran").string() + "\n");
  int id = 0;
  for (const auto& sig : kEndingSignals) {
    SCOPED_TRACE(sig.name);
    const std::string run_id = std::to_string(++id);
    const fs::path work = make_work_dir("work" + run_id, "GAME");
    const size_t packed_before = packings().size();
    // The program leaves a program of its own running in the background.
    Background running = start(work, "GAME", {run_id, ctl.string(), "linger"});
    ASSERT_TRUE(wait_for_file(ctl / ("background." + run_id)));
    kill(running.pid, sig.number);
    finish(running, seconds_from_now(60));
    EXPECT_FALSE(running.hung);
    EXPECT_EQ(running.end_signal, sig.number) << "exit code " << running.exit_code;
    EXPECT_TRUE(process_gone(read_file(ctl / ("pid." + run_id))));
    EXPECT_TRUE(process_gone(read_file(ctl / ("background." + run_id))))
        << "nothing the run started outlives it";
    EXPECT_FALSE(fs::exists(ctl / "after-commands-ran"));
    EXPECT_EQ(packings().size(), packed_before + 1);
    EXPECT_TRUE(markers().count("GAME.out"));
    EXPECT_EQ(markers().size(), 1u) << ::testing::PrintToString(markers());
    const auto packed = archive_contents(work / "GAME.7z");
    EXPECT_TRUE(packed.count("play.sh")) << ::testing::PrintToString(packed);
    EXPECT_FALSE(packed.count("written." + run_id));
  }
}

TEST_F(E2eNetwork, SignalsDuringTheRepackDoNotCutItShort) {
  const fs::path work = make_work_dir("work", "GAME");
  write_file(ctl / "hold-packing", "");
  Background packing = start(work, "GAME", {"1", ctl.string(), "sleep", "0"});
  ASSERT_TRUE(wait_for_file(ctl / "packing"));
  kill(packing.pid, SIGTERM);
  kill(packing.pid, SIGTERM);
  write_file(ctl / "pack-go", "");
  finish(packing, seconds_from_now(60));
  EXPECT_FALSE(packing.hung);
  EXPECT_EQ(packing.end_signal, SIGTERM);
  EXPECT_EQ(packings().size(), 1u);
  EXPECT_TRUE(markers().empty());
  const auto packed = archive_contents(work / "GAME.7z");
  EXPECT_TRUE(packed.count("written.1") && packed.count("play.sh"))
      << ::testing::PrintToString(packed);
}

TEST_F(E2eNetwork, ASecondSingleUserRunOnOneWorkDirectoryIsRefusedAndChangesNothing) {
  const fs::path work = make_work_dir("work", "GAME");
  fs::create_directory_symlink(work, root / "same-work");
  auto single = [&](const fs::path& dir, const std::string& id, const char* how) {
    auto o = options(dir, "GAME", {id, ctl.string(), how});
    o.binary = QUELM_SU_BINARY;
    return o;
  };
  Background first = launch(single(work, "1", "wait"), ctl / "output.first");
  unfinished.insert(first.pid);
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));

  for (const fs::path& dir : {work, root / "same-work"}) {
    SCOPED_TRACE(dir.string());
    const auto work_before = entries(work);
    auto o = single(dir, "2", "sleep");
    o.args.push_back("0");
    o.timeout_seconds = 60;
    const auto second = testing::run_binary(o);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(contains(second.output, texts::work_dir_in_use_2)) << second.output;
    EXPECT_FALSE(fs::exists(ctl / "started.2"));
    EXPECT_EQ(entries(work), work_before);
    EXPECT_TRUE(markers().empty());
  }

  // The lock dies with its run: nothing is left to clear.
  kill_with_its_program(first, 1);
  finish(first, seconds_from_now(60));
  ASSERT_TRUE(testing::wait_until_unlocked(work));
  const auto after = run(work, "GAME", {"3", ctl.string(), "sleep", "0"}, QUELM_SU_BINARY);
  EXPECT_EQ(after.exit_code, 0) << after.output;
  EXPECT_TRUE(fs::exists(ctl / "started.3"));
  EXPECT_TRUE(markers().empty());
}

/// The status view's lines, split into their blank-separated fields.
std::vector<std::vector<std::string>> status_fields(const std::string& output) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines_of(output)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    rows.push_back(fields);
  }
  return rows;
}

// A program's child that left its group with setsid is ended before the packing: one that
// ends when asked writes its last line first, and that line is packed; one deaf to SIGTERM is
// killed.  Either way nothing of it runs once the run has ended.
TEST_F(E2eNetwork, ADetachedChildIsEndedBeforeThePackingAndItsWritesArePacked) {
  struct Case {
    const char* how;
    const char* packed;
  } cases[] = {{"detach", "early\nlate\n"}, {"detach-deaf", "early\n"}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove_all(root / "work");
    const fs::path work = make_work_dir("work", "GAME");
    const std::string run_id = std::to_string(++id);
    const auto result = run(work, "GAME", {run_id, ctl.string(), c.how});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const fs::path child = ctl / ("child." + run_id);
    ASSERT_TRUE(fs::exists(child));
    EXPECT_TRUE(process_gone(read_file(child), 0)) << "the detached child outlived its run";
    EXPECT_EQ(packed_file(work / "GAME.7z", "late.txt"), c.packed);
    EXPECT_FALSE(fs::exists(work / "late.txt")) << "a write after the packing";
  }
}

// A run killed with SIGKILL while its program runs: the program (in a group of its own) is
// ended too, within a bounded time; quelm-su's lock on the work directory stays held until
// it is gone, so no later run gets in while it still writes there.  The run is killed while
// it waits for its program, or while it is held right after the fork that started it, before
// it has gone on to anything else.
TEST_F(E2eNetwork, AKilledRunTakesItsProgramWithIt) {
  struct Case {
    const char* binary;
    bool locks_work_dir;
    bool held_after_fork;
  } cases[] = {
      {QUELM_NET_BINARY, false, false},
      {QUELM_NET_BINARY, false, true},
      {QUELM_SU_BINARY, true, false},
      {QUELM_SU_BINARY, true, true},
  };
  const fs::path pause = root / "pause";
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.binary) + (c.held_after_fork ? ", held after the fork" : ""));
    fs::remove_all(root / "work");
    fs::remove_all(pause);
    fs::create_directories(pause);
    for (const auto& e : fs::directory_iterator(home)) {
      if (e.path().filename() != texts::settings_file_name.text) fs::remove(e.path());
    }
    const fs::path work = make_work_dir("work", "GAME");
    const std::string run_id = std::to_string(++id);
    auto o = options(work, "GAME", {run_id, ctl.string(), "wait"});
    o.binary = c.binary;
    if (c.held_after_fork) {
      // The before-commands' one line arms the hold: the next fork is the program's.
      write_file(home / "GAME.in", "touch " + (pause / "armed").string() + "\n");
      o.env["LD_PRELOAD"] = QUELM_PAUSE_AT_FILE;
      o.env["QUELM_TEST_PAUSE_DIR"] = pause.string();
      o.env["QUELM_TEST_PAUSE_FORK"] = "armed";
    }
    Background killed = launch(o, ctl / ("output.killed." + run_id));
    unfinished.insert(killed.pid);
    ASSERT_TRUE(wait_for_file(ctl / ("started." + run_id)));
    if (c.held_after_fork) ASSERT_TRUE(wait_for_file(pause / "held"));
    kill(-killed.pid, SIGKILL);  // the run's own group: its program is in another
    finish(killed, seconds_from_now(60));
    const std::string program = read_file(ctl / ("pid." + run_id));
    if (c.locks_work_dir) {
      ASSERT_TRUE(testing::wait_until_unlocked(work, 20));
      EXPECT_TRUE(process_gone(program, 0)) << "the lock was free while the program still ran";
    }
    const auto gone = process_gone(program, 20);
    EXPECT_TRUE(gone) << "the program outlived its run";
    if (!gone) kill(-std::stoi(program), SIGKILL);
  }
}

// quelm-su killed with SIGKILL while its archiver is half-way through the packing; the archiver,
// in a group of its own, gets nothing from the kill.  It ends with the run within a bounded
// time, also when the run's guardian is killed first (the kernel ends it then), and the next
// run clears the half-written archive, packs and leaves the tree whole.
TEST_F(E2eNetwork, AnArchiverEndsWithTheRunKilledUnderIt) {
  const struct Case {
    const char* what;
    bool guardian_killed;
  } cases[] = {{"the run alone", false}, {"the guardian, then the run", true}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "work");
    fs::remove(ctl / "packing");
    const fs::path work = make_work_dir("work", "GAME");
    write_file(ctl / "hold-packing", "");
    const std::string killed_id = std::to_string(++id);
    auto o = options(work, "GAME", {killed_id, ctl.string(), "sleep", "0"});
    o.binary = QUELM_SU_BINARY;
    Background killed = launch(o, ctl / ("output.killed." + killed_id));
    unfinished.insert(killed.pid);
    ASSERT_TRUE(wait_for_file(ctl / "packing"));
    const std::string archiver = read_file(ctl / "packing");
    if (c.guardian_killed) {
      // The run's children: the guardian and the archiver.
      const std::string pid = std::to_string(killed.pid);
      std::istringstream children(read_file("/proc/" + pid + "/task/" + pid + "/children"));
      int killed_guardians = 0;
      for (pid_t child = 0; children >> child;) {
        if (child != std::stoi(archiver)) killed_guardians += kill(child, SIGKILL) == 0;
      }
      ASSERT_EQ(killed_guardians, 1);
    }
    kill(killed.pid, SIGKILL);
    finish(killed, seconds_from_now(60));
    EXPECT_EQ(killed.end_signal, SIGKILL);
    const auto gone = process_gone(archiver, 20);
    EXPECT_TRUE(gone) << "the archiver outlived its run";
    if (!gone) kill(-std::stoi(archiver), SIGKILL);
    ASSERT_TRUE(testing::wait_until_unlocked(work, 20));
    EXPECT_FALSE(fs::exists(work / "GAME.7z"));

    fs::remove(ctl / "hold-packing");
    const std::string next_id = std::to_string(++id);
    const auto next = run(work, "GAME", {next_id, ctl.string(), "sleep", "0"}, QUELM_SU_BINARY);
    EXPECT_EQ(next.exit_code, 0) << next.output;
    EXPECT_EQ(entries(work),
              (std::set<std::string>{"GAME.7z", std::string(texts::kept_dir_name.text)}));
    EXPECT_EQ(archive_contents(work / "GAME.7z"),
              (std::set<std::string>{"play.sh", "written." + killed_id, "written." + next_id}));
  }
}

// A live run whose clock is an hour behind is not taken for a stale one: its markers name the
// boot and its start as the kernel counts them, which no clock setting moves.
TEST_F(E2eNetwork, ALiveRunUnderASlowClockIsNotCalledStale) {
  if (access("/usr/bin/faketime", X_OK) != 0) {
    GTEST_SKIP() << "faketime test skipped: /usr/bin/faketime is missing (scripts/deps.sh "
                    "installs faketime)";
  }
  const fs::path work = make_work_dir("work", "GAME");
  auto o = options(work, "GAME", {"1", ctl.string(), "wait"});
  o.args.insert(o.args.begin(), {"-f", "-1h", QUELM_NET_BINARY});
  o.binary = "/usr/bin/faketime";
  Background slow = launch(o, ctl / "output.slow");
  unfinished.insert(slow.pid);
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));

  auto admin = [&](const char* what) {
    testing::RunOptions a;
    a.binary = QUELM_NET_BINARY;
    a.args = {what};
    a.env["QUELM_HOME"] = home.string();
    a.timeout_seconds = 60;
    return testing::run_binary(a);
  };
  const auto status = admin("--status");
  const auto rows = status_fields(status.output);
  ASSERT_EQ(rows.size(), 2u) << status.output;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 10u) << status.output;
    EXPECT_EQ(row[8], "running") << status.output;
  }
  EXPECT_EQ(admin("--clear-stale").output, "");
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u00"}));

  write_file(ctl / "go.1", "");
  finish(slow, seconds_from_now(60));
  EXPECT_EQ(slow.exit_code, 0) << slow.output;
  EXPECT_TRUE(archive_contents(work / "GAME.7z").count("written.1"));
}

TEST_F(E2eNetwork, TheStatusViewNamesEachFilesOwnerAndClearStaleRemovesOnlyTheDeadOnes) {
  const fs::path work = make_work_dir("work", "GAME");
  Background killed = start(work, "GAME", {"1", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));
  kill_with_its_program(killed, 1);
  finish(killed, seconds_from_now(60));
  Background alive = start(work, "GAME", {"2", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.2"));
  write_file(home / "OTHER.rep", "");  // made by hand: nobody can tell whose it is

  auto admin = [&](const char* what) {
    testing::RunOptions o;
    o.binary = QUELM_NET_BINARY;
    o.args = {what};
    o.env["QUELM_HOME"] = home.string();
    o.timeout_seconds = 60;
    return testing::run_binary(o);
  };
  const auto status = admin("--status");
  EXPECT_EQ(status.exit_code, 0);
  const std::string killed_pid = std::to_string(killed.pid);
  const std::string alive_pid = std::to_string(alive.pid);
  struct Row {
    std::string kind, name, slot, pid, state, file;
  };
  const std::vector<Row> expected{
      {"in-use", "GAME", "0", killed_pid, "stale", "GAME.000"},
      {"in-use", "GAME", "1", alive_pid, "running", "GAME.001"},
      {"repack", "OTHER", "-", "-", "unknown", "OTHER.rep"},
      {"user", "PLAY", "0", killed_pid, "stale", "PLAY.u00"},
      {"user", "PLAY", "1", alive_pid, "running", "PLAY.u01"},
  };
  const auto rows = status_fields(status.output);
  ASSERT_EQ(rows.size(), expected.size()) << status.output;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(status.output);
    ASSERT_EQ(rows[i].size(), 10u);
    const Row& e = expected[i];
    EXPECT_EQ(rows[i][0], e.kind);
    EXPECT_EQ(rows[i][1], e.name);
    EXPECT_EQ(rows[i][2], e.slot);
    EXPECT_EQ(rows[i][5], e.pid);
    EXPECT_EQ(rows[i][8], e.state);
    EXPECT_EQ(rows[i][9], (home / e.file).string());
  }

  const auto cleared = admin("--clear-stale");
  EXPECT_EQ(cleared.exit_code, 0);
  const auto removed = status_fields(cleared.output);
  ASSERT_EQ(removed.size(), 2u) << cleared.output;
  EXPECT_EQ(removed[0].back(), (home / "GAME.000").string());
  EXPECT_EQ(removed[1].back(), (home / "PLAY.u00").string());
  EXPECT_EQ(markers(), (std::set<std::string>{"GAME.001", "OTHER.rep", "PLAY.u01"}));

  write_file(ctl / "go.2", "");
  finish(alive, seconds_from_now(60));
  EXPECT_EQ(alive.exit_code, 0) << alive.output;
  EXPECT_EQ(markers(), (std::set<std::string>{"OTHER.rep"}));
}

// The run that gives its in-use slot up in the dispatcher is held while another run takes
// the same slot: right after the delete (it then sees the other run and ends without packing),
// or right before it takes the repack lock (it then takes it, sees the other run and backs
// off).  Either way it leaves the other run's marker, and the other run packs at its end.
TEST_F(E2eNetwork, ARunThatGaveItsSlotUpLeavesTheMarkerOfTheRunThatTookIt) {
  struct Case {
    const char* held_at;
    const char* variable;
    const char* file;
  } cases[] = {
      {"after the delete of its in-use marker", "QUELM_TEST_PAUSE_UNLINK", "GAME.000"},
      {"before it takes the repack lock", "QUELM_TEST_PAUSE_CREATE", "GAME.rep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_at);
    for (const char* name : {"held", "go", "log"}) fs::remove(ctl / name);
    write_file(ctl / "log", "");
    const fs::path work = make_work_dir("work", "GAME");
    auto held = options(work, "GAME", {"1", ctl.string(), "sleep", "0"});
    held.env["LD_PRELOAD"] = QUELM_PAUSE_AT_FILE;
    held.env[c.variable] = c.file;
    held.env["QUELM_TEST_PAUSE_DIR"] = ctl.string();
    Background first = launch(held, ctl / "output.first");
    unfinished.insert(first.pid);
    ASSERT_TRUE(wait_for_file(ctl / "held")) << read_file(ctl / "output.first");

    Background second = start(work, "GAME", {"2", ctl.string(), "wait"});
    ASSERT_TRUE(wait_for_file(ctl / "started.2"));
    EXPECT_TRUE(listed_markers(2).count("GAME.000"));
    write_file(ctl / "go", "");
    finish(first, seconds_from_now(60));
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(packings().empty());
    EXPECT_EQ(markers(), (std::set<std::string>{"GAME.000", "PLAY.u01"}));

    write_file(ctl / "go.2", "");
    finish(second, seconds_from_now(60));
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(packings().size(), 1u);
    EXPECT_TRUE(markers().empty());
    const auto packed = archive_contents(work / "GAME.7z");
    EXPECT_TRUE(packed.count("written.1") && packed.count("written.2"))
        << ::testing::PrintToString(packed);
    fs::remove_all(work);
    for (const char* name : {"started.2", "go.2"}) fs::remove(ctl / name);
  }
}

TEST_F(E2eNetwork, TheSingleUserEditionNeitherHeedsNorLeavesMarkersAndLocks) {
  const fs::path work = make_work_dir("work", "GAME");
  const std::set<std::string> left_over{"GAME.000", "GAME.001", "GAME.unp",
                                        "GAME.rep", "PLAY.u00", "PLAY.u01"};
  for (const auto& name : left_over) write_file(home / name, "");

  const auto single = run(work, "GAME", {"1", ctl.string(), "sleep", "0"}, QUELM_SU_BINARY);
  EXPECT_EQ(single.exit_code, 0) << single.output;
  EXPECT_FALSE(shows_any_message(single.output)) << single.output;
  EXPECT_EQ(listed_markers(1), left_over);
  EXPECT_EQ(markers(), left_over);
  EXPECT_EQ(packings().size(), 1u);
  EXPECT_EQ(archive_contents(work / "GAME.7z").count("written.1"), 1u);
}

// --- Two machines on a real network file system ------------------------------------------

/// What the mounts need so that a marker that one machine creates or deletes is seen by the
/// other at once: without them each mount answers existence tests and directory listings from
/// its own cache for up to 20 seconds.  (sshfs 3 with FUSE 3 takes no hard_remove: a file
/// deleted while still open becomes a hidden file of the mount for a while, which `entries`
/// leaves out.)
constexpr const char* kSshfsOptions =
    "dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0";

/// The program's full path along PATH; empty when it is not there.
std::string along_path(const std::string& program) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

/// A port on 127.0.0.1 that nothing listens on just now.
int free_local_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

/// Two machines sharing the home and work directories, stood in for by two sshfs mounts of
/// the test's root, each with a cache of its own, through an sshd of the test's own on
/// 127.0.0.1 with a key made for the test.
struct E2eNetworkSshfs : E2eNetwork {
  testing::TempDir outside;  ///< keys, the sshd's files, the mount points
  pid_t sshd = -1;
  std::vector<fs::path> mounts;

  void SetUp() override {
    E2eNetwork::SetUp();
    for (const char* program : {"sshfs", "ssh", "ssh-keygen", "fusermount3"}) {
      if (along_path(program).empty()) {
        GTEST_SKIP() << "sshfs test skipped: " << program
                     << " is missing (scripts/deps.sh installs sshfs and openssh-server)";
      }
    }
    if (access("/usr/sbin/sshd", X_OK) != 0) {
      GTEST_SKIP() << "sshfs test skipped: /usr/sbin/sshd is missing (scripts/deps.sh installs "
                      "openssh-server)";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "sshfs test skipped: /dev/fuse cannot be opened (no FUSE here)";
    }
    // sshd refuses to start without its privilege separation directory.
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    if (!fs::is_directory("/run/sshd")) {
      GTEST_SKIP() << "sshfs test skipped: /run/sshd is missing and cannot be made";
    }

    const fs::path dir = outside.path();
    for (const char* key : {"client_key", "host_key"}) {
      const auto made =
          testing::run_binary({along_path("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()},
                               dir});
      ASSERT_EQ(made.exit_code, 0) << made.errors;
    }
    fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
    const int port = free_local_port();
    ASSERT_GT(port, 0);
    write_file(dir / "sshd_config",
               "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                   (dir / "host_key").string() + "\nAuthorizedKeysFile " +
                   (dir / "authorized_keys").string() + "\nPidFile " + (dir / "sshd.pid").string() +
                   "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                   "Subsystem sftp internal-sftp\n");
    testing::RunOptions daemon;
    daemon.binary = "/usr/sbin/sshd";
    daemon.args = {"-D", "-e", "-f", (dir / "sshd_config").string()};
    sshd = launch(daemon, dir / "sshd.log").pid;
    const auto deadline = seconds_from_now(20);
    while (!accepts_connections(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(accepts_connections(port)) << read_file(dir / "sshd.log");

    const char* user = getenv("USER");
    const std::string login = std::string(user && *user ? user : "root") + "@127.0.0.1:";
    for (const char* name : {"machine1", "machine2"}) {
      const fs::path mount = dir / name;
      fs::create_directories(mount);
      testing::RunOptions o;
      o.binary = along_path("sshfs");
      o.args = {login + root.path().string(),
                mount.string(),
                "-F",
                "/dev/null",
                "-p",
                std::to_string(port),
                "-o",
                "IdentityFile=" + (dir / "client_key").string() +
                    ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                "-o",
                kSshfsOptions};
      o.timeout_seconds = 60;
      const auto mounted = testing::run_binary(o);
      if (mounted.exit_code != 0) {
        GTEST_SKIP() << "sshfs test skipped: the mount failed (" << mounted.errors << ")";
      }
      mounts.push_back(mount);
    }
  }

  void TearDown() override {
    for (const fs::path& mount : mounts) {
      testing::RunOptions o;
      o.binary = along_path("fusermount3");
      o.args = {"-u", "-z", mount.string()};
      o.timeout_seconds = 60;
      testing::run_binary(o);
    }
    if (sshd > 0) {
      kill(sshd, SIGTERM);
      int status = 0;
      waitpid(sshd, &status, 0);
    }
    E2eNetwork::TearDown();
  }
};

TEST_F(E2eNetworkSshfs, TwelveRunsFromTwoMachinesShareTheArchiveTwoAtATime) {
  ASSERT_EQ(mounts.size(), 2u);
  stress_round(mounts);
}

// The machines' clocks differ from each other and from the file server's: one an hour behind,
// one two hours ahead, one right.
TEST_F(E2eNetworkSshfs, TwelveRunsUnderClocksThatDifferShareTheArchiveTwoAtATime) {
  ASSERT_EQ(mounts.size(), 2u);
  if (access("/usr/bin/faketime", X_OK) != 0) {
    GTEST_SKIP() << "skewed-clock test skipped: /usr/bin/faketime is missing (scripts/deps.sh "
                    "installs faketime)";
  }
  stress_round(mounts, {"-1h", "+2h", ""});
}

// --- A network that fails -----------------------------------------------------------------

/// The file server and two client machines, each in a network namespace of the test's own,
/// joined by a pair of virtual links each: sshd serves the test's root in the server's, each
/// client mounts it through sshfs from its own, and each client's runs get a host name of their
/// own.  A client's link can be cut and restored while its runs go on.
struct E2eNetworkCut : E2eNetwork {
  testing::TempDir outside;  ///< keys, the sshd's files, the mount points
  std::string tag = std::to_string(getpid());
  std::string server = "qsrv" + tag;
  std::vector<std::string> clients{"qcla" + tag, "qclb" + tag};
  std::vector<std::string> hosts{"machine-a", "machine-b"};
  std::vector<std::string> links{"qva" + tag, "qvb" + tag};  ///< the clients' ends
  std::vector<fs::path> mounts;
  std::vector<std::string> made;  ///< the namespaces made, to delete at the end
  pid_t sshd = -1;

  /// Runs a shell command line; its result.
  static testing::RunResult sh(const std::string& line, int seconds = 30) {
    testing::RunOptions o;
    o.binary = "/bin/sh";
    o.args = {"-c", line};
    o.timeout_seconds = seconds;
    return testing::run_binary(o);
  }

  static std::string in_net(const std::string& ns) {
    return "nsenter --net=/run/netns/" + ns + " ";
  }

  void SetUp() override {
    E2eNetwork::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "network test skipped: namespaces need root";
    for (const char* program :
         {"sshfs", "ssh", "ssh-keygen", "fusermount3", "ip", "nsenter", "unshare", "hostname"}) {
      if (along_path(program).empty() &&
          access(("/usr/sbin/" + std::string(program)).c_str(), X_OK) != 0) {
        GTEST_SKIP() << "network test skipped: " << program << " is missing";
      }
    }
    if (access("/usr/sbin/sshd", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "network test skipped: no sshd or no FUSE here";
    }
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    for (const std::string& ns : {server, clients[0], clients[1]}) {
      if (sh("ip netns add " + ns).exit_code != 0) {
        GTEST_SKIP() << "network test skipped: network namespaces cannot be made here";
      }
      made.push_back(ns);
      ASSERT_EQ(sh("ip -n " + ns + " link set lo up").exit_code, 0);
    }
    // Client i is 10.231.i.2, the server 10.231.i.1 on that client's link.
    for (size_t i = 0; i < clients.size(); ++i) {
      const std::string net = "10.231." + std::to_string(i + 1) + ".";
      const std::string peer = links[i] + "s";
      const auto linked =
          sh("ip link add " + links[i] + " netns " + clients[i] + " type veth peer name " + peer +
             " netns " + server + " && ip -n " + server + " addr add " + net + "1/24 dev " + peer +
             " && ip -n " + clients[i] + " addr add " + net + "2/24 dev " + links[i] +
             " && ip -n " + server + " link set " + peer + " up && ip -n " + clients[i] +
             " link set " + links[i] + " up");
      ASSERT_EQ(linked.exit_code, 0) << linked.errors;
    }

    const fs::path dir = outside.path();
    for (const char* key : {"client_key", "host_key"}) {
      const auto keyed = sh("ssh-keygen -q -t ed25519 -N '' -f " + (dir / key).string());
      ASSERT_EQ(keyed.exit_code, 0) << keyed.errors;
    }
    fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
    write_file(dir / "sshd_config",
               "Port 2222\nListenAddress 0.0.0.0\nHostKey " + (dir / "host_key").string() +
                   "\nAuthorizedKeysFile " + (dir / "authorized_keys").string() + "\nPidFile " +
                   (dir / "sshd.pid").string() +
                   "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                   "ClientAliveInterval 1\nClientAliveCountMax 3\n"
                   "Subsystem sftp internal-sftp\n");
    testing::RunOptions daemon;
    daemon.binary = "/usr/bin/nsenter";
    daemon.args = {"--net=/run/netns/" + server,  "/usr/sbin/sshd", "-D", "-e", "-f",
                   (dir / "sshd_config").string()};
    sshd = launch(daemon, dir / "sshd.log").pid;

    for (size_t i = 0; i < clients.size(); ++i) {
      const fs::path mount = dir / hosts[i];
      fs::create_directories(mount);
      // A link cut for longer than the keep-alives allow (three seconds) ends the connection;
      // sshfs makes a new one at the next use once the link is back.
      const std::string line =
          in_net(clients[i]) + "sshfs root@10.231." + std::to_string(i + 1) +
          ".1:" + root.path().string() + " " + mount.string() +
          " -F /dev/null -p 2222 -o IdentityFile=" + (dir / "client_key").string() +
          ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
          "ConnectTimeout=2,ServerAliveInterval=1,ServerAliveCountMax=3,reconnect -o " +
          kSshfsOptions;
      testing::RunResult mounted;
      const auto deadline = seconds_from_now(20);
      do {
        mounted = sh(line, 30);
      } while (mounted.exit_code != 0 && std::chrono::steady_clock::now() < deadline);
      if (mounted.exit_code != 0) {
        GTEST_SKIP() << "network test skipped: the mount failed (" << mounted.errors
                     << read_file(dir / "sshd.log") << ")";
      }
      mounts.push_back(mount);
    }
  }

  void TearDown() override {
    // Every link back first, so that nothing waits on a cut one.
    if (made.size() == 1 + clients.size()) {
      for (size_t i = 0; i < clients.size(); ++i) cut(i, false);
    }
    for (const fs::path& mount : mounts) sh("fusermount3 -u -z " + mount.string());
    if (sshd > 0) {
      kill(sshd, SIGTERM);
      int status = 0;
      waitpid(sshd, &status, 0);
    }
    E2eNetwork::TearDown();
    for (const std::string& ns : made) sh("ip netns del " + ns);
  }

  /// Cuts client i's link (or restores it).
  void cut(size_t client, bool down = true) {
    sh("ip -n " + clients[client] + " link set " + links[client] + (down ? " down" : " up"));
  }

  /// Run `id` on client i (through its mount, under its host name), in the background.
  Background start_on(size_t client, int id, const std::vector<std::string>& program_args) {
    const fs::path view = mounts[client];
    auto o = options(view / "work", "GAME", program_args);
    o.env["QUELM_HOME"] = (view / "home").string();
    o.args.insert(o.args.begin(),
                  {"--net=/run/netns/" + clients[client], "unshare", "--uts", "/bin/sh", "-c",
                   "hostname " + hosts[client] + " && exec \"$@\"", "sh", o.binary});
    o.binary = "/usr/bin/nsenter";
    Background run = launch(o, ctl / ("output." + std::to_string(id)));
    unfinished.insert(run.pid);
    return run;
  }

  /// quelm-net with one of its administrator's words on client i.
  testing::RunResult admin_on(size_t client, const char* word) {
    const fs::path home_view = mounts[client] / "home";
    return sh(in_net(clients[client]) + "unshare --uts /bin/sh -c 'hostname " + hosts[client] +
                  " && QUELM_HOME=" + home_view.string() + " exec " + QUELM_NET_BINARY + " " +
                  word + "'",
              60);
  }

  /// The status rows of the files that name machine `host`, with their states.
  std::multiset<std::string> states_of(const std::string& output, const std::string& host) {
    std::multiset<std::string> states;
    for (const auto& row : status_fields(output)) {
      if (row.size() == 10 && row[4] == host) states.insert(row[8]);
    }
    return states;
  }
};

// Client A's link is cut while its program writes, and again while it packs, long enough the
// second time for the connection to end.  Client B's status view tells what it can (A's files
// are another machine's: unknown, never stale); once the link is back, A's own status view
// clears what the failed run left, and the next run packs every run's lines.
TEST_F(E2eNetworkCut, ACutLinkLosesNothingAndTheNextRunsRecover) {
  ASSERT_EQ(mounts.size(), 2u);
  make_work_dir("work", "GAME");
  const auto deadline = seconds_from_now(200);

  // Cut while the program runs: its write waits for the link and goes on when it is back.
  Background first = start_on(0, 1, {"1", ctl.string(), "wait"});
  ASSERT_TRUE(wait_for_file(ctl / "started.1"));
  cut(0);
  write_file(ctl / "go.1", "");
  const auto seen = admin_on(1, "--status");
  EXPECT_EQ(states_of(seen.output, hosts[0]), (std::multiset<std::string>{"unknown", "unknown"}))
      << seen.output;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(waitpid(first.pid, nullptr, WNOHANG) == 0) << "the run did not wait for the link";
  cut(0, false);
  finish(first, deadline);
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(packed_file(root / "work" / "GAME.7z", "written.1"), "1\n");

  // Cut while it packs, for longer than the connection lives: the packing fails, and every
  // file stays on the server.
  write_file(ctl / "hold-packing", "");
  Background second = start_on(0, 2, {"2", ctl.string(), "sleep", "0"});
  ASSERT_TRUE(wait_for_file(ctl / "packing"));
  cut(0);
  write_file(ctl / "pack-go", "");
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const auto during = admin_on(1, "--status");
  for (const auto& state : states_of(during.output, hosts[0])) EXPECT_EQ(state, "unknown");
  cut(0, false);
  finish(second, deadline);
  EXPECT_FALSE(second.hung);
  fs::remove(ctl / "hold-packing");
  const bool packed = fs::exists(root / "work" / "GAME.7z") &&
                      !packed_file(root / "work" / "GAME.7z", "written.2").empty();
  EXPECT_TRUE(packed || fs::exists(root / "work" / "written.2")) << "run 2's line is lost";

  // The recovery: A's own view clears what its failed run left, then B's run packs all.
  const auto cleared = admin_on(0, "--clear-stale");
  for (const auto& state : states_of(cleared.output, hosts[0])) EXPECT_EQ(state, "stale");
  Background third = start_on(1, 3, {"3", ctl.string(), "sleep", "0"});
  finish(third, deadline);
  EXPECT_EQ(third.exit_code, 0) << third.output;
  const auto archive = archive_contents(root / "work" / "GAME.7z");
  for (const char* line : {"written.1", "written.2", "written.3"}) {
    EXPECT_EQ(archive.count(line), 1u) << line << " " << ::testing::PrintToString(archive);
  }
  EXPECT_TRUE(markers().empty()) << ::testing::PrintToString(markers());
  auto left = entries(root / "work");
  left.erase(std::string(texts::kept_dir_name.text));
  EXPECT_EQ(left, std::set<std::string>{"GAME.7z"});
}

}  // namespace
}  // namespace quelm
