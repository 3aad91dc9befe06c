// The redirection parser and the word splitter on arbitrary command texts: what is left is
// a fixed point (parsing it again takes nothing more out), names hold no separators, and a
// text without signs passes through unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "services/command_text.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

void check_name(const std::string& name) {
  FUZZ_CHECK(name.find_first_of(" \t<>|") == std::string::npos);
}

void any_text(std::string_view text) {
  const quelm::Redirection r = quelm::parse_redirection(text);
  FUZZ_CHECK(r.command.size() <= text.size());
  FUZZ_CHECK(r.command == trimmed(r.command));
  FUZZ_CHECK(!r.append || r.has_output);
  FUZZ_CHECK(r.has_input || r.input.empty());
  FUZZ_CHECK(r.has_output || r.output.empty());
  check_name(r.input);
  check_name(r.output);

  const quelm::Redirection again = quelm::parse_redirection(r.command);
  FUZZ_CHECK(again.command == r.command);
  FUZZ_CHECK(!again.has_input && !again.has_output);

  if (text.find_first_of("<>") == std::string_view::npos) {
    FUZZ_CHECK(!r.has_input && !r.has_output);
    FUZZ_CHECK(r.command == trimmed(text));
  }

  size_t letters = 0;
  for (const std::string& word : quelm::split_words(text)) {
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.find_first_of(" \t") == std::string::npos);
    letters += word.size();
  }
  size_t non_blank = 0;
  for (char c : text) non_blank += is_blank(c) ? 0 : 1;
  FUZZ_CHECK(letters == non_blank);

  const std::string same =
      quelm::respell_words(text, [](std::string_view w) { return std::string(w); });
  FUZZ_CHECK(same == text);
  (void)quelm::is_null_device_name(text);
  (void)quelm::is_interpreter_command(text);
}

/// A command followed by one plain output or input redirection: the name comes back whole.
void command_and_redirection(FuzzedDataProvider& in) {
  std::string command;
  const size_t length = in.ConsumeIntegralInRange<size_t>(0, 40);
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(in.ConsumeIntegralInRange<int>(' ', '~'));
    command += (c == '<' || c == '>' || c == '|' || c == '&') ? 'x' : c;
  }
  std::string name;
  const size_t name_length = in.ConsumeIntegralInRange<size_t>(1, 12);
  for (size_t i = 0; i < name_length; ++i) {
    name += static_cast<char>(in.ConsumeIntegralInRange<int>('a', 'z'));
  }
  const int form = in.ConsumeIntegralInRange(0, 2);
  const std::string sign = form == 0 ? "<" : form == 1 ? ">" : ">>";
  const std::string gap = in.ConsumeBool() ? " " : "";
  const bool colon = in.ConsumeBool();
  // The sign must not follow a word of digits (that is the interpreter's descriptor form).
  const std::string text = command + " x " + sign + gap + name + (colon ? ":" : "");

  const quelm::Redirection r = quelm::parse_redirection(text);
  FUZZ_CHECK(r.command == trimmed(command + " x "));
  if (form == 0) {
    FUZZ_CHECK(r.has_input && r.input == name && !r.has_output);
  } else {
    FUZZ_CHECK(r.has_output && r.output == name && !r.has_input);
    FUZZ_CHECK(r.append == (form == 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '!') {
    FuzzedDataProvider in(data + 1, size - 1);
    command_and_redirection(in);
    return 0;
  }
  any_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
