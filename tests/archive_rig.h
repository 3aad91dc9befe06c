#pragma once
// What the archive handling tests share: a run past its start-up on the fake host, in a real
// temporary tree with stand-in archivers that write and list what they are told.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/repack.h"
#include "archive/transaction.h"
#include "host_tree.h"
#include "runcontrol/runcontrol.h"
#include "services/files.h"
#include "startup/startup.h"
#include "support/fake_host.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

inline std::string fixture(const std::string& name) {
  return testing::read_file(fs::path(QUELM_SOURCE_DIR) / "tests" / "fixtures" / name);
}

/// A run past its start-up on the fake host: a home directory, a work directory (the current
/// one) and a directory of stand-in archivers, with the variables the start-up would set.
struct Rig {
  explicit Rig(const Edition& edition = kSingleUserEdition,
               const std::vector<std::string>& files = {}) {
    for (const char* entry : {"home/", "work/", "bin/arj*", "bin/7z*", "bin/tar*", "bin/gzip*",
                              "bin/unzip*", "bin/zip*"}) {
      tree.add(entry);
    }
    for (const std::string& file : files) tree.add(file);
    sys = fake.make_system(edition);
    Vars& v = sys->v;
    v.program_title = std::string(edition.program_title);
    v.edition_label = std::string(edition.edition_label);
    v.maker_line = std::string(texts::maker_line.text);
    v.home_dir = at("home/");
    v.work_drive = "C:";
    v.work_dir = at("work");
    v.archive_base = "GAME";
    v.side_file_base = v.home_dir + "GAME";
    v.archive_operations = "NONE";
    v.program_name = "PLAY";
    for (std::string& dir : v.archiver_dir) dir = at("bin/");
    v.use_archive_listing = "YES";
    v.per_file_allowance = 4096;
    v.closing_screen_seconds = 0;
    fake.environment.variables["PATH"] = at("bin");
    // The five fixed arguments: the program runs alone.
    fake.environment.args.assign(6, "x");
    EXPECT_FALSE(testing::ends_program([this] { enter_work_dir(*sys); }));
  }

  std::string at(const std::string& relative) const { return tree.root() + "/" + relative; }
  bool exists(const std::string& relative) const { return fs::exists(tree / relative); }
  /// The directory `relative` carries QUELM's mark, as the ones a run makes do.
  void mark(const std::string& relative) const {
    fs::create_directories(tree / relative);
    testing::write_file(tree / relative / std::string(texts::own_mark_name.text),
                        std::string(texts::own_mark_text.text) + "\n");
  }

  /// True when the step ended the program.
  bool ends(const std::function<void(System&)>& step) {
    return testing::ends_program([&] { step(*sys); });
  }

  /// Every program started, with the tree's root written as "@".
  std::vector<Argv> ran() const {
    std::vector<Argv> all;
    for (const ProcessSpec& spec : fake.processes.ran) {
      Argv argv;
      for (const std::string& word : spec.argv) argv.push_back(rooted(word));
      all.push_back(argv);
    }
    return all;
  }
  std::string rooted(std::string word) const {
    const std::string& root = tree.root();
    for (size_t at; (at = word.find(root)) != std::string::npos;)
      word.replace(at, root.size(), "@");
    return word;
  }

  testing::HostTree tree;
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
};

/// Relative path -> content.
using Files = std::map<std::string, std::string>;

struct Kind {
  const char* code;
  const char* suffix;
  bool moves;  ///< The kind removes what it packed.
};

inline const Kind& kind_of(const std::string& operations) {
  static const Kind kinds[] = {
      {"ARJ", ".arj", false}, {"7ZP", ".7z", true}, {"TGZ", ".tgz", false}, {"ZIP", ".zip", true}};
  for (const Kind& kind : kinds) {
    if (operations.find(kind.code) != std::string::npos) return kind;
  }
  return kinds[3];
}

inline std::string basename_of(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

/// The listing the archiver named by `program` writes of `files`, in its own format.
inline std::string listing_of(const std::string& program, const Files& files) {
  std::ostringstream out;
  int n = 0;
  if (program == "arj") out << "------------ ---------- ---------- -----\n";
  if (program == "7z") out << "----------\n";
  if (program == "unzip") out << "Archive:  x\nZip file size: 1 bytes, number of entries: 1\n";
  std::set<std::string> dirs;
  for (const auto& [name, content] : files) {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (program == "arj" || !dirs.insert(name.substr(0, slash)).second) continue;
      const std::string dir = name.substr(0, slash);
      if (program == "7z") out << "Path = " << dir << "\nSize = 0\nAttributes = D drwxr-xr-x\n\n";
      if (program == "unzip")
        out << "drwxr-xr-x  3.0 unx  0 bx stor 20261220.120717 " << dir << "/\n";
      if (program == "tar") out << "drwxr-xr-x 0/0 0 2026-12-20 12:07:17 ./" << dir << "/\n";
    }
    const size_t size = content.size();
    if (program == "arj") {
      out << "00" << ++n << ") " << name << "\n 11 UNIX  " << size << "  " << size
          << " 1.000 26-12-20 12:07:17 -rw-r--r-- ---  +0\n";
    } else if (program == "7z") {
      out << "Path = " << name << "\nSize = " << size << "\nAttributes = A -rw-r--r--\n\n";
    } else if (program == "unzip") {
      out << "-rw-r--r--  3.0 unx  " << size << " tx stor 20261220.120717 " << name << "\n";
    } else {
      out << "-rw-r--r-- 0/0 " << size << " 2026-12-20 12:07:17 ./" << name << "\n";
    }
  }
  if (program == "arj") out << "------------ ---------- ---------- -----\n";
  return out.str();
}

/// Stand-in archivers for the transactions, and the archive reader beside them.  Listings
/// and readings of `archive`; an unpacker writes its files into the directory its command
/// names (`written`, when set, instead: what a full disk leaves, or names the unpacker
/// changed); a packer writes the temporary archive it names, which is then listed and read as
/// `packed` (what holds is what it writes: `packed` or the work directory's files as given).
struct FakeArchivers {
  Files archive;
  std::optional<Files> written;
  std::optional<Files> packed;
  int pack_exit = 0;
  /// What the archiver's test of an archive (7z t) ends with.
  int test_exit = 0;
  /// The entry whose data the reader finds damaged.
  std::string damaged;
  std::vector<std::string> seen_before_packing;  ///< entries of the work directory then
  std::function<void()> while_packing;           ///< what else happens while the packer runs
  /// A packer run in the transaction's directory adds QUELM's record of links written there.
  bool adds_record = true;
  /// The solid block the reader gives each entry; an entry not named has none.
  std::map<std::string, int64_t> blocks;
  /// The mode the reader gives a directory (named without its '/'); one not named records
  /// none.
  std::map<std::string, uint32_t> modes;

  std::optional<int> operator()(const ProcessSpec& spec, const std::string& work) {
    const std::string program = basename_of(spec.argv[0]);
    const auto has = [&](const std::string& word) {
      return std::find(spec.argv.begin(), spec.argv.end(), word) != spec.argv.end();
    };
    const bool packing = has("a") || program == "zip" || has("-czf");
    if (packing) {
      for (const auto& entry : fs::recursive_directory_iterator(work)) {
        seen_before_packing.push_back(fs::relative(entry.path(), work).string());
      }
      for (const std::string& word : spec.argv) {
        // The temporary archive, not a switch that names it.
        if (word.size() > 4 && word[0] == '/' && word.substr(word.size() - 4) == ".new")
          testing::write_file(word, "x");
      }
      if (while_packing) while_packing();
      const fs::path record = fs::path(spec.working_dir) / "QUELMLNK.TXT";
      if (adds_record && fs::path(spec.working_dir).filename() == ".quelm-tmp" &&
          fs::exists(record)) {
        (packed ? *packed : archive)["QUELMLNK.TXT"] = testing::read_file(record);
      }
      return pack_exit;
    }
    if (program == "7z" && has("t")) return test_exit;
    const Files& listed = packed ? *packed : archive;
    std::string target;
    for (size_t i = 1; i < spec.argv.size(); ++i) {
      const std::string& word = spec.argv[i];
      // arj unpacks into its working directory.
      if (program == "arj" && has("x")) target = spec.working_dir;
      if (program == "7z" && word.rfind("-o", 0) == 0) target = word.substr(2);
      if ((word == "-C" || word == "-d") && i + 1 < spec.argv.size()) target = spec.argv[i + 1];
    }
    if (!target.empty()) {
      for (const auto& [name, content] : written ? *written : archive) {
        fs::create_directories((fs::path(target) / name).parent_path());
        testing::write_file(fs::path(target) / name, content);
      }
    }
    if (!spec.stdout_path.empty())
      testing::write_file(spec.stdout_path, listing_of(program, listed));
    return 0;
  }

  /// The archive reader's reading of the archive at `path`: the entries listed, each directory
  /// on the way first, as an archive of the kind its name's suffix names; the damaged entry
  /// fails where `reader` checks its data.
  ArchiveRead read(const testing::FakeArchiveReader& reader, const std::string& path,
                   const std::function<void(const ArchivedEntry&)>& each) const {
    std::set<std::string> dirs;
    for (const auto& [name, content] : packed ? *packed : archive) {
      for (size_t slash = name.find('/'); slash != std::string::npos;
           slash = name.find('/', slash + 1)) {
        if (const std::string dir = name.substr(0, slash); dirs.insert(dir).second) {
          const auto mode = modes.find(dir);
          each({.name = dir + "/",
                .type = ArchivedType::directory,
                .mode = mode == modes.end() ? 0777 : mode->second,
                .mode_recorded = mode != modes.end()});
        }
      }
      const auto block = blocks.find(name);
      const ArchivedEntry entry{.name = name,
                                .size = static_cast<int64_t>(content.size()),
                                .block = block == blocks.end() ? -1 : block->second};
      if (name == damaged && reader.checks_data(entry)) return {false, name, "bad CRC"};
      each(entry);
    }
    return {true, {}, {}, format_named(path)};
  }

  /// The format of the kind whose suffix ends `path`, or the temporary archive's name of it.
  static ArchiveFormat format_named(std::string path) {
    if (path.ends_with(".new")) path.resize(path.size() - 4);
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const KindSpec& kind : kinds()) {
      std::string suffix(kind.suffix.text);
      std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (path.ends_with(suffix)) return kind.format;
    }
    return ArchiveFormat::other;
  }
};

/// The archive reader reads what `archivers` hold.
inline void serve_reading(Rig& rig, const FakeArchivers& archivers) {
  const testing::FakeArchiveReader& reader = rig.fake.archives;
  rig.fake.archives.action = [&archivers, &reader](
                                 const std::string& path, ArchivePass,
                                 const std::function<void(const ArchivedEntry&)>& each) {
    return archivers.read(reader, path, each);
  };
}

inline void serve(Rig& rig, FakeArchivers& archivers) {
  const std::string work = rig.at("work");
  rig.fake.processes.action = [&archivers, work](const ProcessSpec& spec) {
    return archivers(spec, work);
  };
  serve_reading(rig, archivers);
}

inline const Files kArchived{{"play.sh", "echo\n"}, {"sub/data.txt", "data 12345\n"}};

}  // namespace quelm
