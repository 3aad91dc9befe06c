/*
 * Carries symbolic links and second names of files through an archive format that cannot hold
 * them, as lines of text in a file packed beside the entries. While packing, the walk fills a
 * LinkRecord through note_packed_file and record_carries, finish_record then prunes it, and
 * add_record writes it out and runs the archiver once more to add it. While unpacking,
 * restore_links parses the text and hands each entry to LinkMaker, which checks the name and makes
 * the link below the staging directory. Failures travel up as false, with the name and reason left
 * in the caller's StepFailure. The writer and the parser must change together, since the parser
 * refuses text that departs from the written form.
 */
#include "archive/link_record.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "archive/paths.h"
#include "archive/staging.h"
#include "archive/transaction.h"
#include "archive/work_tree.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

constexpr std::string_view kName = texts::link_record_name.text;

/// The name or target with its backslashes, tabs and line ends escaped, as `unescaped` reads
/// them.
std::string escaped(std::string_view text) {
  // A tab separates fields and a line end closes an entry, so a raw one inside a name would split
  // it. The backslash is doubled to keep a name holding a real backslash and a "t" apart from one
  // holding a tab.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// The text `escaped` wrote; nothing for a backslash before anything else, or an empty text.
std::optional<std::string> unescaped(std::string_view text) {
  // Refusing empty text here means no name or target that parse_record returns is empty.
  if (text.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the text has none and
    // makes the field invalid.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

/// The tab-separated fields of a line, each unescaped; nothing when one is not whole.
std::optional<std::vector<std::string>> fields(std::string_view line) {
  std::vector<std::string> out;
  for (;;) {
    const size_t tab = line.find('\t');
    // Splitting comes before unescaping, so an escaped tab cannot be taken for a separator.
    // Without a further tab the rest of the line is the field, and a tab at the very end leaves an
    // empty last field, which is refused.
    auto field = unescaped(line.substr(0, tab));
    if (!field) return std::nullopt;
    out.push_back(std::move(*field));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

/// `word` and a blank at the start of `line`, taken off it.
bool take_word(std::string_view& line, Fixed word) {
  // The line must be longer than the word, or the look at the character after it would pass the
  // end. On false the line is untouched, so the caller can try the next word.
  if (line.size() <= word.text.size() || line.substr(0, word.text.size()) != word.text ||
      line[word.text.size()] != ' ') {
    return false;
  }
  line.remove_prefix(word.text.size() + 1);
  return true;
}

/// A name that stays inside the directory it is unpacked into: relative, and no component
/// empty, "." or "..".
bool stays_inside(std::string_view name) {
  // Parts are checked one by one: "a/b" passes, while "a//b" and "a/" each yield an empty part and
  // fail.
  if (name.empty() || name[0] == '/') return false;
  for (;;) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

/// Refuses the entry `name` of the record for `reason`; false, for returning.
bool refuse(StepFailure* why, const std::string& name, Fixed reason) {
  why->file = name;
  why->error = std::string(reason.text);
  return false;
}

/// The whole regular file; nothing when it cannot be read.
std::optional<std::string> read_whole(Storage& storage, const std::string& path) {
  const auto reader = storage.open_regular(path);
  if (!reader) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (const size_t n = reader->read(buffer, sizeof buffer)) text.append(buffer, n);
  // A count of zero ends the loop, so a failure is asked for afterwards to keep a partly read text
  // from passing as whole.
  if (reader->failed()) return std::nullopt;
  return text;
}

/// Makes the links of the record below the staging directory, each directory on the way to
/// a name made when the unpacker wrote none.
class LinkMaker {
 public:
  LinkMaker(Storage& storage, const Paths& p, StepFailure* why)
      : storage_(storage), root_(p.staging), staging_(p.staging + "/"), why_(why) {}

  bool link(const LinkRecord::Link& l) {
    // Besides checking the name, this makes its missing directories, so the link has a place to
    // go.
    if (!free_name(l.name)) return false;
    return attempt(why_, l.name,
                   [&] { return storage_.make_link(staging_ + l.name, l.target, l.modified_ns); });
  }

  /// The names after the first become names of its file; a name the unpacker wrote as a copy
  /// of it (a file of its size) is replaced.
  bool hard(const std::vector<std::string>& names) {
    // Needs a group that is not empty; parse_record lets only groups of two or more names through.
    const std::string& first = names.front();
    if (!directories_on_the_way(first)) return false;
    const EntryStat file = storage_.stat(staging_ + first);
    if (file.type != EntryType::file) return refuse(why_, first, texts::link_record_no_file);
    for (size_t i = 1; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (!stays_inside(name)) return refuse(why_, name, texts::link_record_climbs);
      if (!directories_on_the_way(name)) return false;
      const EntryStat there = storage_.stat(staging_ + name);
      // Has to come before the size test: a name already joined to the file has the same size too,
      // and if the record repeated the first name, removing it would delete the very file to link
      // from.
      if (there.type == EntryType::file && there.inode == file.inode) continue;
      if (there.type == EntryType::file && there.size == file.size) {
        if (!attempt(why_, name, [&] { return storage_.remove_file(staging_ + name); })) {
          return false;
        }
      } else if (there.type != EntryType::none) {
        return refuse(why_, name, texts::link_record_taken);
      }
      if (!attempt(why_, name,
                   [&] { return storage_.make_hard_link(staging_ + first, staging_ + name); })) {
        return false;
      }
    }
    return true;
  }

  /// Gives each directory that held a name made its unpacked time back.
  void put_back_times() {
    // Making or removing an entry changes its directory's time, so this runs after all such work.
    // The order among directories does not matter, since setting one's time leaves its parent's
    // alone.
    for (const auto& [dir, time] : times_) storage_.set_modified(staging_ + dir, time);
  }

 private:
  /// True when nothing is at `name` and every directory on the way to it is a real one.
  bool free_name(const std::string& name) {
    if (!stays_inside(name)) return refuse(why_, name, texts::link_record_climbs);
    if (!directories_on_the_way(name)) return false;
    if (storage_.stat(staging_ + name).type != EntryType::none) {
      return refuse(why_, name, texts::link_record_taken);
    }
    return true;
  }

  bool directories_on_the_way(const std::string& name) {
    if (!stays_inside(name)) return refuse(why_, name, texts::link_record_climbs);
    // The time the unpacker gave the directory that gets the name, before anything is made.
    const size_t last = name.find_last_of('/');
    if (last != std::string::npos) {
      const std::string dir = name.substr(0, last);
      // The time is taken at the first name that finds the directory there; a later look would see
      // the time changed by the names made since.
      if (!times_.count(dir)) {
        const EntryStat found = walked_entry(storage_, root_, dir);
        if (found.type == EntryType::directory) times_.emplace(dir, found.modified_ns);
      }
    }
    // Goes from the outermost directory inwards and leaves out the last part: for "a/b/c" it looks
    // at "a", then "a/b". Each missing directory is thus made inside one that exists.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      const std::string dir = name.substr(0, slash);
      const EntryType type = storage_.stat(staging_ + dir).type;
      // A link on the way, possibly one made from an earlier entry of this record, would lead the
      // new name to another place.
      if (type == EntryType::link) return refuse(why_, name, texts::link_record_through_link);
      if (type == EntryType::none) {
        if (!attempt(why_, dir, [&] { return storage_.make_dir(staging_ + dir); })) return false;
      } else if (type != EntryType::directory) {
        return refuse(why_, name, texts::link_record_taken);
      }
    }
    return true;
  }

  Storage& storage_;
  const std::string root_;
  const std::string staging_;
  StepFailure* why_;
  // Keyed by the directory's path relative to the staging directory.
  std::unordered_map<std::string, int64_t> times_;
};

}  // namespace

bool record_carries(Storage& storage, const Paths& p, const KindSpec& kind, const WorkEntry& e,
                    Fixed reason, LinkRecord& record) {
  if (kind.record.symbolic_links && e.stat.type == EntryType::link) {
    std::string target = storage.read_link(p.work + "/" + e.name);
    // An empty target could not be read back, as an empty field makes the whole record invalid, so
    // the entry is reported as not carried.
    if (target.empty()) return false;
    record.links.push_back({e.name, std::move(target), e.stat.modified_ns});
    return true;
  }
  if (kind.record.hard_links && !kind.second_names.text.empty() &&
      reason.text == kind.second_names.text) {
    // The group exists only if note_packed_file has already met the file under its packed name, so
    // that call must come first for the same inode; otherwise the name is not carried.
    const auto group = record.group_of.find(e.stat.inode);
    if (group == record.group_of.end()) return false;
    record.hard[group->second].push_back(e.name);
    return true;
  }
  return false;
}

void note_packed_file(const KindSpec& kind, const WorkEntry& e, LinkRecord& record) {
  if (!kind.record.hard_links || e.stat.type != EntryType::file || e.stat.links < 2) return;
  // The size before the push is the index the new group will get: with two groups present, a new
  // inode maps to 2. For a known inode emplace changes nothing and returns the index already held.
  const auto [group, added] = record.group_of.emplace(e.stat.inode, record.hard.size());
  if (added) {
    record.hard.push_back({e.name});
  } else {
    record.hard[group->second].push_back(e.name);
  }
}

void finish_record(LinkRecord& record) {
  // A file can have further names that the walk never met; its group of one has nothing to join,
  // and parse_record would refuse it. Erasing shifts the indexes in group_of, so the map is
  // cleared and no more entries may be noted afterwards.
  std::erase_if(record.hard, [](const std::vector<std::string>& g) { return g.size() < 2; });
  record.group_of.clear();
}

std::string record_text(const LinkRecord& record) {
  std::string out = std::string(texts::link_record_header.text) + "\n";
  for (const LinkRecord::Link& l : record.links) {
    // The time stands before the first blank and the name after it, so blanks inside names need no
    // escaping.
    out.append(texts::link_record_link_word.text).append(" ");
    out += std::to_string(l.modified_ns) + " " + escaped(l.name) + "\t" + escaped(l.target) + "\n";
  }
  for (const std::vector<std::string>& names : record.hard) {
    out.append(texts::link_record_hard_word.text);
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? " " : "\t") + escaped(names[i]);
    out += "\n";
  }
  out.append(texts::link_record_end_word.text).append(" ");
  // The closing line counts entries, not names: two links and one group of five names give 3.
  return out + std::to_string(record.links.size() + record.hard.size()) + "\n";
}

std::optional<LinkRecord> parse_record(std::string_view text) {
  LinkRecord record;
  const auto next_line = [&text](std::string_view& line) {
    const size_t end = text.find('\n');
    // A last line without its line end does not count as a line, so a text cut off there is
    // refused.
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  if (!next_line(line) || line != texts::link_record_header.text) return std::nullopt;
  while (next_line(line)) {
    if (take_word(line, texts::link_record_link_word)) {
      const size_t blank = line.find(' ');
      int64_t time = 0;
      const std::string_view digits = line.substr(0, blank);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
      // The digits must be used up entirely, so "12x", an empty number and one too large for 64
      // bits are all refused. The missing blank is also caught here, before the position after it
      // is used.
      if (blank == std::string_view::npos || error != std::errc() ||
          end != digits.data() + digits.size()) {
        return std::nullopt;
      }
      auto parts = fields(line.substr(blank + 1));
      if (!parts || parts->size() != 2) return std::nullopt;
      record.links.push_back({std::move((*parts)[0]), std::move((*parts)[1]), time});
    } else if (take_word(line, texts::link_record_hard_word)) {
      auto names = fields(line);
      if (!names || names->size() < 2) return std::nullopt;
      record.hard.push_back(std::move(*names));
    } else if (take_word(line, texts::link_record_end_word)) {
      const size_t lines = record.links.size() + record.hard.size();
      // The count is compared as text, so "03" does not match 3, and nothing may follow the
      // closing line.
      if (!text.empty() || line != std::to_string(lines)) return std::nullopt;
      return record;
    } else {
      return std::nullopt;
    }
  }
  // The lines ran out before a closing line, so the record is incomplete.
  return std::nullopt;
}

bool add_record(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                const LinkRecord& record, bool over_old, std::vector<WorkEntry>& entry,
                StepFailure* why) {
  // An empty record still goes in over an old archive, where its header and a count of 0 replace
  // what an older record said.
  if (kind.record.add == nullptr || (record.empty() && !over_old)) return true;
  Storage& storage = *sys.host.storage;
  const std::string path = p.own_dir + "/" + std::string(kName);
  // The list file names the record alone, relative to the directory the archiver is given below.
  // Failure of either write is reported as the same step.
  if (!attempt(why, path, [&] { return storage.write_file(path, record_text(record)); }) ||
      !attempt(why, p.file_list,
               [&] { return storage.write_file(p.file_list, std::string(kName) + "\n"); })) {
    why->step = StepFailure::Step::file_list;
    return false;
  }
  Words argv = kind.record.add(sys, kind, p, method);
  // Built before argv is moved into the call, as its first word is needed for the failure report.
  std::string program = sys.v.archiver_dir[kind.index] + argv.front();
  const std::optional<int> code = run_archiver(sys, kind, std::move(argv), p.own_dir, {},
                                               kind.record.list_on_input ? p.file_list : "");
  // Exit codes from 0 up to the kind's limit pass: with a limit of 1, both 0 and 1 are accepted.
  if (!code || *code < 0 || *code > kind.pack_exit_limit) {
    why->step = StepFailure::Step::pack;
    why->program = std::move(program);
    why->exit_code = code;
    return false;
  }
  entry.push_back({std::string(kName), storage.stat(path)});
  return true;
}

bool restore_links(System& sys, const Paths& p, const ListedEntry& held,
                   std::vector<ListedEntry>& made, StepFailure* why) {
  Storage& storage = *sys.host.storage;
  const std::string path = p.staging + "/" + std::string(kName);
  std::optional<LinkRecord> record;
  // An entry listed as anything but a file is not read at all and ends in the same refusal as a
  // damaged text.
  if (held.type == EntryType::file) {
    if (const auto text = read_whole(storage, path)) record = parse_record(*text);
  }
  if (!record) return refuse(why, std::string(kName), texts::link_record_not_whole);

  LinkMaker maker(storage, p, why);
  // On a refusal the links made so far stay in the staging directory and in `made`; nothing is
  // undone here.
  for (const LinkRecord::Link& l : record->links) {
    if (!maker.link(l)) return false;
    // The size entered for a link is the length of its target, so "../lib" gives 6.
    made.push_back({l.name, EntryType::link, static_cast<int64_t>(l.target.size()), true, {}});
  }
  for (const std::vector<std::string>& group : record->hard) {
    if (!maker.hard(group)) return false;
    for (const std::string& name : group) made.push_back({name, EntryType::file, 0, false, {}});
  }
  // The record goes only after every link is made, and before the directory times are put back.
  if (!attempt(why, path, [&] { return storage.remove_file(path); })) return false;
  maker.put_back_times();
  return true;
}

}  // namespace quelm
