/*
 * Puts a stopped step into the words the user reads: what failed, where the archive and the files
 * are now, and what to do next. The public builders each return one Failure, joining fixed texts
 * with names, exit codes and error words taken from a StepFailure. For unpacking and packing all
 * three parts are worked out from that record; for measuring the state is one fixed text. A
 * program named in the record takes precedence over the step when the reason and the advice are
 * chosen. Nothing is kept between calls, but host paths and the archive's presence are looked up
 * while the text is built.
 */
#include "archive/failure_reason.h"

#include <string>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

using Step = StepFailure::Step;

/// What the step was doing.
Fixed step_words(Step step) {
  // There is no default label, so a compiler that checks switches over enums can point out a Step
  // that was added without words.
  switch (step) {
    case Step::find_paths:
      return texts::failure_find_paths;
    case Step::make_dirs:
      return texts::failure_make_dirs;
    case Step::proof_listing:
      return texts::failure_proof_listing;
    case Step::unpack:
      return texts::failure_unpack;
    case Step::read_listing:
      return texts::failure_read_listing;
    case Step::read_archive:
      return texts::failure_read_archive;
    case Step::cannot_unpack:
      return texts::failure_cannot_unpack;
    case Step::check_entry:
      return texts::failure_check_entry;
    case Step::clear_set_id:
      return texts::failure_clear_set_id;
    case Step::flush:
      return texts::failure_flush;
    case Step::move_in:
      return texts::failure_move_in;
    case Step::archive_leaves:
      return texts::failure_archive_leaves;
    case Step::file_list:
      return texts::failure_file_list;
    case Step::copy_archive:
      return texts::failure_copy_archive;
    case Step::pack:
      return texts::failure_pack;
    case Step::test_archive:
      return texts::failure_test_archive;
    case Step::proof:
      return texts::failure_proof;
    case Step::rename_archive:
      return texts::failure_rename_archive;
    case Step::not_ours:
      return texts::failure_not_ours;
    case Step::unreadable:
      return texts::failure_unreadable;
    case Step::not_an_archive:
      return texts::failure_not_an_archive;
    case Step::nothing_to_pack:
      return texts::failure_nothing_to_pack;
  }
  // Reached only with a value that matches no case; without it control would run off the end of a
  // function that must return a value.
  return texts::failure_unpack;
}

/// The program as this host names it, where it is or would be.
std::string host_name_of(System& sys, const std::string& program) {
  // When resolve finds nothing, the name is used as it was passed in, unexpanded, so the sentence
  // still names a program.
  return sys.files.resolve(sys.str.expand(program, true), true).value_or(program);
}

/// "<program> ended with exit code 2.", "... was ended by signal 9 (exit code 137).", "...
/// could not be started."
std::string how_it_ended(System& sys, const std::string& program, std::optional<int> code) {
  std::string text = host_name_of(sys, program);
  // The empty case is tested first because the later branches read *code.
  if (!code) {
    text += expanded(sys, texts::failure_not_started);
  } else if (*code > texts::failure_signal_base) {
    // For the 137 in the example above the base taken off is 128, which leaves signal 9. The
    // comparison is strict, so a code equal to the base is told as a plain exit code.
    text += expanded(sys, texts::failure_signal) +
            std::to_string(*code - texts::failure_signal_base) +
            expanded(sys, texts::failure_signal_code) + std::to_string(*code) +
            expanded(sys, texts::failure_signal_end);
  } else {
    text += expanded(sys, texts::failure_exit_code) + std::to_string(*code);
  }
  return text + expanded(sys, texts::failure_sentence_end);
}

/// What the step worked on and why it failed, after the step's own words.
std::string what_failed(System& sys, FailureStep step, const StepFailure& why) {
  // While packing, the archive being read back is the new one, so read_archive gets other opening
  // words there than it does in unpacking or measuring.
  std::string text = expanded(sys, step == FailureStep::packing && why.step == Step::read_archive
                                       ? texts::failure_read_new_archive
                                       : step_words(why.step));
  const std::string blank = expanded(sys, texts::failure_blank);
  // how_it_ended closes its own sentence, so this returns before the sentence end below. The file
  // and the error of the record are not mentioned once a program is named.
  if (!why.program.empty()) return text + blank + how_it_ended(sys, why.program, why.exit_code);
  if (why.step == Step::pack) text += blank + expanded(sys, texts::failure_no_archive);
  if (!why.file.empty()) text += blank + why.file;
  if (!why.error.empty()) {
    // The recorded error wins. Only move_in has a reason to give without one; any other step with
    // an empty error ends after its file, or after its own words.
    text += expanded(sys, texts::failure_error_start) + why.error;
  } else if (why.step == Step::move_in) {
    text += expanded(sys, texts::failure_error_start) + expanded(sys, texts::failure_would_replace);
  }
  return text + expanded(sys, texts::failure_sentence_end);
}

/// `room`, the advice to give the drive room, or where a kept archive stays beside the files
/// that the next packing need not have, the advice that names it.
std::string room_advice(System& sys, const StepFailure& why, Fixed room) {
  if (why.kept_archive.empty()) return expanded(sys, room);
  return expanded(sys, texts::failure_advice_kept_before) + why.kept_archive +
         expanded(sys, texts::failure_advice_kept_after);
}

// Advice is chosen in a fixed order: a program that did not start, then a program that ended, then
// the step itself. The first two return early, so the switch sees only failures that name no
// program.
std::string what_to_do(System& sys, const KindSpec& kind, FailureStep step,
                       const StepFailure& why) {
  // A program without an exit code means it was never started; missing_archiver relies on this by
  // leaving the code unset.
  if (!why.program.empty() && !why.exit_code) {
    return expanded(sys, texts::failure_advice_archiver_missing_before) +
           host_name_of(sys, why.program) +
           expanded(sys, texts::failure_advice_archiver_missing_after);
  }
  if (!why.program.empty()) {
    // Measuring is not packing, so an archiver that ended during the disk space check gets the
    // unpacking advice.
    return step == FailureStep::packing ? room_advice(sys, why, texts::failure_advice_pack_archiver)
                                        : expanded(sys, texts::failure_advice_unpack_archiver);
  }
  switch (why.step) {
    case Step::read_listing:
    case Step::read_archive:
    case Step::check_entry:
    case Step::proof:
      // A new archive that is not what was packed is packed again by the next run.
      return step == FailureStep::packing
                 ? room_advice(sys, why, texts::failure_advice_pack_archiver)
                 : expanded(sys, texts::failure_advice_mismatch);
    case Step::pack:
      return room_advice(sys, why, texts::failure_advice_pack_archiver);
    case Step::not_ours:
      return expanded(sys, texts::failure_advice_not_ours);
    case Step::unreadable:
      return expanded(sys, texts::failure_advice_unreadable);
    case Step::not_an_archive:
      return expanded(sys, texts::failure_advice_not_an_archive);
    case Step::nothing_to_pack:
      if (why.kept_archive.empty()) return expanded(sys, texts::failure_advice_nothing_left);
      return expanded(sys, texts::failure_advice_nothing_kept_before) +
             archive_as_typed(sys, kind) + expanded(sys, texts::failure_advice_nothing_kept_after);
    case Step::cannot_unpack:
      return expanded(sys, texts::failure_advice_cannot_unpack);
    // Takes the steps not listed above, such as make_dirs, flush and move_in. A new Step lands
    // here too, with storage advice, unless it gets a case of its own.
    default:
      // A kept archive gives room only where room was what the file system lacked.
      return why.out_of_room ? room_advice(sys, why, texts::failure_advice_storage)
                             : expanded(sys, texts::failure_advice_storage);
  }
}

std::string where_things_are(System& sys, const KindSpec& kind, FailureStep step,
                             const StepFailure& why) {
  // The archive is there only where no run unpacked it: a packing never replaces it unless it
  // goes through.  What is there may be no archive at all.
  if (step == FailureStep::packing && why.step == Step::nothing_to_pack) {
    if (why.kept_archive.empty()) return expanded(sys, texts::failure_state_nothing_left);
    return expanded(sys, texts::failure_state_nothing_kept) + why.kept_archive +
           expanded(sys, texts::failure_sentence_end);
  }
  if (step == FailureStep::packing) {
    // not_an_archive settles the answer before the disk is looked at. Otherwise presence is tested
    // as the message is built, not when the step failed, so build the message before anything
    // moves the archive.
    const bool archive_there =
        why.step != Step::not_an_archive && file_exists(sys, archive_file(sys, kind));
    return expanded(sys,
                    archive_there ? texts::failure_state_pack : texts::failure_state_pack_unpacked);
  }
  // files_in_place counts only here, outside packing.
  return expanded(sys, why.files_in_place ? texts::failure_state_unpack_untouched
                                          : texts::failure_state_unpack_partly);
}

}  // namespace

std::string archive_as_typed(System& sys, const KindSpec& kind) {
  std::string name;
  // The typed base is preferred, and the plain base stands in when it is empty. A typed base of
  // "out/site" with the suffix ".zip" gives "site.zip".
  sys.str.assign(name,
                 sys.v.archive_base_typed.empty() ? sys.v.archive_base : sys.v.archive_base_typed);
  sys.str.append(name, kind.suffix);
  return last_component(name);
}

Failure failure_of(System& sys, const KindSpec& kind, FailureStep step, const StepFailure& why) {
  // The values go in by position: step, archive name, reason, state, advice. The last four all
  // come from functions returning std::string, so a swapped pair could go unnoticed by the
  // compiler.
  return {step, archive_as_typed(sys, kind), what_failed(sys, step, why),
          where_things_are(sys, kind, step, why), what_to_do(sys, kind, step, why)};
}

Failure missing_archiver(System& sys, const KindSpec& kind, FailureStep step,
                         const std::string& program) {
  StepFailure why;
  // The step picks only the opening words here: with a program named, what_to_do returns before
  // its switch.
  why.step = step == FailureStep::packing ? Step::pack : Step::unpack;
  why.program = program;
  return failure_of(sys, kind, step, why);
}

Failure measuring_failure(System& sys, const KindSpec& kind, const std::string& program,
                          std::optional<int> exit_code) {
  StepFailure why;
  // This record serves the advice alone; the reason below starts with its own measuring text
  // instead of the step's words. With a program named, the exit code decides: none gives the
  // missing archiver advice, any code the unpacking one.
  why.step = Step::proof_listing;
  why.program = program;
  why.exit_code = exit_code;
  return {FailureStep::measuring, archive_as_typed(sys, kind),
          expanded(sys, texts::failure_measure_detail) + expanded(sys, texts::failure_blank) +
              how_it_ended(sys, program, exit_code),
          expanded(sys, texts::failure_state_measure),
          what_to_do(sys, kind, FailureStep::measuring, why)};
}

Failure reading_failure(System& sys, const KindSpec& kind, const StepFailure& why) {
  // Passing measuring keeps the ordinary words for read_archive, and gives the mismatch advice for
  // read_archive and check_entry when no program is named.
  return {FailureStep::measuring, archive_as_typed(sys, kind),
          what_failed(sys, FailureStep::measuring, why),
          expanded(sys, texts::failure_state_measure),
          what_to_do(sys, kind, FailureStep::measuring, why)};
}

}  // namespace quelm
