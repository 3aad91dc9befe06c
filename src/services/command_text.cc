/*
 * Scans command texts one character at a time and keeps no state between calls. Blanks and tabs
 * separate words throughout, and quotes get no special treatment. Redirections are taken out
 * first, so that splitting what remains yields only the command's words; the name tests ignore
 * case.
 */
#include "services/command_text.h"

#include "host/dos_files.h"
#include "texts/services.h"

namespace quelm {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ends_name(char c) {
  return is_blank(c) || c == '<' || c == '>' || c == '|';
}

/// True when the text so far ends in a word made of digits only ("2" in "ls 2").
bool ends_in_digit_word(const std::string& text) {
  // In "ls 2" the scan stops at index 3, just after a blank, so the result is true; in "ls2" it
  // stops after the s, so it is false.
  size_t i = text.size();
  while (i > 0 && is_digit(text[i - 1])) --i;
  return i < text.size() && (i == 0 || is_blank(text[i - 1]));
}

std::string_view trimmed(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

Redirection parse_redirection(std::string_view text) {
  Redirection r;
  std::string rest;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '<' && c != '>') {
      rest += c;
      ++i;
      continue;
    }
    const bool output = c == '>';
    const size_t sign_start = i;
    size_t sign_end = i + 1;
    if (output && sign_end < n && text[sign_end] == '>') ++sign_end;
    // The digit test looks at rest, the text before the sign less the redirections already taken
    // out. For "ls 2>err" that is "ls 2", so the sign stays and "err" is copied after it as
    // ordinary text.
    if ((sign_end < n && text[sign_end] == '&') || ends_in_digit_word(rest)) {
      // A descriptor form of the host shell: left in the text for the interpreter.
      rest.append(text.substr(sign_start, sign_end - sign_start));
      i = sign_end;
      continue;
    }
    i = sign_end;
    while (i < n && is_blank(text[i])) ++i;
    const size_t start = i;
    while (i < n && !ends_name(text[i])) ++i;
    std::string name(text.substr(start, i - start));
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (output) {
      r.has_output = true;
      r.output = std::move(name);
      // Set anew at each output sign: "a >>x >y" ends with output "y" and append false.
      r.append = sign_end - sign_start == 2;
    } else {
      r.has_input = true;
      r.input = std::move(name);
    }
  }
  r.command = std::string(trimmed(rest));
  return r;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // After trailing blanks start is at the end of the text; without this test an empty word would
    // be added.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool is_one_command_word(std::string_view text) {
  for (char c : text) {
    if (ends_name(c)) return false;
  }
  return true;
}

bool is_interpreter_command(std::string_view word) {
  for (const Fixed& command : texts::interpreter_commands) {
    if (same_name_ignoring_case(word, command.text)) return true;
  }
  return false;
}

bool is_null_device_name(std::string_view name) {
  // Must come before the search for the last mark: otherwise "NUL:" would be cut after its own
  // colon, leaving an empty component.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  const size_t mark = name.find_last_of("/\\:");
  const std::string_view last = mark == std::string_view::npos ? name : name.substr(mark + 1);
  return same_name_ignoring_case(last, texts::null_device_name.text);
}

std::string respell_words(std::string_view text,
                          const std::function<std::string(std::string_view)>& respell) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      out += text[i++];
      continue;
    }
    const size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // The result is not scanned again, so blanks in it stay.
    out += respell(text.substr(start, i - start));
  }
  return out;
}

}  // namespace quelm
