// The chat's state: the state of one chat (`ChatState`), the two windows
// (`ChatWindow`) and the chat globals that live for the whole run, with the
// operations of the chat subsystem that work on them.
//
// Who provides what:
//   loop.cpp, window.cpp, fonts.cpp  RunChat, TypeKey and the window editor,
//                                    the fonts and class colours
//   config.cpp                       ReadChatSection, ReadStatusTexts,
//                                    ReadMacros, ReadChatConfig
//   screen.cpp                       ChatSetup, DrawChatScreen, labels,
//                                    ShowHelpPage, ShowChatClock,
//                                    ShowCharCounters, ChatMinutes
//   clock.cpp                        ZoneHours, UnixTime
//   scroller.cpp                     StartScroller, ScrollerStep, FlashText
//   messages.cpp                     CheckOnlineMessageInChat
//   bbs/online.cpp                   bbs::UpdateOnlineRecord,
//                                    MarkSlotInChat, MarkSlotGivenBack
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  uint8_t WallClockX = 0, WallClockY = 0;  // X = 0: no HH:MM clock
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

ChatWindow InitialSysopWindow();
ChatWindow InitialCallerWindow();

// The chat globals, alive for the whole run.
struct ChatGlobals {
  ChatWindow SysopWindow = InitialSysopWindow();
  ChatWindow CallerWindow = InitialCallerWindow();
  uint8_t ScrollHoldDelay = 0;  // 0, 5, ... 30 scroller steps
  bool ExitHintShown = true;
};
extern ChatGlobals Chat;

// Back to the program-image values (for the next run in one process).
void ResetChat();

// --- chat.cpp ------------------------------------------------------------
// Name of a ScrollHoldDelay value: "NoNe", "1 sec", "2 secs" ... "6 secs"
// (value / 5; values between the steps take the name below them).
std::string_view HoldDelayName(uint8_t delay);

// --- loop.cpp ------------------------------------------------------------
// One chat; returns when it ends normally. ChatLogMode is set by the caller.
void RunChat();

// --- window.cpp: the window editor --------------------------------------
void TypeKey(ChatWindow& w, ChatState& st);
void TypeChar(ChatWindow& w, ChatState& st, uint8_t ch);
void ClearWindow(ChatWindow& w);
void ScrollWindow(ChatWindow& w, uint8_t n);
void ShiftLinesUp(ChatWindow& w);
std::string TrailingWord(std::string_view text);
std::string WrapTail(std::string_view text);

// --- fonts.cpp -----------------------------------------------------------
uint8_t FontTransform(uint8_t font, uint8_t ch);
uint8_t ClassColour(const ChatWindow& w, uint8_t ch);
void PrintColoured(std::string_view text, const ChatWindow& w);
// "NoRMaL", "uP'N'Down", "ELiTE"; any other number names font 0.
std::string_view FontName(uint8_t font);

// --- config.cpp ----------------------------------------------------------
void ReadChatSection(ChatState& st, std::string_view section);
void ReadStatusTexts(ChatState& st);
void ReadMacros(ChatState& st);
void ReadChatConfig(ChatState& st, uint8_t n);

// --- screen.cpp ----------------------------------------------------------
void ChatSetup(ChatState& st);
void DrawChatScreen(ChatState& st);
std::string ExpandLabel(std::string_view text);
std::string PlainLabel(std::string_view text);
void ShowHelpPage(ChatWindow& w);
void ShowChatClock(ChatState& st);
void ShowCharCounters(ChatState& st);
int64_t ChatMinutes(const ChatState& st);

// --- clock.cpp -----------------------------------------------------------
int8_t ZoneHours();
int64_t UnixTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                 uint16_t second);

// --- scroller.cpp --------------------------------------------------------
void StartScroller(ChatState& st, std::string_view text);
void ScrollerStep(ChatState& st);
void FlashText(ChatState& st, std::string_view text);

// --- messages.cpp --------------------------------------------------------
// The newest online message into the scroller (every sixth second of the
// chat loop, and at the first second after a message's first pass when a
// check came during it).
void CheckOnlineMessageInChat(ChatState& st);
bool MessageOnFirstPass(const ChatState& st);
// At the end of the chat: a message still on its first pass was not seen
// through; it goes back into the mailbox, for the check outside the chat.
void ReturnUnseenMessage(ChatState& st);

}  // namespace chat

namespace bbs {
// This node's ONLINE.BBS slot (bbs/online.cpp); nothing unless UseEzycom.
void UpdateOnlineRecord();
// The slot shows the chat (and what its end writes back), and no longer does.
void MarkSlotInChat(uint8_t restore);
void MarkSlotGivenBack();
}  // namespace bbs
