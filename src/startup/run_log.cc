// The run log for the administrator: a line when a run starts (once its command line and
// settings are read) and a line when it ends, however it ends, through the host's system log.
// The lines are made of name=value fields so that a log reader can pick them apart.

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/kinds.h"
#include "services/system.h"
#include "startup/startup.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/settings.h"
#include "texts/startup.h"

namespace quelm {
namespace {

/// One line of fields.
class LogLine {
 public:
  LogLine(System& sys, Fixed word) : sys_(sys), line_(text(word)) {}

  /// name=value; the value quoted when it holds a blank, a quote or a backslash, or is empty.
  void add(Fixed name, std::string_view value) {
    line_ += ' ';
    line_ += text(name);
    line_ += text(texts::log_field_mark);
    if (!value.empty() && value.find_first_of(" \t\"\\") == std::string_view::npos) {
      line_ += value;
      return;
    }
    line_ += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') line_ += '\\';
      line_ += c;
    }
    line_ += '"';
  }
  void add(Fixed name, Fixed value) { add(name, text(value)); }
  void add(Fixed name, int64_t number) { add(name, std::to_string(number)); }
  /// The milliseconds from `start` to `end`, when the run got to both.
  void add_span(Fixed name, int64_t start_ns, int64_t end_ns) {
    if (start_ns != 0 && end_ns >= start_ns) add(name, (end_ns - start_ns) / 1'000'000);
  }
  const std::string& line() const { return line_; }

 private:
  std::string text(Fixed fixed) const { return sys_.str.expand(fixed, false); }

  System& sys_;
  std::string line_;
};

/// The kind that packs the archive: the first whose code archive_operations holds.
std::string kind_name(System& sys) {
  for (const KindSpec& kind : kinds()) {
    if (sys.str.contains(sys.v.archive_operations, kind.code)) {
      return sys.str.expand(kind.code, false);
    }
  }
  return sys.str.expand(texts::log_none, false);
}

std::string or_none(System& sys, const std::string& value) {
  return value.empty() ? sys.str.expand(texts::log_none, false) : value;
}

/// Who runs what, where: the fields both lines begin with.
void add_run(System& sys, LogLine& line) {
  const Vars& v = sys.v;
  line.add(texts::log_user, sys.host.processes->user_name());
  line.add(texts::log_host, sys.host.processes->host_name());
  // The directory the run entered, once it has; until then as it was typed.
  line.add(texts::log_work, v.entered_work_dir.empty() ? sys.str.expand(texts::argument_2, false)
                                                       : v.entered_work_dir);
  line.add(texts::log_archive, v.archive_base_typed);
  line.add(texts::log_kind, kind_name(sys));
  line.add(texts::log_operations, v.archive_operations);
  line.add(texts::log_program, sys.str.expand(texts::argument_5, false));
}

bool log_wanted(System& sys) {
  return sys.host.run_log != nullptr &&
         sys.str.equal(sys.v.run_log_setting, texts::affirmative_word);
}

}  // namespace

void log_run_start(System& sys) {
  if (!log_wanted(sys)) return;
  LogLine line(sys, texts::log_start);
  add_run(sys, line);
  sys.host.run_log->write(line.line());
  sys.v.run_logged = true;
}

void note_slots(System& sys) {
  sys.v.logged_archive_slot = sys.v.in_use_marker_name;
  sys.v.logged_user_slot = sys.v.user_marker_name;
}

void log_run_end(System& sys) {
  const Vars& v = sys.v;
  if (!v.run_logged || sys.host.run_log == nullptr) return;
  LogLine line(sys, texts::log_end);
  add_run(sys, line);
  if (sys.edition.network) {
    line.add(texts::log_slot, or_none(sys, v.logged_archive_slot));
    line.add(texts::log_user_slot, or_none(sys, v.logged_user_slot));
  }
  // A signal is the cause even where a message followed it.
  if (const int signal = sys.host.end_requests->signal_number(); signal != 0) {
    line.add(texts::log_ended, texts::log_ended_signal);
    line.add(texts::log_signal_number, signal);
  } else if (v.shown_message_number != 0) {
    line.add(texts::log_ended, texts::log_ended_message);
    line.add(texts::log_message_number, v.shown_message_number);
    line.add(texts::log_message_key, v.message_key);
  } else {
    line.add(texts::log_ended, texts::log_ended_normal);
  }
  if (!v.failure_reason.empty()) line.add(texts::log_reason, v.failure_reason);
  line.add_span(texts::log_unpack_ms, v.unpack_started_ns, v.unpack_ended_ns);
  line.add_span(texts::log_program_ms, v.program_started_ns, v.program_ended_ns);
  line.add_span(texts::log_pack_ms, v.program_ended_ns, v.packing_ended_ns);
  sys.host.run_log->write(line.line());
}

}  // namespace quelm
