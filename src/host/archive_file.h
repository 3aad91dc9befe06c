#pragma once
// What the host's own archive readers share: the archive file held open, a buffered view of its
// bytes, and DOS dates and times as the times they mean.  Only the readers in src/host/ include
// it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quelm::archive_file {

/// The bytes read ahead at a time.
constexpr size_t kBlockBytes = 64 * 1024;

/// An archive file open for reading, closed at the end of its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

/// A buffered view of the file: the bytes at an offset, read ahead a block at a time.
class Window {
 public:
  Window(int fd, uint64_t file_size, size_t block = kBlockBytes)
      : fd_(fd), file_size_(file_size), buffer_(block) {}

  /// The `n` bytes at `offset`, or nullptr where the file ends before them or cannot be read
  /// (then error() gives the read's errno).
  const unsigned char* get(uint64_t offset, size_t n) {
    if (offset >= start_ && offset - start_ <= filled_ && filled_ - (offset - start_) >= n) {
      return buffer_.data() + (offset - start_);
    }
    if (offset > file_size_ || file_size_ - offset < n) return nullptr;
    if (buffer_.size() < n) buffer_.resize(n);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer_.size(), file_size_ - offset));
    start_ = offset;
    filled_ = 0;
    while (filled_ < want) {
      const ssize_t got = ::pread(fd_, buffer_.data() + filled_, want - filled_,
                                  static_cast<off_t>(offset + filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) break;
      filled_ += static_cast<size_t>(got);
    }
    return filled_ >= n ? buffer_.data() : nullptr;
  }
  int error() const { return error_; }

 private:
  int fd_;
  uint64_t file_size_;
  std::vector<unsigned char> buffer_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
  int error_ = 0;
};

/// DOS dates and times as the local times they mean.  The conversion asks for the time zone
/// each time, so it is made once an hour of the day, the span in which a zone's offset stays
/// the same, and the minutes and seconds are added to it.
class DosClock {
 public:
  int64_t ns_of(uint16_t date, uint16_t time) {
    const uint32_t hour = static_cast<uint32_t>(date) << 5 | time >> 11;
    if (hour != hour_) {
      std::tm tm{};
      tm.tm_hour = time >> 11;
      tm.tm_mday = date & 0x1f;
      tm.tm_mon = ((date >> 5) & 0x0f) - 1;
      tm.tm_year = (date >> 9) + 80;
      tm.tm_isdst = -1;
      hour_ = hour;
      hour_start_ = static_cast<int64_t>(std::mktime(&tm));
    }
    const int64_t seconds = hour_start_ + ((time >> 5) & 0x3f) * 60 + (time & 0x1f) * 2;
    return seconds * 1'000'000'000;
  }

 private:
  uint32_t hour_ = UINT32_MAX;
  int64_t hour_start_ = 0;
};

}  // namespace quelm::archive_file
