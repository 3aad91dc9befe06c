#pragma once
// The four archive kinds as data: what each kind's steps (disk space check, unpacking,
// packing) need to know about it.  The command lines of unpacking and packing are the
// transaction's (archive/transaction.h).  Shared by the archive and run-control procedures.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "services/strings.h"
#include "services/vars.h"

namespace quelm {

struct System;

struct ArchiveKind {
  int number;  ///< 1 to 4.
  Fixed kind_code;
  Fixed suffix;
  std::string Vars::*archiver_dir;
  Fixed archiver_program;  ///< Lists and unpacks (kinds 1 to 3 also pack with it).
  Fixed missing_key;       ///< Message key when `archiver_program` is missing.
  Fixed listing_command;   ///< Lists the archive for the disk space check; the archive follows.
};

/// Kinds 1 to 4, in the order they are tried.
const std::array<ArchiveKind, 4>& archive_kinds();

/// The first kind, in the order 1 to 4, whose archive file archive_base + suffix exists as a
/// regular file; nullptr when there is none.
const ArchiveKind* find_archive_kind(System& sys);

/// archive_base + the kind's suffix.
std::string archive_file(System& sys, const ArchiveKind& kind);

/// The kind's archiver directory + `program`.
std::string archiver_path(System& sys, const ArchiveKind& kind, Fixed program);

/// The host path of the program file that `path` names, when this host can start it.
std::optional<std::string> startable_program(System& sys, const std::string& path);

/// Runs the words (the first names the program in the kind's archiver directory) in the host
/// directory `working_dir`, standard output to the host file `output` when it is given, each
/// word one argument whatever its length or blanks; the exit code (also the errorlevel), or
/// nothing when the program cannot be started.
std::optional<int> run_archiver(System& sys, const ArchiveKind& kind, std::vector<std::string> argv,
                                const std::string& working_dir, const std::string& output = {});

}  // namespace quelm
