// Writes the bash completion of quelm-net and quelm-su from its template, with the words the
// programs take filled in from their own tables: @OPERATIONS@ becomes the archive kinds with
// their packing method tags and the code that packs nothing, @SUFFIXES@ the archive suffixes,
// @OPTIONS@ the options of both programs and @NETWORK_OPTIONS@ those of quelm-net alone.
//
//   quelm_completion TEMPLATE OUTPUT

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "texts/archive.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace {

std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

void add_unique(std::vector<std::string_view>& words, std::string_view word) {
  for (std::string_view known : words) {
    if (known == word) return;
  }
  words.push_back(word);
}

std::string operations() {
  namespace t = quelm::texts;
  std::vector<std::string_view> words;
  add_unique(words, t::kind_code_1);
  for (const auto& method : t::kind_1_methods) add_unique(words, method.tag);
  add_unique(words, t::kind_code_2);
  add_unique(words, t::kind_code_3);
  add_unique(words, t::kind_code_4);
  for (const auto& group : t::kind_4_method_groups) {
    for (const auto& method : group.rows) add_unique(words, method.tag);
  }
  add_unique(words, t::extra_accepted_code);
  return joined(words);
}

std::string suffixes() {
  namespace t = quelm::texts;
  return joined({t::suffix_1, t::suffix_2, t::suffix_3, t::suffix_4});
}

std::string options() {
  namespace t = quelm::texts;
  return joined({t::help_switch_1, t::long_help_switch, t::version_switch});
}

std::string network_options() {
  namespace t = quelm::texts;
  return joined({t::status_switch, t::clear_stale_switch});
}

void replace_all(std::string& text, std::string_view mark, const std::string& by) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text_stream;
  text_stream << in.rdbuf();
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::string text = text_stream.str();
  replace_all(text, "@OPERATIONS@", operations());
  replace_all(text, "@SUFFIXES@", suffixes());
  replace_all(text, "@OPTIONS@", options());
  replace_all(text, "@NETWORK_OPTIONS@", network_options());
  std::ofstream out(argv[2]);
  out << text;
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
