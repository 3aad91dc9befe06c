/*
 * Turns an archive's content into ListedEntry values in one of two ways: read_listing feeds a text
 * listing's lines to the kind's parser, and read_archive converts the entries the archive reader
 * calls back with. Both deliver through a callback, and an overload of each collects into a
 * vector. Afterwards restore_read_names can put names on disk in place of the reader's. index_of
 * has to come after that, since it holds views of the names.
 */
#include "archive/listing.h"

#include <algorithm>
#include <unordered_map>

#include "archive/kinds.h"
#include "archive/transaction.h"

namespace quelm {

// Strips each "./" in front and each slash at the end: "././a/b//" gives "a/b". The root, as "."
// or "./", comes out empty, which read_archive relies on to drop it.
std::string normal_name(std::string_view name) {
  while (name.rfind("./", 0) == 0) name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name == ".") return std::string();
  return std::string(name);
}

namespace {

/// arj v: after its rule, "001) name" and below it "rev host original compressed ratio date
/// time mode ...", then lines of times and, for a second name of a file, "HardLink -> name".
class ArjListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    // At the first rule recognised is still false, so the body opens; the next rule finds it true
    // and closes the body, and the lines after it are ignored.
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
      ListedEntry e{name_, EntryType::file, *size, true, {}};
      const char mode = f.size() >= 8 && !f[7].empty() ? f[7][0] : '-';
      if (mode == 'd') e.type = EntryType::directory;
      // "urw-r--r--": a hard link, stored without data of its own.
      if (mode == 'u') e.sized = false;
      entries.push_back(std::move(e));
      return;
    }
    constexpr std::string_view hard_link = "    HardLink -> ";
    // Only the entry just added can take the link, and only once. It is still in entries because
    // read_listing holds the last one back.
    if (text.rfind(hard_link, 0) == 0 && !entries.empty() && !entries.back().sized &&
        entries.back().second_name_of.empty()) {
      entries.back().second_name_of = normal_name(text.substr(hard_link.size()));
      return;
    }
    // The first mark splits the line, so "001) a) b" passes with the number 001 and the name "a)
    // b".
    const size_t mark = text.find(") ");
    if (mark == std::string_view::npos || mark == 0 || !number(text.substr(0, mark))) return;
    name_ = normal_name(text.substr(mark + 2));
    pending_ = true;
  }

 private:
  bool in_body_ = false;
  // Set by a name line: the line right after it is read as that name's details.
  bool pending_ = false;
  std::string name_;
};

}  // namespace

std::string unescaped(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\' || i + 1 >= name.size()) {
      out += name[i];
      continue;
    }
    const char next = name[++i];
    // i stands on the first digit, so two more characters must follow. "\101" gives 1 * 64 + 0 * 8
    // + 1 = 65, the letter A; a digit too near the end stands for itself.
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

// A word has at least one character, so an empty view can only mean the end of the line.
std::string_view WordSplitter::next() {
  while (at_ < line_.size() && line_[at_] == ' ') ++at_;
  if (at_ >= line_.size()) return {};
  // Listing lines are long and their words few: the blank after a word is searched for.
  const size_t begin = at_;
  at_ = std::min(line_.find(' ', at_), line_.size());
  return line_.substr(begin, at_ - begin);
}

// Skips just one blank, so further ones stay: after "ab" in "ab  cd" the rest is " cd". A word
// must have been taken first, or the line's first character is lost.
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

// Leading zeros are accepted and signs are not: "001" is 1, "-1" is nothing. 9223372036854775807
// still fits; one more overflows the addition.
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

bool read_listing(Storage& storage, const KindSpec& kind, const std::string& path,
                  const std::function<void(ListedEntry&&)>& each) {
  auto parser = kind.listing();
  std::vector<ListedEntry>& parsed = parser->entries;
  // With keep 1 and a, b and c parsed, a and b are handed on and erased while c stays, as the next
  // line may still change it. Only after finish() is the last one let go.
  const auto hand_on = [&](size_t keep) {
    if (parsed.size() <= keep) return;
    for (size_t i = 0; i + keep < parsed.size(); ++i) each(std::move(parsed[i]));
    parsed.erase(parsed.begin(), parsed.end() - static_cast<ptrdiff_t>(keep));
  };
  if (!storage.read_lines(path, [&](std::string_view l) {
        parser->line(l);
        hand_on(1);
      })) {
    return false;
  }
  parser->finish();
  hand_on(0);
  return parser->recognised;
}

std::optional<std::vector<ListedEntry>> read_listing(Storage& storage, const KindSpec& kind,
                                                     const std::string& path) {
  std::vector<ListedEntry> entries;
  if (!read_listing(storage, kind, path,
                    [&](ListedEntry&& e) { entries.push_back(std::move(e)); })) {
    return std::nullopt;
  }
  return entries;
}

bool read_archive(ArchiveReader& reader, const std::string& path, ArchivePass pass,
                  const std::function<void(ListedEntry&&)>& each, StepFailure* why,
                  const std::unordered_set<std::string>* checked, ArchiveFindings* found) {
  if (found != nullptr) found->read = true;
  DataChoice check;
  if (checked != nullptr) {
    check = [checked](const ArchivedEntry& a) { return checked->count(normal_name(a.name)) != 0; };
  }
  const auto hand_on = [&](const ArchivedEntry& a) {
    ListedEntry e{normal_name(a.name), EntryType::file, a.size, a.sized, {}};
    switch (a.type) {
      case ArchivedType::file:
        // One such file clears the flag for the whole archive; nothing here sets it again.
        if (found != nullptr && !a.owner_recorded && (a.mode & kSetIdBits) != 0) {
          found->set_id_owned = false;
        }
        break;
      case ArchivedType::directory:
        e.type = EntryType::directory;
        if (found != nullptr && a.mode_recorded) found->directory_modes.insert(a.mode & 07777);
        break;
      case ArchivedType::symlink:
        e.type = EntryType::link;
        break;
      case ArchivedType::hard_link:
        // A second name of a file: its size is the other entry's, its file that entry's.
        e.sized = false;
        e.second_name_of = normal_name(a.link_target);
        break;
      case ArchivedType::other:
        e.type = EntryType::other;
        break;
    }
    if (e.type != EntryType::file) e.sized = false;
    // The archive's root itself ("./" in a tar archive) is no entry.
    if (!e.name.empty()) each(std::move(e));
  };
  const ArchiveRead read = reader.read(path, pass, hand_on, check);
  if (read.ok) return true;
  // An error that names no entry is put down to the archive itself. On failure why must not be
  // null.
  why->file = read.entry.empty() ? path : read.entry;
  why->error = read.error;
  return false;
}

std::optional<std::vector<ListedEntry>> read_archive(ArchiveReader& reader, const std::string& path,
                                                     ArchivePass pass, StepFailure* why) {
  std::vector<ListedEntry> entries;
  if (!read_archive(
          reader, path, pass, [&](ListedEntry&& e) { entries.push_back(std::move(e)); }, why)) {
    return std::nullopt;
  }
  return entries;
}

// Notes only names that the reader changes. If "x1" and "x2" both read as "y", the first call
// stores y with x1 and the second clears the value; the empty value stays as the sign of an
// undecided name. Adding one name twice would clear it the same way.
void ReadNames::add(std::string_view name) {
  std::string read = kind_.read_name(name);
  if (read == name) return;
  const auto [at, added] = real_.try_emplace(std::move(read), name);
  if (!added) at->second.clear();
}

// Must follow the last add: a name checked before its key is noted would be missed. It catches
// names that add passed over because they read unchanged.
void ReadNames::check(std::string_view name) {
  // A name on disk that is the reader's name of another leaves the reader's name undecided.
  if (real_.empty()) return;
  if (const auto taken = real_.find(std::string(name)); taken != real_.end()) {
    taken->second.clear();
  }
}

void ReadNames::restore(std::string& name) const {
  if (real_.empty()) return;
  const auto found = real_.find(name);
  if (found != real_.end() && !found->second.empty()) name = found->second;
}

// Undecided names are left out, as a check could change nothing about them.
std::vector<std::string> ReadNames::read() const {
  std::vector<std::string> names;
  for (const auto& [read, on_disk] : real_) {
    if (!on_disk.empty()) names.push_back(read);
  }
  return names;
}

bool ReadNames::restores_any() const {
  return std::any_of(real_.begin(), real_.end(),
                     [](const auto& pair) { return !pair.second.empty(); });
}

void restore_read_names(const KindSpec& kind, std::vector<ListedEntry>& listed,
                        const std::vector<std::string_view>& names) {
  if (kind.read_name == nullptr || names.empty()) return;
  ReadNames real(kind);
  for (const std::string_view name : names) real.add(name);
  for (const std::string_view name : names) real.check(name);
  for (ListedEntry& e : listed) real.restore(e.name);
}

// The keys are views of the entries' own names, so renaming an entry or growing the vector
// afterwards leaves the index dangling.
ListedIndex index_of(const std::vector<ListedEntry>& entries) {
  ListedIndex out;
  out.reserve(entries.size());
  for (const ListedEntry& e : entries) out[e.name] = &e;
  return out;
}

}  // namespace quelm
