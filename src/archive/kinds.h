#pragma once
// The four archive kinds as data: what each kind's steps (disk space check, unpacking,
// packing) need to know about it.  The command lines of unpacking and packing are the
// transaction's (archive/transaction.h).  Shared by the archive and run-control procedures.

#include <array>
#include <optional>
#include <string>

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
  Fixed listing_command;
  Fixed listing_tail;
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

}  // namespace quelm
