#include "archive/own_dirs.h"

#include "archive/kept.h"
#include "archive/paths.h"
#include "archive/transaction.h"
#include "archive/work_tree.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

enum class Owner { nobody, quelm, user };

bool carries_mark(System& sys, const std::string& mark) {
  Storage& storage = *sys.host.storage;
  if (storage.stat(mark).type != EntryType::file) return false;
  const std::string text = expanded(sys, texts::own_mark_text);
  int lines = 0;
  bool equal = false;
  storage.read_lines(mark, [&](std::string_view line) { equal = ++lines == 1 && line == text; });
  return equal && lines == 1;
}

/// A run killed between making the directory and writing the whole mark left it empty, or
/// holding the mark alone: QUELM's, since the mark is the first thing written into it.
bool holds_no_more_than_a_mark(System& sys, const std::string& dir, const std::string& mark) {
  const std::string name = last_component(mark);
  for (const std::string& entry : sys.host.storage->list_names(dir)) {
    if (entry != name) return false;
  }
  return true;
}

Owner owner_of(System& sys, const std::string& dir, const std::string& mark) {
  const EntryType type = sys.host.storage->stat(dir).type;
  if (type == EntryType::none) return Owner::nobody;
  if (type != EntryType::directory) return Owner::user;
  return carries_mark(sys, mark) || holds_no_more_than_a_mark(sys, dir, mark) ? Owner::quelm
                                                                              : Owner::user;
}

/// A kept directory made before the mark: it holds a record that reads whole.
bool holds_a_record(System& sys, const std::string& dir) {
  const std::string suffix = expanded(sys, texts::kept_record_suffix);
  for (const std::string& name : sys.host.storage->list_names(dir)) {
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        read_record(sys, dir + "/" + name)) {
      return true;
    }
  }
  return false;
}

bool write_mark(System& sys, const std::string& mark) {
  return sys.host.storage->write_file(mark, expanded(sys, texts::own_mark_text) + "\n");
}

}  // namespace

bool own_dirs_are_ours(System& sys, const Paths& p, StepFailure* why) {
  const auto refuse = [&](const std::string& entry) {
    why->step = StepFailure::Step::not_ours;
    why->file = entry;
    return false;
  };
  if (owner_of(sys, p.own_dir, p.own_mark) == Owner::user) return refuse(p.own_dir);
  switch (owner_of(sys, p.kept_dir, p.kept_mark)) {
    case Owner::nobody:
      return true;
    case Owner::quelm:
      // One left empty or with a mark cut short gets it whole.
      return carries_mark(sys, p.kept_mark) || write_mark(sys, p.kept_mark) || refuse(p.kept_dir);
    case Owner::user:
      if (sys.host.storage->stat(p.kept_dir).type == EntryType::directory &&
          holds_a_record(sys, p.kept_dir) && write_mark(sys, p.kept_mark)) {
        return true;
      }
      return refuse(p.kept_dir);
  }
  return true;
}

bool make_marked_dir(System& sys, const std::string& dir, const std::string& mark) {
  return sys.host.storage->make_dir(dir) && write_mark(sys, mark);
}

void remove_marked_dir(Storage& storage, const std::string& dir, const std::string& mark) {
  const std::string name = last_component(mark);
  bool emptied = true;
  for (const std::string& entry : storage.list_names(dir)) {
    if (entry != name) emptied = storage.remove_tree(dir + "/" + entry) && emptied;
  }
  // The mark goes last, and only with the directory: one that keeps something keeps it too.
  if (emptied) storage.remove_tree(dir);
}

}  // namespace quelm
