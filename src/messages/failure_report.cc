// The run-stopped message: a step that ends the run hands up its reason, which is laid out on
// the message screen and written whole as one line on standard error.

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "services/system.h"
#include "texts/messages.h"

namespace quelm {
namespace {

/// A reason's line fits inside the red panel's frame, columns 7 to 72.
constexpr size_t kReasonRoom = 66;

/// `text` broken at blanks into lines of at most kReasonRoom characters (a longer word is cut).
std::vector<std::string> wrapped(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!current.empty() && current.size() + 1 + word.size() > kReasonRoom) {
      lines.push_back(current);
      current.clear();
    }
    if (!current.empty()) current += ' ';
    current += word.substr(0, kReasonRoom - current.size());
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

/// The targets := the first lines of `text` as it stands, one each; the last ends in the cut
/// mark when more would follow.
void lay_out(System& sys, std::string_view text, std::initializer_list<std::string*> targets) {
  std::vector<std::string> lines = wrapped(text);
  const bool cut = lines.size() > targets.size();
  lines.resize(targets.size());
  if (cut) {
    const std::string mark = sys.str.expand(texts::failure_cut_mark, false);
    lines.back() = lines.back().substr(0, kReasonRoom - mark.size()) + mark;
  }
  size_t n = 0;
  for (std::string* target : targets) sys.str.assign(*target, sys.str.literal(lines[n++]));
}

std::string fixed(System& sys, Fixed text) {
  return sys.str.expand(text, false);
}

/// "unpacking GAME.zip stopped"
std::string headline_of(System& sys, const Failure& failure) {
  return fixed(sys, texts::failure_step_words[static_cast<size_t>(failure.step)]) + " " +
         failure.file + fixed(sys, texts::failure_stopped);
}

}  // namespace

void report_failure(System& sys, const Failure& failure) {
  Vars& v = sys.v;
  std::string screen_headline = headline_of(sys, failure) + fixed(sys, texts::failure_headline_end);
  screen_headline[0] =
      static_cast<char>(std::toupper(static_cast<unsigned char>(screen_headline[0])));
  lay_out(sys, screen_headline, {&v.failure_headline});
  lay_out(sys, failure.detail, {&v.failure_detail_1, &v.failure_detail_2});
  lay_out(sys, failure.state, {&v.failure_state_1, &v.failure_state_2});
  lay_out(sys, failure.advice, {&v.failure_advice_1, &v.failure_advice_2});
  sys.str.assign(v.message_key, texts::key_run_stopped);
  show_message(sys);
  v.stop_code = static_cast<int16_t>(family_of(failure.step));
  write_failure_line(sys, failure);
}

void write_failure_line(System& sys, const Failure& failure) {
  Vars& v = sys.v;
  std::string reason = headline_of(sys, failure);
  const std::string separator = fixed(sys, texts::failure_part_separator);
  bool first = true;
  for (const std::string* part : {&failure.detail, &failure.state, &failure.advice}) {
    if (part->empty()) continue;
    reason += first ? fixed(sys, texts::failure_reason_start) : separator;
    reason += *part;
    first = false;
  }
  sys.host.terminal->write_error_line(v.own_name + fixed(sys, texts::failure_reason_start) +
                                      reason);
  v.failure_reason = std::move(reason);
}

}  // namespace quelm
