#pragma once
// Fixed texts of the opening screen (the closing screen uses the rule and countdown too).

#include "texts/fixed.h"

namespace quelm::texts {

inline constexpr Fixed rule_text{"\xC4   "};  // a single horizontal line
/// Followed by the seconds and the command separator.
inline constexpr Fixed countdown_label{"Seconds left "};

/// Drawn red on red in the two lower panels, so it does not show.
inline constexpr Fixed panel_fill{" "};

// Memory amounts in the left column.  The label starts in column 4 and the figure ends in
// column 26, so a label stays within 7 characters to leave a blank before a 15-character
// figure (999,999,999,999).
inline constexpr Fixed free_memory_label{"Memory:"};
inline constexpr Fixed free_environment_label{"Env:"};
inline constexpr Fixed ems_amount_label{"EMS:"};
inline constexpr Fixed xms_amount_label{"XMS:"};

// Version lines: label, joiner, version, closer.
inline constexpr Fixed xms_version_label{"XMS driver "};
inline constexpr Fixed ems_version_label{"EMS driver "};
inline constexpr Fixed vcpi_version_label{"VCPI server"};
inline constexpr Fixed dpmi_version_label{"DPMI host  "};
inline constexpr Fixed desqview_version_label{"DESQview     "};
inline constexpr Fixed windows_version_label{"Windows      "};
inline constexpr Fixed qemm_version_label{"QEMM386      "};
inline constexpr Fixed max386_version_label{"386MAX       "};
inline constexpr Fixed version_joiner{" (v"};
inline constexpr Fixed version_closer{")"};

// What a service that does not answer shows: left, middle and right column.
inline constexpr Fixed xms_absent_left{"No extended memory"};
inline constexpr Fixed ems_absent_left{"No expanded memory"};
inline constexpr Fixed xms_absent{"No XMS"};
inline constexpr Fixed ems_absent{"No EMS"};
inline constexpr Fixed vcpi_absent{"No VCPI"};
inline constexpr Fixed dpmi_absent{"No DPMI"};
inline constexpr Fixed desqview_absent{"No DESQview"};
inline constexpr Fixed windows_absent{"No Windows"};
inline constexpr Fixed qemm_absent{"No QEMM386"};
inline constexpr Fixed max386_absent{"No 386MAX"};

/// Row 24 when the command line had to be cut to fit its panel.
inline constexpr Fixed cut_notice{"Command line too long: only its first 74 characters are shown"};

// The device names the two memory managers answer to, and the text in the Microsoft expanded
// memory manager's driver.
inline constexpr Fixed qemm_device{"QEMM386$"};
inline constexpr Fixed max386_device{"386MAX$$"};
inline constexpr Fixed microsoft_emm_text{"MICROSOFT"};
inline constexpr Fixed ems_signature{"EMMXXXX0"};

static_assert(rule_text.text.size() == 4 && countdown_label.text.size() <= 13);
static_assert(panel_fill.text.size() == 1 && cut_notice.text.size() <= 62);
static_assert(free_memory_label.text.size() <= 7 && free_environment_label.text.size() <= 7);
static_assert(ems_amount_label.text.size() <= 7 && xms_amount_label.text.size() <= 7);
static_assert(xms_version_label.text.size() <= 11 && ems_version_label.text.size() <= 11);
static_assert(vcpi_version_label.text.size() <= 11 && dpmi_version_label.text.size() <= 11);
static_assert(desqview_version_label.text.size() <= 13 && windows_version_label.text.size() <= 13);
static_assert(qemm_version_label.text.size() <= 13 && max386_version_label.text.size() <= 13);
static_assert(version_joiner.text.size() <= 3 && version_closer.text.size() <= 1);
static_assert(xms_absent_left.text.size() <= 18 && ems_absent_left.text.size() <= 18);
static_assert(xms_absent.text.size() <= 10 && ems_absent.text.size() <= 10);
static_assert(vcpi_absent.text.size() <= 10 && dpmi_absent.text.size() <= 10);
static_assert(desqview_absent.text.size() <= 12 && windows_absent.text.size() <= 12);
static_assert(qemm_absent.text.size() <= 12 && max386_absent.text.size() <= 12);

}  // namespace quelm::texts
