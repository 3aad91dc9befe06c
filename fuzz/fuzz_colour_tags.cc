// The colour-tag interpreter (write text, write centred) on arbitrary texts, and on texts
// made of plain words and known tags, where the row must show exactly the words and each
// colour tag must colour the characters after it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "services/display.h"
#include "services/screen.h"

namespace {

using quelm::Frame;

struct Tag {
  const char* name;
  int foreground;  ///< -1: an effect that is not one fixed foreground
};

constexpr Tag kTags[] = {
    {"black", 0},       {"blink", -1},        {"blue", 1},          {"bold", -1},
    {"bright blue", 9}, {"bright cyan", 11},  {"bright green", 10}, {"bright magenta", 13},
    {"bright red", 12}, {"bright white", 15}, {"brown", 6},         {"cyan", 3},
    {"gray", 8},        {"green", 2},         {"highlight", -1},    {"magenta", 5},
    {"normal", -1},     {"red", 4},           {"reverse", -1},      {"underline", -1},
    {"white", 7},       {"yellow", 14},
};

void check_cursor(const Frame& frame) {
  FUZZ_CHECK(frame.cursor_row >= 1 && frame.cursor_row <= Frame::kRows);
  FUZZ_CHECK(frame.cursor_column >= 1 && frame.cursor_column <= Frame::kColumns);
}

/// Any text, any display: nothing may write outside the frame or leave the cursor off it.
void arbitrary_texts(FuzzedDataProvider& in, quelm::fuzzing::FuzzHost& host) {
  auto& video = host.fake.terminal.video;
  video.video_mode = in.ConsumeBool() ? 7 : 3;
  video.bios_columns = in.PickValueInArray({80, 40, 132, 0, 1, 255});
  video.bios_last_row = in.PickValueInArray({24, 0, 42, 49, 1, 200});
  quelm::System& sys = *host.sys;
  quelm::refresh_display_state(sys);
  if (in.ConsumeBool()) {
    // A display state the host reported oddly (a wide terminal, a size of 0).
    sys.display.columns = in.PickValueInArray({80, 40, 132, 0, -1, 1});
    sys.display.rows = in.PickValueInArray({25, 43, 50, 0, -1, 1});
  }
  quelm::Screen& screen = sys.screen;

  for (int step = 0; step < 12 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        screen.place_cursor(in.ConsumeIntegralInRange(-5, 90), in.ConsumeIntegralInRange(-5, 30));
        break;
      case 1:
        screen.set_colours(in.ConsumeIntegralInRange(0, 15), in.ConsumeIntegralInRange(0, 7));
        break;
      case 2:
        screen.write_text(in.ConsumeRandomLengthString(400));
        break;
      case 3: {
        const int row = in.ConsumeIntegralInRange(1, 25);
        screen.write_centred(in.ConsumeRandomLengthString(400), row);
        break;
      }
      case 4:
        screen.write_raw(in.ConsumeRandomLengthString(400));
        break;
      case 5:
        if (in.ConsumeBool()) {
          screen.bright_backgrounds();
        } else {
          screen.blinking();
        }
        break;
      default:
        break;
    }
    check_cursor(screen.frame());
  }
}

/// Plain words and known tags on a colour display: tags never show, words show exactly, and
/// a colour name colours what follows it until the next tag.
void words_and_tags(FuzzedDataProvider& in, quelm::fuzzing::FuzzHost& host) {
  quelm::System& sys = *host.sys;
  quelm::Screen& screen = sys.screen;
  screen.clear_screen();
  screen.set_colours(7, 0);
  const int row = in.ConsumeIntegralInRange(1, Frame::kRows - 1);
  screen.place_cursor(1, row);

  std::string text;
  std::string shown;
  std::string expected_foreground;  // one entry per shown character; '?' when not fixed
  char foreground = 7;
  while (in.remaining_bytes() > 0 && text.size() < 100) {
    if (in.ConsumeBool()) {
      const Tag& tag = in.PickValueInArray(kTags);
      std::string name = tag.name;
      for (char& c : name) {
        if (in.ConsumeBool() && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      text += "<" + name + ">";
      foreground = tag.foreground < 0 ? '?' : static_cast<char>(tag.foreground);
    } else if (in.ConsumeBool()) {
      text += "~<";  // a tilde before the sign shows the sign and starts no tag
      shown += "<";
      expected_foreground += foreground;
    } else {
      const size_t length = in.ConsumeIntegralInRange<size_t>(1, 6);
      for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(in.ConsumeIntegralInRange<int>('A', 'z'));
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const char ch = plain ? c : ' ';
        text += ch;
        shown += ch;
        expected_foreground += foreground;
      }
    }
  }
  if (text.size() > quelm::kMaxExpansion || shown.size() >= Frame::kColumns) return;

  screen.write_text(text);
  const Frame& frame = screen.frame();
  for (size_t i = 0; i < shown.size(); ++i) {
    const quelm::Cell& cell = frame.at(row, static_cast<int>(i) + 1);
    FUZZ_CHECK(cell.ch == static_cast<uint8_t>(shown[i]));
    if (expected_foreground[i] != '?') {
      FUZZ_CHECK((cell.attr & 0x0F) == static_cast<uint8_t>(expected_foreground[i]));
    }
  }
  FUZZ_CHECK(frame.cursor_row == row);
  FUZZ_CHECK(frame.cursor_column == static_cast<int>(shown.size()) + 1);

  // The centred row measures only what shows.
  const int centred_row = row + 1;
  screen.write_centred(text, centred_row);
  const int start = Frame::kColumns / 2 - static_cast<int>(shown.size()) / 2;
  for (size_t i = 0; i < shown.size(); ++i) {
    FUZZ_CHECK(frame.at(centred_row, start + static_cast<int>(i)).ch ==
               static_cast<uint8_t>(shown[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  quelm::fuzzing::FuzzHost host;
  if (in.ConsumeBool()) {
    arbitrary_texts(in, host);
  } else {
    words_and_tags(in, host);
  }
  return 0;
}
