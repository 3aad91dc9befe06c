#include "archive/listing.h"

#include <algorithm>

#include "archive/kinds.h"

namespace quelm {
namespace {

/// "./a/b/" -> "a/b".
std::string normal_name(std::string_view name) {
  while (name.rfind("./", 0) == 0) name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name == ".") return std::string();
  return std::string(name);
}

EntryType type_of_mode(char first) {
  switch (first) {
    case 'd':
      return EntryType::directory;
    case 'l':
      return EntryType::link;
    case '-':
      return EntryType::file;
    default:
      return EntryType::other;
  }
}

/// arj v: after its rule, "001) name" and below it "rev host original compressed ratio date
/// time mode ...".
class ArjListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (text.rfind("------------ ---------- ---------- -----", 0) == 0) {
      in_body_ = !recognised;
      recognised = true;
      return;
    }
    if (!in_body_) return;
    if (pending_) {
      pending_ = false;
      const Fields f = fields(text, 8);
      const auto size = f.size() >= 3 ? number(f[2]) : std::nullopt;
      if (!size) {
        recognised = false;
        return;
      }
      ListedEntry e{name_, EntryType::file, *size, true};
      const char mode = f.size() >= 8 && !f[7].empty() ? f[7][0] : '-';
      if (mode == 'd') e.type = EntryType::directory;
      // "urw-r--r--": a hard link, stored without data of its own.
      if (mode == 'u') e.sized = false;
      entries.push_back(std::move(e));
      return;
    }
    const size_t mark = text.find(") ");
    if (mark == std::string_view::npos || mark == 0 || !number(text.substr(0, mark))) return;
    name_ = normal_name(text.substr(mark + 2));
    pending_ = true;
  }

 private:
  bool in_body_ = false;
  bool pending_ = false;
  std::string name_;
};

/// 7z l -slt: after "----------", blocks of "Key = value" lines, one block per entry.
class SevenZipListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (!recognised) {
      recognised = text == "----------";
      return;
    }
    const size_t eq = text.find(" = ");
    const std::string_view key = eq == std::string_view::npos ? text : text.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : text.substr(eq + 3);
    if (key == "Path") {
      finish();
      open_ = true;
      current_ = ListedEntry{normal_name(value), EntryType::file, 0, true};
    } else if (!open_) {
      return;
    } else if (key == "Size") {
      const auto size = number(value);
      current_.size = size.value_or(0);
      current_.sized = size.has_value();
    } else if (key == "Folder" && value == "+") {
      current_.type = EntryType::directory;
    } else if (key == "Attributes") {
      // "D drwxr-xr-x", "A -rw-r--r--", "A lrwxrwxrwx": the letters, then the mode.
      if (value.rfind('D', 0) == 0) current_.type = EntryType::directory;
      const size_t blank = value.find(' ');
      if (blank != std::string_view::npos && blank + 1 < value.size() && value[blank + 1] == 'l') {
        current_.type = EntryType::link;
      }
    }
  }
  void finish() override {
    if (open_) entries.push_back(current_);
    open_ = false;
  }

 private:
  bool open_ = false;
  ListedEntry current_;
};

/// tar -tv (or -xvv) with numeric owners and full times: "mode owner size date time name".
/// Every line is one of these: a listing with other lines is not tar's.
class TarListing : public ListingParser {
 public:
  TarListing() { recognised = true; }
  void line(std::string_view text) override {
    const Fields f = fields(text, 5);
    std::string_view rest = f.rest;
    if (f.size() < 5 || f[0].size() < 10 || rest.empty()) {
      // tar -xvv also notes the directories it makes on the way ("Creating directory: sub").
      if (!text.empty() && (f.size() < 2 || f[1] != "Creating")) recognised = false;
      return;
    }
    ListedEntry e;
    e.type = type_of_mode(f[0][0]);
    if (f[0][0] == 'h') {
      // A hard link: a file whose data is another entry's.
      e.type = EntryType::file;
      e.sized = false;
      rest = rest.substr(0, rest.find(" link to "));
    } else if (e.type == EntryType::link) {
      rest = rest.substr(0, rest.find(" -> "));
    }
    const auto size = number(f[2]);
    e.size = size.value_or(0);
    e.sized = e.sized && size.has_value() && e.type == EntryType::file;
    e.name = normal_name(unescaped(rest));
    if (!e.name.empty()) entries.push_back(std::move(e));
  }
};

/// unzip -Z -T: "Archive:" and "Zip file size:" lines, then "mode version os size type method
/// datetime name" for every entry, then the totals.
class ZipListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (!recognised) {
      recognised = text.rfind("Zip file size:", 0) == 0 || text == "Empty zipfile.";
      return;
    }
    const Fields f = fields(text, 7);
    const std::string_view rest = f.rest;
    if (f.size() < 7 || rest.empty() || (f[0][0] >= '0' && f[0][0] <= '9')) return;
    const auto size = number(f[3]);
    if (!size) return;
    ListedEntry e{normal_name(rest), type_of_mode(f[0][0]), *size, true};
    if (!rest.empty() && rest.back() == '/') e.type = EntryType::directory;
    if (e.type == EntryType::other) e.type = EntryType::file;
    if (!e.name.empty()) entries.push_back(std::move(e));
  }
};

// --- Running the archivers ----------------------------------------------------------------

/// Runs the words (the first names the program in the kind's archiver directory) in the work
/// directory; the exit code, or nothing when the program cannot be started.

}  // namespace

std::string unescaped(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\' || i + 1 >= name.size()) {
      out += name[i];
      continue;
    }
    const char next = name[++i];
    if (next >= '0' && next <= '7' && i + 2 < name.size()) {
      out += static_cast<char>((next - '0') * 64 + (name[i + 1] - '0') * 8 + (name[i + 2] - '0'));
      i += 2;
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 't') {
      out += '\t';
    } else {
      out += next;
    }
  }
  return out;
}

std::string_view WordSplitter::next() {
  while (at_ < line_.size() && line_[at_] == ' ') ++at_;
  if (at_ >= line_.size()) return {};
  // Listing lines are long and their words few: the blank after a word is searched for.
  const size_t begin = at_;
  at_ = std::min(line_.find(' ', at_), line_.size());
  return line_.substr(begin, at_ - begin);
}

std::string_view WordSplitter::rest() const {
  return at_ < line_.size() ? line_.substr(at_ + 1) : std::string_view();
}

Fields fields(std::string_view line, size_t most) {
  Fields out;
  most = std::min(most, Fields::kMost);
  WordSplitter words(line);
  while (out.count < most) {
    const std::string_view word = words.next();
    if (word.empty()) break;
    out.word[out.count++] = word;
  }
  out.rest = words.rest();
  return out;
}

std::optional<int64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::unique_ptr<ListingParser> make_arj_listing() {
  return std::make_unique<ArjListing>();
}
std::unique_ptr<ListingParser> make_7z_listing() {
  return std::make_unique<SevenZipListing>();
}
std::unique_ptr<ListingParser> make_tar_listing() {
  return std::make_unique<TarListing>();
}
std::unique_ptr<ListingParser> make_zip_listing() {
  return std::make_unique<ZipListing>();
}

std::optional<std::vector<ListedEntry>> read_listing(Storage& storage, const KindSpec& kind,
                                                     const std::string& path) {
  auto parser = kind.listing();
  if (!storage.read_lines(path, [&](std::string_view l) { parser->line(l); })) {
    return std::nullopt;
  }
  parser->finish();
  if (!parser->recognised) return std::nullopt;
  return std::move(parser->entries);
}

ListedIndex index_of(const std::vector<ListedEntry>& entries) {
  ListedIndex out;
  out.reserve(entries.size());
  for (const ListedEntry& e : entries) out[e.name] = &e;
  return out;
}

}  // namespace quelm
