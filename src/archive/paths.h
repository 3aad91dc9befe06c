#pragma once
// The host paths an unpacking or packing transaction works with, all found before it starts.

#include <optional>
#include <string>
#include <vector>

#include "services/strings.h"

namespace quelm {

struct System;
struct KindSpec;

struct Paths {
  std::string work;       ///< The work directory.
  std::string archive;    ///< The archive under its real name.
  std::string temporary;  ///< The temporary archive beside it.
  std::string own_dir;    ///< The transaction's directory in the work directory.
  std::string staging;
  std::string scratch;  ///< The archivers' temporary files.
  std::string listing;
  std::string file_list;
  /// What an update removes from the archive and adds to it, before each is the file list.
  std::string removed_list;
  std::string added_list;
  /// What an update writes into the archive (what it adds, and all below a directory added
  /// whole): the entries whose data its proof checks.
  std::string written_list;
  /// The archive's and the temporary archive's names relative to the work directory; empty
  /// when the archive lies outside it.
  std::string archive_in_work;
  std::string temporary_in_work;
  std::string own_in_work;   ///< The transaction's directory's name.
  std::string kept_in_work;  ///< The kept directory's name.
  std::string kept_dir;      ///< What outlives the run.
  std::string kept_archive;  ///< The archive, while its files are unpacked.
  std::string record;
  std::string record_new;
  std::string kept_listing;  ///< The space listing, kept for the unpacking's proof.
  std::string probe;
  /// The entries of the work directory that the kind cannot hold, by their names relative to
  /// it: the packer leaves them out (a directory with all below it).
  struct LeftOut {
    std::string name;
    bool directory = false;
  };
  std::vector<LeftOut> left_out;
  std::string own_mark;   ///< QUELM's mark in the transaction's directory...
  std::string kept_mark;  ///< ... and in the kept directory.
};

/// The paths of the kind's archive in the work directory (the current directory); nothing
/// when the archive's name leads nowhere on this host.
std::optional<Paths> paths_of(System& sys, const KindSpec& kind);

/// The host path of the kind's archive in the work directory, under the name its directory
/// holds, which every archiver and the record are given; nothing when no archive is there.
std::optional<std::string> archive_host_path(System& sys, const KindSpec& kind);

/// The kept archive of the kind's archive: its name in capitals in the kept directory.
std::string kept_archive_of(System& sys, const std::string& kept_dir, const KindSpec& kind);

/// The fixed text, expanded.
std::string expanded(System& sys, Fixed fixed);

/// The last component of a DOS or host path.
std::string last_component(const std::string& path);

/// The directory that holds the host path.
std::string parent_of(const std::string& path);

}  // namespace quelm
