// The POSIX host services on the real system: processes, environment, clock, disk, memory;
// and a lower-case tree reached through upper-cased names by the program's own file operations
// and by the host programs it runs.

#include "host/posix_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "host_tree.h"
#include "services/files.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::HostTree;
using testing::upper;

// The cases run in order and share out.txt: the pwd case creates it and the last case appends to
// it, so the check after the loop depends on that order.
TEST(PosixHostTest, ProcessRunnerStartsWaitsAndRedirects) {
  HostTree tree{"in.txt", "sub/"};
  testing::MemoryTerminal terminal;
  auto runner = make_posix_process_runner(terminal);
  struct Case {
    std::vector<std::string> argv;
    std::string stdin_name;
    std::string stdout_name;
    bool append;
    // Holds no value when nothing could be started, as for a missing program or a directory given
    // as one. A program ended by a signal gives 128 plus the signal's number, so SIGTERM, 15,
    // gives 143.
    std::optional<int> exit_code;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, "", "", false, 7},
      {{"sh", "-c", "kill -TERM $$"}, "", "", false, 128 + SIGTERM},  // found along PATH
      {{tree.root() + "/no-such-program"}, "", "", false, std::nullopt},
      {{tree.root() + "/sub"}, "", "", false, std::nullopt},
      {{"/bin/sh", "-c", "pwd"}, "", "out.txt", false, 0},
      {{"/bin/sh", "-c", "cat; echo more"}, "in.txt", "out.txt", true, 0},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.working_dir = tree.root() + "/sub";
    if (!c.stdin_name.empty()) spec.stdin_path = (tree / c.stdin_name).string();
    if (!c.stdout_name.empty()) spec.stdout_path = (tree / c.stdout_name).string();
    spec.stdout_append = c.append;
    // The terminal is told of a child once per run, even for the two cases where no program
    // starts, so the count is taken afresh before each run.
    const int children = terminal.children;
    EXPECT_EQ(runner->run(spec), c.exit_code) << c.argv.back();
    EXPECT_EQ(terminal.children, children + 1) << c.argv.back();
  }
  // The first line comes from pwd, which shows that the working directory was set. The append then
  // adds what cat read from in.txt, whose content is its own name, and the echoed line.
  EXPECT_EQ(testing::read_file(tree / "out.txt"), tree.root() + "/sub\nin.txt\nmore\n");
  // A spec without arguments names no program and gives no exit code, rather than a failure code.
  EXPECT_EQ(runner->run(ProcessSpec{}), std::nullopt);
}

// A signal handler may write to a volatile sig_atomic_t; an ordinary int would not be guaranteed
// to hold a whole value here.
volatile sig_atomic_t interrupts_seen = 0;
void count_interrupt(int) {
  interrupts_seen = interrupts_seen + 1;
}

// This process counts SIGINT instead of dying of it, so a signal that reached the wrong process,
// or an action left changed by the runner, would show.
TEST(PosixHostTest, AProgramRunsInAGroupOfItsOwnWithTheDefaultSignalActions) {
  struct sigaction counting {};
  counting.sa_handler = count_interrupt;
  sigemptyset(&counting.sa_mask);
  struct sigaction before {};
  sigaction(SIGINT, &counting, &before);

  testing::MemoryTerminal terminal;
  auto runner = make_posix_process_runner(terminal);
  ProcessSpec own_group;
  // The fifth field of the stat line is the process group. It equals the shell's own process
  // number just when the shell leads its group, and test then exits with 0.
  own_group.argv = {"/bin/sh", "-c", "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$"};
  EXPECT_EQ(runner->run(own_group), 0);

  ProcessSpec to_child;
  // The sleep gives a shell that did not die of the signal a different ending: it would go on and
  // exit with 0 instead of 130.
  to_child.argv = {"/bin/sh", "-c", "kill -INT $$; sleep 5"};
  EXPECT_EQ(runner->run(to_child), 128 + SIGINT);  // the child gets the default action
  EXPECT_EQ(interrupts_seen, 0);

  // Passing no new action reads the current one: the handler must still be in place after two
  // runs. The action from before the test is then put back, since later tests share this process.
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, count_interrupt);
  sigaction(SIGINT, &before, nullptr);
}

TEST(PosixHostTest, UpperCasedNamesReachALowerCaseTree) {
  HostTree tree{"games/doom/readme.txt", "games/doom/setup.sh"};
  testing::write_file(tree / "games/doom/setup.sh", "echo ran \"$@\" > ran.txt\nexit 4\n");
  // The whole path is upper-cased, the root of the tree included, so each directory on the way has
  // to be matched without regard to case.
  const std::string dir = upper(tree.root() + "/games/doom");

  testing::FakeHost fake;
  auto runner = make_posix_process_runner(fake.terminal);
  Host host = fake.host();
  host.processes = runner.get();
  // Programs named without a directory, such as cat and test, are looked for along this PATH. The
  // fallback is needed because assigning a null pointer to a string is undefined.
  fake.environment.variables["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  System sys(host, kNetworkEdition);

  // The program's own file operations.
  EXPECT_TRUE(file_exists(sys, dir + "/README.TXT"));
  // A pattern counts as existing when some name matches it; here *.TXT has to match readme.txt.
  EXPECT_TRUE(path_exists(sys, dir + "/*.TXT"));
  TextFile file;
  ASSERT_TRUE(file.open(sys, dir + "\\README.TXT", "r"));
  std::string line;
  ASSERT_TRUE(file.read_line(line));
  EXPECT_EQ(line, "games/doom/readme.txt");
  file.close();
  // The command lines below use names without a directory, so this must come before them.
  ASSERT_TRUE(change_directory(sys, dir));

  // Host programs given upper-cased names.
  start_program(sys, "cat " + dir + "/README.TXT >COPY.TXT");
  EXPECT_EQ(sys.v.errorlevel, 0);
  // No file matches COPY.TXT in any case, so the redirection creates it with the spelling given,
  // while README.TXT was led to the existing lower-case file.
  EXPECT_EQ(testing::read_file(tree / "games/doom/COPY.TXT"), "games/doom/readme.txt\n");
  start_command_line(sys, "test -f README.TXT");
  EXPECT_EQ(sys.v.errorlevel, 0);
  start_command_line(sys, "test -f NO-SUCH.TXT");
  EXPECT_EQ(sys.v.errorlevel, 1);
  start_program(sys, "SETUP One two");  // a script, through the interpreter
  EXPECT_EQ(sys.v.errorlevel, 4);
  // SETUP was completed to setup.sh, but the arguments, which name no file, keep their case.
  EXPECT_EQ(testing::read_file(tree / "games/doom/ran.txt"), "ran One two\n");
  EXPECT_EQ(fake.terminal.written, "");
}

TEST(PosixHostTest, StorageListsInOnePassAndRenamesWithoutReplacing) {
  HostTree tree{"a.txt", "b.txt", "sub/", "to/b.txt", "to/sub/"};
  const std::string root = tree.root();
  ASSERT_EQ(symlink("a.txt", (root + "/link").c_str()), 0);
  auto storage = make_posix_storage();

  std::map<std::string, EntryStat> listed;
  for (const DirEntry& e : storage->list_entries(root)) listed[e.name] = e.stat;
  // The five are a.txt, b.txt, link, sub and to: the entries for the directory itself and its
  // parent are left out, and nothing below sub or to is listed.
  ASSERT_EQ(listed.size(), 5u);
  for (const auto& [name, stat] : listed) EXPECT_EQ(stat, storage->stat(root + "/" + name)) << name;
  EXPECT_EQ(listed["link"].type, EntryType::link);
  EXPECT_EQ(listed["a.txt"].size, 6);
  EXPECT_TRUE(storage->list_entries(root + "/none").empty());

  // Something at the new name, a file or a directory, is never replaced.
  EXPECT_EQ(storage->rename_new(root + "/b.txt", root + "/to/b.txt"), NewName::taken);
  // A plain POSIX rename would let one directory replace another that is empty, so this case needs
  // a check beyond what rename gives.
  EXPECT_EQ(storage->rename_new(root + "/sub", root + "/to/sub"), NewName::taken);
  EXPECT_EQ(testing::read_file(root + "/to/b.txt"), "to/b.txt\n");
  EXPECT_EQ(storage->rename_new(root + "/a.txt", root + "/to/a.txt"), NewName::moved);
  EXPECT_EQ(testing::read_file(root + "/to/a.txt"), "a.txt\n");
  // A missing source is told apart from a name already taken.
  EXPECT_EQ(storage->rename_new(root + "/none", root + "/to/none"), NewName::failed);
}

TEST(PosixHostTest, ADirectoryHeldOpenIsEnteredNeverThroughALinkAndStaysItselfWhenMoved) {
  HostTree tree{"d/f.txt", "d/sub/in.txt", "elsewhere/f.txt"};
  const std::string root = tree.root();
  ASSERT_EQ(symlink("../elsewhere", (root + "/d/link").c_str()), 0);
  auto storage = make_posix_storage();
  const auto d = storage->open_dir(root + "/d");
  ASSERT_NE(d, nullptr);
  // The state read through the open directory and the one read by path must agree, so that callers
  // can compare the two to see whether a path still leads to the same directory.
  EXPECT_EQ(d->self(), storage->stat(root + "/d"));
  std::map<std::string, EntryStat> listed;
  for (const DirEntry& e : d->entries()) listed[e.name] = e.stat;
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& [name, stat] : listed) EXPECT_EQ(stat, d->stat(name)) << name;
  EXPECT_EQ(d->stat("link").type, EntryType::link);
  // The link leads to a real directory, so a null result means that the link itself was refused,
  // not that its target was missing.
  EXPECT_EQ(d->open_dir("link"), nullptr);
  EXPECT_EQ(d->open_dir("f.txt"), nullptr);
  EXPECT_FALSE(d->remove_file("sub"));

  // Moved and replaced by a link, it is still the directory it was.
  const auto sub = d->open_dir("sub");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(rename((root + "/d/sub").c_str(), (root + "/moved").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", (root + "/d/sub").c_str()), 0);
  EXPECT_EQ(sub->self().inode, storage->stat(root + "/moved").inode);
  // The elsewhere directory does hold f.txt, so looking up the path again, through the new link,
  // would find it. The held directory has none.
  EXPECT_EQ(sub->stat("f.txt").type, EntryType::none);
  EXPECT_TRUE(sub->remove_file("in.txt"));
  EXPECT_EQ(storage->stat(root + "/moved/in.txt").type, EntryType::none);
  EXPECT_EQ(storage->stat(root + "/elsewhere/f.txt").type, EntryType::file);
  EXPECT_TRUE(d->remove_file("f.txt"));
  EXPECT_TRUE(storage->make_dir(root + "/d/empty"));
  EXPECT_TRUE(d->remove_dir("empty"));
  std::vector<std::string> left = storage->list_names(root + "/d");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link", "sub"}));
}

TEST(PosixHostTest, AWriterEmptiesTheFileAndKeepsSmallAndLargeWritesInOrder) {
  HostTree tree{"old.txt"};
  const std::string path = tree.root() + "/old.txt";
  auto storage = make_posix_storage();
  auto writer = storage->open_write(path);
  ASSERT_NE(writer, nullptr);
  // Small pieces are gathered; one larger than the gathering goes past it, after them.
  std::string expected;
  // If the 70000 bytes were written while the first byte was still gathered, the file would begin
  // with b. The last piece may stay gathered until the close, so the file is read after that.
  for (const std::string& piece : {std::string("a"), std::string(70000, 'b'), std::string("c")}) {
    EXPECT_TRUE(writer->write(piece));
    expected += piece;
  }
  EXPECT_TRUE(writer->close());
  EXPECT_EQ(testing::read_file(path), expected);
  EXPECT_EQ(storage->open_write(tree.root() + "/none/file"), nullptr);
}

// Whichever way the copy is made (shared blocks, the kernel's copy, by hand across file
// systems), the copy is the file whole and replaces all of what was at its name.
TEST(PosixHostTest, ACopyIsTheWholeFileOnOneFileSystemAndAcrossTwo) {
  HostTree tree{"empty", "longer"};
  const std::string root = tree.root();
  testing::write_file(root + "/empty", "");
  // Longer than the data copied over it next: 5,000,000 bytes against about 3,000,000, so a copy
  // that did not cut the old file short would leave a tail of x.
  testing::write_file(root + "/longer", std::string(5'000'000, 'x'));
  std::string data;
  // The product wraps modulo 2 to the 32nd, giving 0, 2654435761, 1013904226 and so on. Such
  // varied content shows a block that is lost, repeated or out of place.
  for (uint32_t i = 0; data.size() < 3'000'000; ++i) data += std::to_string(i * 2654435761u);
  testing::write_file(root + "/data", data);
  auto storage = make_posix_storage();
  for (const std::string& dir : {root, std::string("/dev/shm")}) {
    if (!std::filesystem::is_directory(dir)) continue;
    SCOPED_TRACE(dir);
    // The process number keeps test runs going on at the same time from sharing a copy in
    // /dev/shm.
    const std::string copy = dir + "/quelm-copy-" + std::to_string(getpid());
    EXPECT_TRUE(storage->copy_file(root + "/longer", copy));
    EXPECT_TRUE(storage->copy_file(root + "/data", copy));
    EXPECT_EQ(testing::read_file(copy), data);
    EXPECT_TRUE(storage->copy_file(root + "/empty", copy));
    EXPECT_EQ(testing::read_file(copy), "");
    std::filesystem::remove(copy);
  }
  EXPECT_FALSE(storage->copy_file(root + "/none", root + "/copy"));
}

TEST(PosixHostTest, EnvironmentAndArguments) {
  std::string name = "some/../quelm-su";
  std::string with_blank = "my games";
  std::string empty;
  char* argv[] = {name.data(), with_blank.data(), empty.data()};
  const auto environment = make_posix_environment(3, argv);
  const auto& args = environment->arguments();
  ASSERT_EQ(args.size(), 3u);
  // The program's name becomes an absolute path with the dots resolved: some/.. drops out even
  // though no directory of that name is needed.
  EXPECT_EQ(args[0], (std::filesystem::current_path() / "quelm-su").string());
  EXPECT_EQ(args[1], "my games");

  setenv("QUELM_TEST_VALUE", "upper", 1);
  setenv("quelm_test_value", "lower", 1);
  setenv("QUELM_TEST_ONLY", "only", 1);
  EXPECT_EQ(environment->get("quelm_test_value"), "lower");  // the exact spelling wins
  EXPECT_EQ(environment->get("QUELM_TEST_VALUE"), "upper");
  // With no variable spelled exactly so, the lookup falls back to one that differs in case.
  EXPECT_EQ(environment->get("Quelm_Test_Only"), "only");
  EXPECT_EQ(environment->get("QUELM_TEST_UNSET"), std::nullopt);
  unsetenv("QUELM_TEST_VALUE");
  unsetenv("quelm_test_value");
  unsetenv("QUELM_TEST_ONLY");
}

TEST(PosixHostTest, ClockDiskAndMemory) {
  const auto clock = make_posix_clock();
  const TimeOfDay now = clock->time_of_day();
  EXPECT_TRUE(now.hours >= 0 && now.hours < 24 && now.minutes >= 0 && now.minutes < 60);
  // Seconds may reach 60, which leaves room for a leap second.
  EXPECT_TRUE(now.seconds >= 0 && now.seconds < 61 && now.hundredths >= 0 && now.hundredths < 100);
  clock->wait_ticks(0);
  // A negative wait must return just as a wait of zero does; a count taken as unsigned would make
  // it very long.
  clock->wait_ticks(-5);
  clock->wait_ticks(1);

  const auto disk = make_posix_disk_space();
  EXPECT_GE(disk->free_bytes("/"), 0);
  // A failed query gives -1, so that it differs from a full disk with 0 bytes free.
  EXPECT_EQ(disk->free_bytes("/no/such/directory"), -1);

  const auto probes = make_posix_memory_probes();
  EXPECT_GT(probes->free_memory(), 0);
  EXPECT_GT(probes->free_environment(), 0);
  // The limit covers arguments and environment together, so what is already in use must leave less
  // than the whole.
  EXPECT_LT(probes->free_environment(), sysconf(_SC_ARG_MAX));
  // No memory service answers on this host: the multiplex call comes back unchanged.
  const ProbeRegisters in{0x4300, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(probes->interrupt_2fh(in), in);
}

}  // namespace
}  // namespace quelm
