// The common message screen: a title panel, a red message panel with up to eight lines from
// the message table, for the command-line messages a box with the command line as given, and
// a prompt.  It waits for one key, clears the screen and returns; the caller ends the run.

#include <string>

#include "messages/message_table.h"
#include "messages/messages.h"
#include "messages/panels.h"
#include "services/display.h"
#include "services/system.h"
#include "texts/messages.h"
#include "texts/settings.h"
#include "texts/startup.h"

namespace quelm {
namespace {

/// The command line is written inside the box's frame, columns 7 to 72.
constexpr int kCommandRoom = 66;

// One line of a message with its place on the panel, 1 to 8. The default 0 is no place, so each
// initialiser has to give a number.
struct NumberedLine {
  int number = 0;
  MessageLine line{};
};

constexpr LinePiece piece(Fixed text) {
  return LinePiece{text, nullptr};
}
// Points at the member instead of copying its value, so the table can be built at compile time and
// still show what the variable holds when the message is shown.
constexpr LinePiece piece(std::string Vars::*variable) {
  return LinePiece{{}, variable};
}

constexpr MessageLine line(Fixed text) {
  return {piece(text)};
}
template <typename... Parts>
constexpr MessageLine line(Parts... parts) {
  return {piece(parts)...};
}

constexpr MessageEntry message(Fixed key, bool command_box, ExitFamily family,
                               std::initializer_list<NumberedLine> lines) {
  MessageEntry entry{key, {}, command_box, family};
  for (const NumberedLine& numbered : lines) entry.lines[numbered.number - 1] = numbered.line;
  return entry;
}

constexpr bool kBox = true;
constexpr bool kNoBox = false;

using namespace texts;

// The position in the table is the message's number: show_message stores the index plus one, so
// key_tar_missing is 1 and key_run_stopped is 24. Inserting or moving an entry renumbers others;
// adding one at the end does not, but the array size has to grow with it.
constexpr std::array<MessageEntry, 27> kMessages{{
    message(key_tar_missing, kNoBox, ExitFamily::missing_program,
            {{2, line(tar_missing_2)},
             {3, line(shared_check_archiver_dirs)},
             {4, line(tar_missing_4)}}),
    message(key_reserved_work_dir, kBox, ExitFamily::work_dir,
            {{2, line(reserved_work_dir_2)},
             {4, line(reserved_work_dir_4)},
             {7, line(shared_choose_other_dir)}}),
    message(key_root_dir, kBox, ExitFamily::work_dir,
            {{2, line(root_dir_2)},
             {4, line(root_dir_4)},
             {5, line(root_dir_5)},
             {7, line(shared_choose_other_dir)}}),
    message(key_no_program_file, kBox, ExitFamily::no_program_file,
            {{2, line(no_program_file_2)},
             {4, line(shared_fifth_argument)},
             {5, line(shared_program_forms)},
             {7, line(shared_help_follows)}}),
    message(key_unzip_missing, kNoBox, ExitFamily::missing_program,
            {{2, line(unzip_missing_2)},
             {3, line(shared_check_archiver_dirs)},
             {4, line(unzip_missing_4)}}),
    message(key_zip_missing, kNoBox, ExitFamily::missing_program,
            {{2, line(zip_missing_2)},
             {3, line(shared_check_archiver_dirs)},
             {4, line(zip_missing_4)}}),
    message(key_no_work_dir, kBox, ExitFamily::work_dir,
            {{2, line(no_work_dir_2)},
             {4, line(no_work_dir_4)},
             {5, line(no_work_dir_5)},
             {7, line(shared_see_help)}}),
    message(key_no_archive_slot, kNoBox, ExitFamily::busy,
            {{2, line(no_archive_slot_2)}, {4, line(shared_try_later)}}),
    message(key_missing_argument_4, kBox, ExitFamily::usage,
            {{2, line(missing_argument_4_2)},
             {4, line(missing_argument_4_4)},
             {5, line(missing_argument_4_5)},
             {7, line(missing_argument_4_7)}}),
    message(key_missing_argument_3, kBox, ExitFamily::usage,
            {{2, line(missing_argument_3_2)},
             {4, line(missing_argument_3_4)},
             {5, line(missing_argument_3_5)},
             {7, line(missing_argument_3_7)}}),
    message(key_disk_space, kNoBox, ExitFamily::disk_space,
            {{1, line(disk_space_1)},
             {2, line(disk_space_2)},
             {4, line(disk_space_4, &Vars::space_needed_text)},
             {5, line(disk_space_5)},
             {6, line(disk_space_6_before, &Vars::space_free_text, disk_space_6_after)},
             {7, line(disk_space_7)}}),
    message(key_user_limit, kNoBox, ExitFamily::busy,
            {{2, line(&Vars::program_name, user_limit_2_after)},
             {4, line(user_limit_4_before, &Vars::user_limit_text, user_limit_4_middle,
                      &Vars::program_name, user_limit_4_after)},
             {7, line(user_limit_7)}}),
    message(key_missing_argument_5, kBox, ExitFamily::usage,
            {{2, line(missing_argument_5_2)},
             {4, line(shared_fifth_argument)},
             {5, line(shared_program_forms)},
             {7, line(shared_help_follows)}}),
    message(key_no_arguments, kBox, ExitFamily::usage,
            {{2, line(no_arguments_2)},
             {4, line(no_arguments_4)},
             {5, line(shared_help_shows)},
             {7, line(no_arguments_7)}}),
    message(key_missing_argument_2, kBox, ExitFamily::usage,
            {{2, line(missing_argument_2_2)},
             {4, line(missing_argument_2_4)},
             {5, line(shared_help_shows)},
             {7, line(shared_see_help)}}),
    message(key_required_program, kNoBox, ExitFamily::missing_program,
            {{2, line(required_program_2)},
             {4, line(required_program_4)},
             {5, line(required_program_5)},
             {6, line(required_program_6)},
             {7, line(shared_nothing_changed)}}),
    message(
        key_bad_operations, kBox, ExitFamily::usage,
        {{2, line(bad_operations_2)}, {4, line(bad_operations_4)}, {6, line(bad_operations_6)}}),
    message(key_7z_missing, kNoBox, ExitFamily::missing_program,
            {{2, line(p7z_missing_2)},
             {3, line(shared_check_archiver_dirs)},
             {4, line(p7z_missing_4)}}),
    message(key_unpack_locked, kNoBox, ExitFamily::busy,
            {{2, line(unpack_locked_2)}, {4, line(shared_try_later)}}),
    message(key_repack_locked, kNoBox, ExitFamily::busy,
            {{2, line(repack_locked_2)}, {4, line(shared_try_later)}}),
    message(key_arj_missing, kNoBox, ExitFamily::missing_program,
            {{2, line(arj_missing_2)},
             {3, line(shared_check_archiver_dirs)},
             {4, line(arj_missing_4)}}),
    message(
        key_work_dir_in_use, kNoBox, ExitFamily::busy,
        {{2, line(work_dir_in_use_2)}, {4, line(work_dir_in_use_4)}, {5, line(shared_try_later)}}),
    message(key_home_dir_unusable, kNoBox, ExitFamily::missing_program,
            {{2, line(home_dir_unusable_2)},
             {4, line(home_dir_unusable_4)},
             {5, line(home_dir_unusable_5)},
             {7, line(shared_nothing_changed)}}),
    // The family is the step's, set when the reason is reported.
    message(key_run_stopped, kNoBox, ExitFamily::unpacking,
            {{2, line(&Vars::failure_headline)},
             {3, line(&Vars::failure_detail_1)},
             {4, line(&Vars::failure_detail_2)},
             {5, line(&Vars::failure_state_1)},
             {6, line(&Vars::failure_state_2)},
             {7, line(&Vars::failure_advice_1)},
             {8, line(&Vars::failure_advice_2)}}),
    message(key_system_work_dir, kBox, ExitFamily::work_dir,
            {{2, line(system_work_dir_2)},
             {4, line(system_work_dir_4)},
             {5, line(system_work_dir_5)},
             {7, line(shared_choose_other_dir)}}),
    message(key_name_outside, kBox, ExitFamily::usage,
            {{2, line(name_outside_2)},
             {4, line(name_outside_4)},
             {5, line(name_outside_5)},
             {6, line(name_outside_6)},
             {7, line(name_outside_7)},
             {8, line(shared_nothing_changed)}}),
    message(key_too_many_arguments, kBox, ExitFamily::usage,
            {{2, line(too_many_arguments_2)},
             {4, line(too_many_arguments_4)},
             {5, line(shared_nothing_changed)},
             {7, line(shared_help_follows)}}),
}};

/// var := the pieces of `line` joined: the first assigned, the others appended.
void assign_line(System& sys, std::string& var, const MessageLine& pieces) {
  // Emptied before any piece is read, which makes a line without pieces the empty text. It also
  // means that no piece may name the variable being filled; the table's pieces name none of
  // message_line_1 to message_line_8.
  var.clear();
  bool first = true;
  for (const LinePiece& part : pieces) {
    if (part.empty()) continue;
    // A variable piece counts as written even when its value is empty. The value is read at this
    // point, so the caller has to store it before show_message.
    if (part.variable != nullptr && first) {
      sys.str.assign(var, sys.v.*part.variable);
    } else if (part.variable != nullptr) {
      sys.str.append(var, sys.v.*part.variable);
    } else if (first) {
      sys.str.assign(var, part.text);
    } else {
      sys.str.append(var, part.text);
    }
    first = false;
  }
}

// The heading goes on row 17, the frame on rows 18 to 20 and the command line on row 19 inside it,
// which fits between the last message line on row 15 and the prompt on row 21.
void draw_command_box(System& sys) {
  Screen& s = sys.screen;
  s.set_colours(15, 4);
  bios_output(sys);
  draw_joined_frame(sys, 6, 73, 18, 20);
  if (sys.str.equal(sys.v.adapter_name, texts::direct_output_adapter_name)) direct_output(sys);
  s.set_colours(15, 4);
  s.write_centred(texts::command_box_heading, 17);
  // Has to come before the cut below, because it fills command_line_trimmed from the argument
  // variables.
  rebuild_command_line(sys);
  s.set_colours(14, 4);
  // A longer command line would run over the box's frame: only its start is shown.
  s.write_centred(sys.str.cut(sys.v.command_line_trimmed, 1, kCommandRoom), 19);
}

}  // namespace

// The span covers constexpr data that lasts for the whole run, so pointers to entries stay valid,
// and each call gives the same start address, which show_message needs to work out a message's
// number.
std::span<const MessageEntry> message_table() {
  return kMessages;
}

// Scans from the front, so of two entries with one key the later is never found. The result points
// into the caller's table and is valid only as long as that table is.
const MessageEntry* find_message(const System& sys, std::span<const MessageEntry> table,
                                 std::string_view key) {
  for (const MessageEntry& entry : table) {
    if (sys.str.equal(key, entry.key)) return &entry;
  }
  return nullptr;
}

void assign_message(System& sys, const MessageEntry& entry) {
  Vars& v = sys.v;
  // In the order of entry.lines: element 0 goes to message_line_1, element 7 to message_line_8.
  // All eight are written for every entry, so a short message leaves no text of an earlier one
  // behind.
  std::string* const lines[] = {&v.message_line_1, &v.message_line_2, &v.message_line_3,
                                &v.message_line_4, &v.message_line_5, &v.message_line_6,
                                &v.message_line_7, &v.message_line_8};
  for (size_t n = 0; n < entry.lines.size(); ++n) assign_line(sys, *lines[n], entry.lines[n]);
  sys.str.assign(v.message_command_flag,
                 entry.command_box ? texts::affirmative_word : texts::no_flag);
}

void show_message_lines(System& sys) {
  const Vars& v = sys.v;
  const std::string* const lines[] = {&v.message_line_1, &v.message_line_2, &v.message_line_3,
                                      &v.message_line_4, &v.message_line_5, &v.message_line_6,
                                      &v.message_line_7, &v.message_line_8};
  for (int n = 1; n <= 8; ++n) sys.screen.write_centred(*lines[n - 1], 7 + n);
}

void show_message(System& sys) {
  draw_panel_screen(sys, 4);
  // draw_panel_screen ends with the title's colours, 14 on 1, so the lower panel's background has
  // to be set before the lines are written.
  sys.screen.set_colours(14, 4);
  // A key that no entry has leaves stop_code, shown_message_number and the message lines unchanged
  // and draws no lines; the prompt still waits for a key.
  if (const MessageEntry* entry = find_message(sys, message_table(), sys.v.message_key)) {
    assign_message(sys, *entry);
    // Replaces any earlier stop_code with the entry's family. A caller that wants another one, as
    // key_run_stopped may need, has to set it after this method returns.
    sys.v.stop_code = static_cast<int16_t>(entry->family);
    sys.v.shown_message_number = static_cast<int16_t>(entry - message_table().data() + 1);
    show_message_lines(sys);
  }
  if (sys.str.equal(sys.v.message_command_flag, texts::affirmative_word)) {
    draw_command_box(sys);
  }
  // Comes last, since it ends by clearing the screen.
  prompt_and_wait(sys);
}

}  // namespace quelm
