#pragma once
// Lines of a text file, read in pieces of a fixed size, so that a file of any size (a link to
// /dev/zero included) cannot exhaust the run.  A line feed ends a line and a carriage return
// right before it is dropped; the last line needs no line end.

#include <cstddef>
#include <memory>
#include <string>

#include "host/storage.h"

namespace quelm {

class LineReader {
 public:
  struct Rules {
    /// Only that many characters of a longer line are kept; the rest is skipped.
    size_t longest = std::string::npos;
    /// A Ctrl-Z (26) byte ends the file wherever it stands: nothing behind it is read.
    bool ends_at_ctrl_z = false;
  };

  LineReader(std::unique_ptr<FileReader> file, Rules rules);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// True at the end of the file (under `ends_at_ctrl_z`, also at a Ctrl-Z byte).
  bool at_end();
  /// The next line without its line end; false at the end.
  bool next(std::string& line);
  /// True once a read has failed rather than come to the end.
  bool failed() const { return file_->failed(); }

 private:
  /// True when a byte is waiting in the buffer (reading the next piece when it is empty).
  bool fill();

  std::unique_ptr<FileReader> file_;
  Rules rules_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;  ///< The next byte to read in buffer_.
  size_t end_ = 0;    ///< One past the last byte read into buffer_.
  bool ended_ = false;
};

}  // namespace quelm
