// The run log through syslog(3): the system logger (the journal, where it runs) files each
// line under the program's own name, with its process id, as a user-level notice.

#include <syslog.h>

#include <string>

#include "host/posix_host.h"

namespace quelm {
namespace {

class SyslogRunLog final : public RunLog {
 public:
  explicit SyslogRunLog(std::string ident) : ident_(std::move(ident)) {
    // openlog keeps the pointer: the name lives as long as this log.
    openlog(ident_.c_str(), LOG_PID, LOG_USER);
  }
  ~SyslogRunLog() override { closelog(); }
  SyslogRunLog(const SyslogRunLog&) = delete;
  SyslogRunLog& operator=(const SyslogRunLog&) = delete;

  void write(std::string_view line) override {
    const std::string text(line);
    syslog(LOG_NOTICE, "%s", text.c_str());
  }

 private:
  std::string ident_;
};

}  // namespace

std::unique_ptr<RunLog> make_posix_run_log(const std::string& ident) {
  return std::make_unique<SyslogRunLog>(ident);
}

}  // namespace quelm
