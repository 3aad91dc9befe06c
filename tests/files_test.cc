// The file services as the procedures call them: text files, the search path, arguments.

#include "services/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_tree.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::HostTree;

// Gives the file services a real directory tree on the host, with the environment, terminal,
// probes and disk faked. SetUp makes home the current directory and puts bin alone on the search
// path, so a bare name such as TEXT.TXT means home/text.txt, found whatever its case. The tests
// change the fakes after the system is made and expect the next call to see the change. The system
// is declared after the fake host it is made from, so it is destroyed first.
struct FilesTest : ::testing::Test {
  HostTree tree{"bin/", "home/"};
  testing::FakeHost fake;
  std::unique_ptr<System> sys;

  void SetUp() override {
    fake.environment.variables["PATH"] = tree.root() + "/bin";
    sys = fake.make_system();
    ASSERT_TRUE(change_directory(*sys, tree.root() + "/HOME"));
  }

  // Writes the content, reads it back to the end and returns the lines. A failure comes back as an
  // entry in angle brackets, so the caller's one comparison shows it too.
  std::vector<std::string> read_lines(const std::string& content, const char* mode = "r") {
    testing::write_file(tree / "home/text.txt", content);
    TextFile file;
    std::vector<std::string> lines;
    if (!file.open(*sys, "TEXT.TXT", mode)) return {"<not opened>"};
    std::string line;
    // The end must be known as soon as the last line is taken: "one\r\ntwo\r\n" gives two lines,
    // and asking once too often would add a failed read to the list.
    while (!file.end_of_file()) {
      if (!file.read_line(line)) {
        lines.push_back("<read failed>");
        break;
      }
      lines.push_back(line);
    }
    EXPECT_FALSE(file.read_line(line));
    file.close();
    EXPECT_TRUE(file.end_of_file());
    return lines;
  }
};

TEST_F(FilesTest, TextFileLines) {
  using Lines = std::vector<std::string>;
  const std::string long_line(200, 'x');
  // A line keeps its first 126 characters and the rest is dropped, not handed out as another line:
  // of 200 x's, 74 are lost and "next" follows. In the first border case 16,383 y's and the \r
  // fill one piece exactly, so the \n opens the second. The literal is split after \x1A because
  // the a of "after" would count as a further hex digit.
  struct Case {
    std::string content;
    Lines expected;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\n\r\nthree", {"one", "", "three"}},  // last line without its line end
      {long_line + "\r\nnext\r\n", {std::string(126, 'x'), "next"}},
      {"one\r\n\x1A"
       "after\r\n",
       {"one"}},                                       // Ctrl-Z at the read position
      {"one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},  // a Ctrl-Z inside a line ends it too
      {"\x1A", {}},
      {"", {}},
      {"lone\rcr\n", {"lone\rcr"}},
      // The file is read in pieces of 16,384 bytes: lines and line ends across their borders.
      {std::string(16383, 'y') + "\r\nnext", {std::string(126, 'y'), "next"}},
      {std::string(16300, 'y') + "\n" + std::string(126, 'z') + "\r\n" + long_line,
       {std::string(126, 'y'), std::string(126, 'z'), std::string(126, 'x')}},
      {std::string(16383, 'y') + "\r", {std::string(126, 'y')}},
      {std::string(40000, 'y') + "\x1A\nafter", {std::string(126, 'y')}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_lines(c.content), c.expected) << c.content;
}

TEST_F(FilesTest, TextFileModes) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(read_lines("a\r\n", "R"), Lines{"a"});
  EXPECT_EQ(read_lines("a\r\n", "r+"), Lines{});  // opened at its end
  // The file has just been written, so it is the mode that is refused, not a missing file.
  EXPECT_EQ(read_lines("a\r\n", "w"), Lines{"<not opened>"});
  EXPECT_EQ(read_lines("a\r\n", "x"), Lines{"<not opened>"});
  TextFile file;
  // A file that was not opened counts as at its end, so a loop that asks first does not start.
  EXPECT_TRUE(file.end_of_file());
  EXPECT_FALSE(file.open(*sys, "MISSING.TXT", "r"));
  EXPECT_FALSE(file.open(*sys, tree.root() + "/HOME", "r"));
  // Neither waited for nor read without end: a FIFO nobody writes, and /dev/zero.
  ASSERT_EQ(mkfifo((tree / "home/fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tree / "home/zero.txt");
  EXPECT_FALSE(file.open(*sys, "FIFO.TXT", "r"));
  EXPECT_FALSE(file.open(*sys, "ZERO.TXT", "r"));
  EXPECT_TRUE(file.end_of_file());
  std::string untouched = "kept";
  EXPECT_FALSE(file.read_line(untouched));
  EXPECT_EQ(untouched, "kept");
}

// LOCAL.EXE lies only in the current directory and TOOL only in bin, so the two lookups tell the
// places apart.
TEST_F(FilesTest, SearchPathLookup) {
  tree.add("home/local.exe");
  tree.add("bin/tool*");
  tree.add("bin/sub/");
  EXPECT_TRUE(find_along_search_path(*sys, "LOCAL.EXE"));
  EXPECT_TRUE(find_along_search_path(*sys, "TOOL"));
  EXPECT_FALSE(find_along_search_path(*sys, "SUB"));  // a directory is no file
  EXPECT_FALSE(find_along_search_path(*sys, "NONE"));
  EXPECT_EQ(fake.terminal.written, "");

  fake.environment.variables.erase("PATH");
  EXPECT_TRUE(find_along_search_path(*sys, "LOCAL.EXE"));  // PATH is not reached
  EXPECT_EQ(fake.terminal.written, "");
  // Only a lookup that needs the missing PATH writes the message; NONE, not found with PATH set,
  // wrote nothing.
  EXPECT_FALSE(find_along_search_path(*sys, "TOOL"));
  EXPECT_EQ(fake.terminal.written, "Path not found.\r\n");
}

TEST_F(FilesTest, ArgumentsAndAmounts) {
  fake.environment.args = {"/usr/bin/quelm-su", "C:", "/home/user/my games", "X"};
  EXPECT_EQ(argument_count(*sys), 4);  // a name with blanks stays one argument
  // 3 << 33 is 25,769,803,776, whose low 32 bits are all zero: an amount cut to 32 bits would come
  // back as 0. The disk figure works the same way.
  fake.probes.memory = int64_t{3} << 33;
  EXPECT_EQ(free_memory(*sys), int64_t{3} << 33);
  fake.disk.free = int64_t{7} << 32;
  EXPECT_EQ(free_disk_space(*sys, "C:"), int64_t{7} << 32);
}

TEST_F(FilesTest, OperandsAreExpanded) {
  fake.environment.variables["QUELM_HOME"] = tree.root() + "/home";
  tree.add("home/settings.rc");
  EXPECT_TRUE(file_exists(*sys, "%quelm_home%/SETTINGS.RC"));
  EXPECT_TRUE(create_marker_file(*sys, "%QUELM_HOME%/GAME.000"));
  // A marker that is already there is not made again, and the call says so.
  EXPECT_FALSE(create_marker_file(*sys, "%QUELM_HOME%/GAME.000"));
  EXPECT_TRUE(path_exists(*sys, "%QUELM_HOME%/GAME.00?"));
  // The tree's file holds its own path and a line end, 17 bytes; GAME.000, made above, does not
  // match the pattern and adds nothing.
  EXPECT_EQ(size_of_matching_files(*sys, "%QUELM_HOME%/*.RC"),
            static_cast<int64_t>(std::string("home/settings.rc\n").size()));
  EXPECT_TRUE(delete_file(*sys, "%QUELM_HOME%/GAME.000"));
  EXPECT_FALSE(path_exists(*sys, "%QUELM_HOME%/GAME.00?"));
  EXPECT_TRUE(select_drive(*sys, "D:"));
}

}  // namespace
}  // namespace quelm
