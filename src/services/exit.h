#pragma once
// Every end of the program goes through end_program(), which throws ProgramExit.  The two
// mains catch it, restore the terminal and return the code; tests catch it in-process.

namespace quelm {

struct ProgramExit {
  int code = 0;
};

[[noreturn]] inline void end_program(int code = 0) { throw ProgramExit{code}; }

}  // namespace quelm
