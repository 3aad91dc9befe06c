// Running programs and command lines on the recording process runner: the search, the
// interpreter, redirection, the messages and the host spelling of the words.

#include <gtest/gtest.h>

#include "host_tree.h"
#include "services/files.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

using testing::HostTree;
using Argv = std::vector<std::string>;

/// A work directory (the current one) and two directories on the path, in a fresh tree.
struct Machine {
  // A name ending in "/" makes a directory and one ending in "*" an executable file; other names
  // make plain files.
  explicit Machine(const std::vector<std::string>& files) {
    for (const char* dir : {"work/", "bin/", "other/"}) tree.add(dir);
    for (const std::string& file : files) tree.add(file);
    fake.environment.variables["PATH"] = at("bin") + ":" + at("other");
    sys = fake.make_system();
    // The directory was made as "work", so entering it as "WORK" also relies on names being
    // matched without regard to case.
    EXPECT_TRUE(change_directory(*sys, at("WORK")));
  }
  /// "@" at the start of a text stands for the tree's root.
  std::string at(const std::string& relative) const { return tree.root() + "/" + relative; }
  // Texts without a leading "@", such as "/bin/sh" or an empty path, come back unchanged;
  // "@/work/doom" becomes the root followed by "/work/doom".
  std::string with_root(const std::string& text) const {
    return !text.empty() && text[0] == '@' ? tree.root() + text.substr(1) : text;
  }
  Argv with_root(const Argv& argv) const {
    Argv out;
    for (const std::string& word : argv) out.push_back(with_root(word));
    return out;
  }
  // Needs at least one recorded run, as back() on an empty list is undefined. The table tests
  // therefore assert the number of runs first.
  const ProcessSpec& last_run() const { return fake.processes.ran.back(); }

  // Members are destroyed in reverse order, so sys goes first, while the fake host and the tree
  // still exist.
  HostTree tree;
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
};

// The directories form the outer loop and the extensions the inner one: work/tool.sh is found
// before other/tool, although a bare name wins over .sh within one directory. A name that already
// has its extension, like DOOM.SH, is matched as it stands.
TEST(ProgramsTest, TheSearchTriesEachDirectoryWithTheExtensionsInOrder) {
  struct Case {
    std::vector<std::string> files;
    const char* command;
    Argv expected;
  } cases[] = {
      {{"work/doom*", "work/doom.bin*", "work/doom.sh"}, "DOOM", {"@/work/doom"}},
      {{"work/doom.bin*", "work/doom.sh"}, "DOOM -x", {"@/work/doom.bin", "-x"}},
      {{"work/doom.sh"}, "DOOM a b", {"/bin/sh", "@/work/doom.sh", "a", "b"}},
      // A native program must be executable; a script need not be.
      {{"work/doom", "work/doom.sh"}, "DOOM", {"/bin/sh", "@/work/doom.sh"}},
      {{"work/Doom.SH"}, "DOOM.SH", {"/bin/sh", "@/work/Doom.SH"}},
      {{"work/game/run*"}, "GAME\\RUN", {"@/work/game/run"}},
      {{"work/run*"}, "./RUN", {"@/work/run"}},
      // The current directory first, then the path's directories in their order.
      {{"other/tool*", "work/tool.sh"}, "TOOL", {"/bin/sh", "@/work/tool.sh"}},
      {{"bin/tool.sh", "other/tool*"}, "TOOL", {"/bin/sh", "@/bin/tool.sh"}},
      {{"other/tool*"}, "Tool", {"@/other/tool"}},
      {{"bin/tool/"}, "TOOL", {}},  // a directory is never run
  };
  for (const auto& c : cases) {
    Machine m(c.files);
    start_program(*m.sys, c.command);
    if (c.expected.empty()) {
      EXPECT_TRUE(m.fake.processes.ran.empty()) << c.command;
      continue;
    }
    ASSERT_EQ(m.fake.processes.ran.size(), 1u) << c.command;
    EXPECT_EQ(m.last_run().argv, m.with_root(c.expected)) << c.command;
    // The program runs in the current directory, not in the one where it was found, as the rows
    // for GAME\RUN and for tools on the path show.
    EXPECT_EQ(m.last_run().working_dir, m.at("work"));
  }
}

// Redirections to files are taken out of the text before the shell sees it, so "dir > NUL:" leaves
// "dir", while "2>&1" stays for the shell to handle. Words that name an existing file get its host
// spelling, except the first word: FILE.TXT alone is passed on as typed.
TEST(ProgramsTest, TheInterpreterRunsItsOwnCommandsAndEveryCommandLine) {
  struct Case {
    bool command_line;
    const char* text;
    const char* comspec;  // nullptr: not set
    Argv expected;
    const char* stdout_path;
  } cases[] = {
      {false, "dir > NUL:", nullptr, {"/bin/sh", "-c", "dir"}, "/dev/null"},
      {false, "DIR /W", nullptr, {"/bin/sh", "-c", "DIR /W"}, ""},
      {false, "Ver", "/bin/bash", {"/bin/bash", "-c", "Ver"}, ""},
      {false, "type FILE.TXT", nullptr, {"/bin/sh", "-c", "type file.txt"}, ""},
      {true, "ls -l FILE.TXT nothing", nullptr, {"/bin/sh", "-c", "ls -l file.txt nothing"}, ""},
      {true, "", nullptr, {"/bin/sh", "-c", ""}, ""},
      {true, "FILE.TXT", "", {"/bin/sh", "-c", "FILE.TXT"}, ""},  // the first word is the shell's
      {true, "make 2>&1 >OUT.LOG", nullptr, {"/bin/sh", "-c", "make 2>&1"}, "@/work/OUT.LOG"},
  };
  for (const auto& c : cases) {
    Machine m({"work/file.txt"});
    // A null entry leaves ComSpec unset and "" sets it to nothing; both must fall back to /bin/sh.
    if (c.comspec) m.fake.environment.variables["ComSpec"] = c.comspec;
    if (c.command_line) {
      start_command_line(*m.sys, c.text);
    } else {
      start_program(*m.sys, c.text);
    }
    ASSERT_EQ(m.fake.processes.ran.size(), 1u) << c.text;
    EXPECT_EQ(m.last_run().argv, m.with_root(c.expected)) << c.text;
    EXPECT_EQ(m.last_run().stdout_path, m.with_root(c.stdout_path)) << c.text;
    EXPECT_EQ(m.fake.terminal.written, "") << c.text;
  }
}

// The message quotes the command as typed, redirection included. Without PATH a bare name first
// gives "Path not found.", but a name with a directory part never needs PATH and gives only the
// second message.
TEST(ProgramsTest, WhatCannotRunLeavesErrorlevelAtZero) {
  struct Case {
    const char* command;
    bool path_set;
    bool runner_fails;
    const char* written;
  } cases[] = {
      {"MISSING -x", true, false, "Unable to run MISSING -x\r\n"},
      {"MISSING >OUT.TXT", false, false, "Path not found.\r\nUnable to run MISSING >OUT.TXT\r\n"},
      {"./MISSING", false, false, "Unable to run ./MISSING\r\n"},  // PATH is not reached
      {"", true, false, "Unable to run \r\n"},
      {"TOOL", true, true, "Unable to run TOOL\r\n"},
  };
  for (const auto& c : cases) {
    Machine m({"bin/tool*"});
    if (!c.path_set) m.fake.environment.variables.erase("PATH");
    // An empty result stands for a process that could not be started. The attempt is still
    // recorded, hence the one run expected for this row.
    if (c.runner_fails) m.fake.processes.action = [](const ProcessSpec&) { return std::nullopt; };
    // A value other than 0 beforehand, so the check proves that the failure resets it.
    m.sys->v.errorlevel = 3;
    start_program(*m.sys, c.command);
    EXPECT_EQ(m.sys->v.errorlevel, 0) << c.command;
    EXPECT_EQ(m.fake.terminal.written, c.written) << c.command;
    EXPECT_EQ(m.fake.processes.ran.size(), c.runner_fails ? 1u : 0u) << c.command;
  }
}

TEST(ProgramsTest, ErrorlevelTakesTheExitCode) {
  Machine m({"bin/tool*"});
  m.fake.processes.exit_code = 200;
  start_program(*m.sys, "TOOL");
  EXPECT_EQ(m.sys->v.errorlevel, 200);
  // The second run goes through the other entry point and must replace the 200 left by the first.
  m.fake.processes.exit_code = 0;
  start_command_line(*m.sys, "true");
  EXPECT_EQ(m.sys->v.errorlevel, 0);
}

// An existing target is opened under its host spelling, so LOG.TXT becomes log.txt, while a new
// one keeps the typed spelling, as OUT.TXT does. A redirection that fails is reported and dropped,
// and the program runs without it.
TEST(ProgramsTest, Redirection) {
  struct Case {
    const char* command;
    const char* stdin_path;
    const char* stdout_path;
    bool append;
    const char* written;
  } cases[] = {
      {"TOOL <IN.TXT >OUT.TXT", "@/work/in.txt", "@/work/OUT.TXT", false, ""},
      {"TOOL >>LOG.TXT", "", "@/work/log.txt", true, ""},
      {"TOOL >>NEW.LOG", "", "@/work/NEW.LOG", true, ""},
      {"TOOL > nul", "", "/dev/null", false, ""},
      {"TOOL <nul:", "/dev/null", "", false, ""},
      {"TOOL <MISSING.TXT", "", "", false, "Unable to redirect.\r\n"},
      {"TOOL >NOWHERE/OUT.TXT", "", "", false, "Unable to redirect.\r\n"},
      {"TOOL >SUB", "", "", false, "Unable to redirect.\r\n"},  // a directory
      {"TOOL >", "", "", false, "Unable to redirect.\r\n"},
  };
  for (const auto& c : cases) {
    Machine m({"bin/tool*", "work/in.txt", "work/log.txt", "work/sub/"});
    start_program(*m.sys, c.command);
    ASSERT_EQ(m.fake.processes.ran.size(), 1u) << c.command;  // runs without what failed
    EXPECT_EQ(m.last_run().argv, Argv{m.at("bin/tool")}) << c.command;
    EXPECT_EQ(m.last_run().stdin_path, m.with_root(c.stdin_path)) << c.command;
    EXPECT_EQ(m.last_run().stdout_path, m.with_root(c.stdout_path)) << c.command;
    // The append flag means something only when there is an output file.
    if (*c.stdout_path) {
      EXPECT_EQ(m.last_run().stdout_append, c.append) << c.command;
    }
    EXPECT_EQ(m.fake.terminal.written, c.written) << c.command;
  }
  // ">" makes a new, empty file before the program starts; ">>" keeps what is there.
  Machine m({"bin/tool*", "work/old.txt"});
  // OLD.TXT has to resolve to the existing old.txt and empty it, not create a second file beside
  // it.
  start_program(*m.sys, "TOOL >OLD.TXT");
  EXPECT_EQ(testing::read_file(m.tree / "work/old.txt"), "");
}

TEST(ProgramsTest, WordsThatNameFilesAreHandedOverInTheHostSpelling) {
  Machine m({"bin/unzip*", "work/game.zip", "work/data/level.dat"});
  // Each word is a case of its own. For DATA/NEW.DAT only the existing directory is respelled, the
  // pattern *.ZIP is kept unexpanded, missing/X stays as typed, and the drive form C:DATA becomes
  // a full path while plain words stay relative.
  start_program(*m.sys, "UNZIP -o GAME.ZIP DATA\\LEVEL.DAT DATA/NEW.DAT " + m.at("WORK/*.ZIP") +
                            " missing/X -d C:DATA");
  EXPECT_EQ(m.last_run().argv,
            (Argv{m.at("bin/unzip"), "-o", "game.zip", "data/level.dat", "data/NEW.DAT",
                  m.at("work/*.ZIP"), "missing/X", "-d", m.at("work/data")}));

  // The archive deleted after unpacking comes back under its own spelling when it is packed.
  ASSERT_TRUE(delete_file(*m.sys, "GAME.ZIP"));
  // game.zip is gone from the disk, so its spelling can only come from what this same system
  // remembers of the deletion.
  start_program(*m.sys, "UNZIP GAME.ZIP");
  EXPECT_EQ(m.last_run().argv, (Argv{m.at("bin/unzip"), "game.zip"}));
}

TEST(ProgramsTest, TheScreenIsShownBeforeAndTheDisplayReadAfter) {
  Machine m({"bin/tool*"});
  // Frames are counted from here, so that any shown during the set-up do not matter.
  const size_t shown = m.fake.terminal.frames.size();
  // Called in place of the process, so changes made here look like those of a running program and
  // must be picked up once it ends.
  m.fake.processes.action = [&m](const ProcessSpec&) -> std::optional<int> {
    m.fake.terminal.video.video_mode = 7;  // the program switched to monochrome
    // The last row is counted from 0, so 49 gives the 50 rows checked below.
    m.fake.terminal.video.bios_last_row = 49;
    return 0;
  };
  start_program(*m.sys, "TOOL");
  EXPECT_EQ(m.fake.terminal.frames.size(), shown + 1);
  EXPECT_EQ(m.sys->display.kind, DisplayKind::Monochrome);
  EXPECT_EQ(m.sys->display.rows, 50);

  // Without the action the next run leaves the display alone, and the mode set here is what must
  // be read back.
  m.fake.processes.action = nullptr;
  m.fake.terminal.video.video_mode = 3;
  start_command_line(*m.sys, "true");
  EXPECT_EQ(m.fake.terminal.frames.size(), shown + 2);
  EXPECT_EQ(m.sys->display.kind, DisplayKind::Colour);

  start_program(*m.sys, "MISSING");  // nothing starts: nothing shown
  EXPECT_EQ(m.fake.terminal.frames.size(), shown + 2);
}

}  // namespace
}  // namespace quelm
