// The chat's state: one chat (`ChatState`, made by RunChat and handed to
// the editor, the readers, the setup and the scroller) and its two windows
// (`ChatWindow`), with the limits of the window buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bbs/messages.h"
#include "core/text.h"

namespace chat {

// Geometry limits of the window buffer: 22 rows of at most 80 characters.
constexpr int kBufferRows = 22;
constexpr int kLineMax = 80;
constexpr int kStatusTexts = 26;
constexpr int kMacros = 128;
// The status scroller's box on row 12: its columns.
constexpr std::size_t kScrollBoxWidth = 25;

enum class Side : uint8_t { Sysop, Caller };

struct MacroEntry {
  text::ShortStr<40> Key;  // stored in upper case
  text::ShortStr<40> Text;
};

// One chat: created by RunChat and handed to the editor, the readers, the
// setup and the scroller.
struct ChatState {
  uint8_t Key = 0;          // the key being handled
  text::ShortStr<40> Word;  // last word looked up in the macro table
  Side ActiveSide = Side::Sysop;
  uint32_t TickMark = 0;     // BIOS ticks of the last scroller tick (TicksElapsed's mark)
  uint8_t LastMinute = 0;    // for MinuteChanged
  uint8_t LastSecond = 0;    // for SecondChanged
  uint8_t SecondsCount = 0;  // second changes since the last message check
  bool ClockOn = true;
  uint8_t ClockX = 37, ClockY = 23;
  uint8_t ClockColour = 15;
  uint8_t CounterColour = 13;
  int32_t SysopCountShown = -1, CallerCountShown = -1;  // what the counters show; -1 none yet
  uint8_t WallClockX = 0, WallClockY = 0;               // X = 0: no HH:MM clock
  uint8_t WallClockDigits = 0, WallClockColon = 0;
  uint8_t SavedActivityCode = 0;
  uint8_t ScrollStep = 0;  // lines a window scrolls when its bottom is passed
  std::array<text::ShortStr<40>, kStatusTexts> StatusTexts;  // TAB + A to Z
  text::ShortStr<80> ScrollText;
  // 0 = idle; else the box shows the padded text from column ScrollPos - 1.
  uint8_t ScrollPos = 0;
  uint8_t HoldCount = 0;
  // The scroller shows an online message that has not yet gone through the
  // box once; a check that came meanwhile waits for that pass to end.
  bool MessageFirstPass = false;
  bool MessageCheckDue = false;
  bbs::OnlineMessage Message;  // the one MessageFirstPass speaks of
  // Seconds since 1970; 64-bit so that nothing wraps in 2038.
  int64_t ChatStart = 0;
  std::array<MacroEntry, kMacros> Macros;
};

struct ChatWindow {
  uint8_t Left = 1, Top = 3, Right = 79, Bottom = 10;
  uint8_t LabelX = 0;  // 0 on the sysop window: no labels at all
  uint8_t LabelY = 0;
  uint8_t LabelAlign = 0;  // 0 at LabelX, 1 right-aligned, 2 centred
  text::ShortStr<40> LabelText;
  std::array<text::ShortStr<kLineMax>, kBufferRows> Lines;  // index = window row
  uint8_t Column = 0;                                       // cursor, 0-based, relative to Left
  uint8_t Row = 0;                                          // cursor, 0-based, relative to Top
  uint8_t ColourUpper = 0, ColourLower = 0, ColourDigit = 0, ColourOther = 0;
  uint8_t Font = 0;         // 0, 1 or 2; never reset during the run
  uint8_t LastColour = 0;   // 255 = none sent yet
  bool TabPending = false;  // the next key is a TAB command
  bool BlockCursor = false;
  int32_t CharCount = 0;
  uint8_t Height = 0;  // Bottom - Top + 1
  text::ShortStr<10> LogPrefix;
  uint8_t CounterX = 0, CounterY = 0;
};

}  // namespace chat
