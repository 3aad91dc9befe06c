#include "host/line_reader.h"

#include <algorithm>
#include <cstring>

namespace quelm {
namespace {

constexpr size_t kPiece = 16384;
constexpr char kEndMark = '\x1A';

}  // namespace

LineReader::LineReader(std::unique_ptr<FileReader> file, Rules rules)
    : file_(std::move(file)), rules_(rules), buffer_(std::make_unique<char[]>(kPiece)) {}

LineReader::~LineReader() = default;

bool LineReader::fill() {
  if (ended_) return false;
  if (start_ < end_) return true;
  start_ = 0;
  end_ = file_->read(buffer_.get(), kPiece);
  ended_ = end_ == 0;
  return !ended_;
}

bool LineReader::at_end() {
  return !fill() || (rules_.ends_at_ctrl_z && buffer_[start_] == kEndMark);
}

bool LineReader::next(std::string& line) {
  if (at_end()) return false;
  // Up to one character beyond the limit is kept, so that a carriage return right before the
  // line end is recognised; the rest of a longer line is skipped without being kept.
  const size_t kept = rules_.longest == std::string::npos ? rules_.longest : rules_.longest + 1;
  line.clear();
  size_t length = 0;
  while (fill()) {
    const char* piece = buffer_.get() + start_;
    const size_t available = end_ - start_;
    const char* stop = static_cast<const char*>(std::memchr(piece, '\n', available));
    const size_t before_stop = stop ? static_cast<size_t>(stop - piece) : available;
    if (rules_.ends_at_ctrl_z) {
      if (const void* mark = std::memchr(piece, kEndMark, before_stop)) {
        stop = static_cast<const char*>(mark);
        ended_ = true;
      }
    }
    const size_t taken = stop ? static_cast<size_t>(stop - piece) : available;
    if (line.size() < kept) line.append(piece, std::min(taken, kept - line.size()));
    length += taken;
    start_ += taken;
    if (stop) {
      if (!ended_) ++start_;  // the line feed
      break;
    }
  }
  if (length == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > rules_.longest) line.resize(rules_.longest);
  return true;
}

}  // namespace quelm
