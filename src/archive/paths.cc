/*
 * Derives the full set of host paths for one archive from the work directory, the fixed texts and
 * the archive's name. paths_of fills them in order, since later paths are built from earlier ones.
 * It looks for an existing archive first; if there is none, new_archive_path chooses the spelling
 * for a new one, with help from the record left in the kept directory.
 */
#include "archive/paths.h"

#include "archive/kept.h"
#include "archive/kinds.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

// The added slash keeps a sibling out: with dir "/work", "/work/a/b" gives "a/b", while "/work2/a"
// gives an empty string.
std::string relative_to(const std::string& dir, const std::string& path) {
  const std::string prefix = dir + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
}

// Changes a to z alone, so the bytes of other letters pass through whatever the locale.
std::string in_capitals(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

/// Where an archive that is not there is created: under the spelling of this archive when it
/// was last unpacked or packed here (by any run), else as the user typed its name, else as
/// it stands in capitals.
std::optional<std::string> new_archive_path(System& sys, const KindSpec& kind, const Paths& p) {
  const auto plain = sys.files.resolve(sys.str.expand(archive_file(sys, kind), true), true);
  if (!plain) return std::nullopt;
  // A record or a typed name counts only where it differs from the plain path in case alone. One
  // that leads to another file is passed over, so these sources can change the spelling but not
  // the place.
  if (const auto record = read_record(sys, p.record);
      record && same_name_ignoring_case(record->path, *plain)) {
    return record->path;
  }
  if (!sys.v.archive_base_typed.empty()) {
    std::string typed;
    sys.str.assign(typed, sys.v.archive_base_typed);
    sys.str.append(typed, kind.suffix);
    const auto host = sys.files.resolve(sys.str.expand(typed, true), true);
    if (host && same_name_ignoring_case(*host, *plain)) return host;
  }
  return plain;
}

}  // namespace

std::string expanded(System& sys, Fixed fixed) {
  return sys.str.expand(fixed, false);
}

// A colon ends a drive, so "C:NAME" gives "NAME". A path that ends in a separator gives an empty
// string.
std::string last_component(const std::string& path) {
  const size_t mark = path.find_last_of("/\\:");
  return mark == std::string::npos ? path : path.substr(mark + 1);
}

// "/a/b" gives "/a"; both "/a" and a path without a slash give "/".
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Capitals make each spelling of the archive's name that differs only in the case of a to z lead
// to the same kept file.
std::string kept_archive_of(System& sys, const std::string& kept_dir, const KindSpec& kind) {
  return kept_dir + "/" +
         in_capitals(last_component(sys.str.expand(archive_file(sys, kind), true)));
}

std::optional<std::string> archive_host_path(System& sys, const KindSpec& kind) {
  const auto found = sys.files.resolve(sys.str.expand(archive_file(sys, kind), true));
  if (!found) return std::nullopt;
  return sys.files.listed_name(*found);
}

std::optional<Paths> paths_of(System& sys, const KindSpec& kind) {
  Paths p;
  p.work = sys.files.current_host_dir();
  p.own_in_work = expanded(sys, texts::transaction_dir_name);
  p.kept_in_work = expanded(sys, texts::kept_dir_name);
  p.own_dir = p.work + "/" + p.own_in_work;
  p.staging = p.own_dir + "/" + expanded(sys, texts::staging_dir_name);
  p.scratch = p.own_dir + "/" + expanded(sys, texts::scratch_dir_name);
  p.listing = p.own_dir + "/" + expanded(sys, texts::proof_listing_name);
  p.file_list = p.own_dir + "/" + expanded(sys, texts::file_list_name);
  p.removed_list = p.own_dir + "/" + expanded(sys, texts::removed_list_name);
  p.added_list = p.own_dir + "/" + expanded(sys, texts::added_list_name);
  p.written_list = p.own_dir + "/" + expanded(sys, texts::written_list_name);
  p.kept_dir = p.work + "/" + p.kept_in_work;
  p.kept_archive = kept_archive_of(sys, p.kept_dir, kind);
  // The record's name extends the kept archive's, and record_new extends the record's, so these
  // lines must keep their order.
  p.record = p.kept_archive + expanded(sys, texts::kept_record_suffix);
  p.record_new = p.record + expanded(sys, texts::temporary_archive_suffix);
  p.kept_listing = p.kept_archive + expanded(sys, texts::listing_suffix);
  p.probe = p.kept_dir + "/" + expanded(sys, texts::kept_probe_name);
  p.own_mark = p.own_dir + "/" + expanded(sys, texts::own_mark_name);
  p.kept_mark = p.kept_dir + "/" + expanded(sys, texts::own_mark_name);
  auto archive = archive_host_path(sys, kind);
  // new_archive_path reads the record at p.record, which therefore has to be set by now.
  if (!archive) archive = new_archive_path(sys, kind, p);
  if (!archive) return std::nullopt;
  p.archive = *archive;
  p.temporary = p.archive + expanded(sys, texts::temporary_archive_suffix);
  // Both names are empty when the archive lies outside the work directory. left_out is not filled
  // here and is returned empty.
  p.archive_in_work = relative_to(p.work, p.archive);
  p.temporary_in_work = relative_to(p.work, p.temporary);
  return p;
}

}  // namespace quelm
