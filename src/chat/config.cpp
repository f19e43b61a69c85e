// The chat's configuration: the chat keys of the control file, the numbered
// layout file duolin<n>.cfg, the status texts DUOLIN.STA and the macros
// DUOLIN.MAC.
#include "chat/config.h"

#include <algorithm>
#include <string>

#include "chat/chat.h"
#include "core/control.h"
#include "core/dosname.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"

namespace chat {

namespace {

constexpr std::size_t kTextLine = 255;  // a line read into a short string
constexpr std::size_t kFileField = 40;  // DUOLIN.STA and DUOLIN.MAC lines

// The low 8 bits of a number; a text that is not a number gives 0.
uint8_t Byte(std::string_view s) { return static_cast<uint8_t>(text::StrToInt(s) & 0xFF); }

// Optional files in SystemPath: a missing one leaves the tables empty.
// SystemPath may be longer than the 79 characters FileExists keeps.
bool ReadOptional(const std::string& name, std::string* data) {
  if (!core::FileExists(name, false)) return false;
  *data = DUOLIN_READ_TEXT_FILE(name);
  return true;
}

// The numeric settings of duolin<n>.cfg by line number (1-based). Lines 1,
// 14, 19 and 28 on are free text; 24 and 25 are the label texts.
struct NumberLine {
  int number;
  uint8_t* field;
};

void StoreConfigLine(ChatState& st, int number, const std::string& line) {
  ChatWindow& sw = Chat.SysopWindow;
  ChatWindow& cw = Chat.CallerWindow;
  const NumberLine numbers[] = {
      {2, &sw.Left},
      {3, &sw.Top},
      {4, &sw.Right},
      {5, &sw.Bottom},
      {6, &cw.Left},
      {7, &cw.Top},
      {8, &cw.Right},
      {9, &cw.Bottom},
      {10, &sw.ColourUpper},
      {11, &sw.ColourLower},
      {12, &sw.ColourDigit},
      {13, &sw.ColourOther},
      {15, &st.WallClockX},
      {16, &st.WallClockY},
      {17, &st.WallClockDigits},
      {18, &st.WallClockColon},
      {20, &sw.LabelX},
      {21, &sw.LabelY},
      {22, &cw.LabelX},
      {23, &cw.LabelY},
      {26, &sw.LabelAlign},
      {27, &cw.LabelAlign},
  };
  for (const NumberLine& n : numbers)
    if (n.number == number) *n.field = Byte(line);
  if (number == 24) sw.LabelText = line;
  if (number == 25) cw.LabelText = line;
}

}  // namespace

void ReadChatSection(ChatState& st, std::string_view section) {
  core::ForEachSectionLine(section, true, false, [&st](const core::ControlLine& cl) {
    if (cl.key == "MAXCFG") {
      core::Session.MaxConfig = Byte(cl.value);
    } else if (cl.key == "NOCHATTIME") {
      st.ClockOn = false;
    } else if (cl.key == "CHATTIME.POSX") {
      st.ClockX = Byte(cl.value);
    } else if (cl.key == "CHATTIME.POSY") {
      st.ClockY = Byte(cl.value);
    } else if (cl.key == "CHATTIME.COLY") {
      st.ClockColour = Byte(cl.value);
    } else if (cl.key == "CHARCOUNTER.COL") {
      st.CounterColour = Byte(cl.value);
    }
  });
}

void ReadStatusTexts(ChatState& st) {
  for (auto& s : st.StatusTexts) s = "";
  std::string data;
  if (!ReadOptional(core::Session.SystemPath + "DUOLIN.STA", &data)) return;
  rt::TextReader in(std::move(data));
  std::string line;
  // Lines after the 26th (TAB + Z) have no entry and are not read.
  for (std::size_t i = 0; i < st.StatusTexts.size() && in.ReadLine(&line, kFileField); ++i)
    st.StatusTexts[i] = std::string_view(line).substr(std::min<std::size_t>(2, line.size()));
}

void ReadMacros(ChatState& st) {
  for (auto& m : st.Macros) m = MacroEntry{};
  std::string data;
  if (!ReadOptional(core::Session.SystemPath + "DUOLIN.MAC", &data)) return;
  rt::TextReader in(std::move(data));
  std::string line;
  for (std::size_t i = 0; i < st.Macros.size() && in.ReadLine(&line, kFileField); ++i) {
    st.Macros[i].Key = text::UpperCase(line);
    // A file that ends after a key line leaves that text empty.
    if (!in.ReadLine(&line, kFileField)) line.clear();
    st.Macros[i].Text = line;
  }
}

void ReadChatConfig(ChatState& st, uint8_t n) {
  // A missing or unreadable file is the run-time error with its DOS code.
  rt::TextReader in(
      DUOLIN_READ_TEXT_FILE(core::Session.AnsPath.str() + "duolin" + text::IntToStr(n) + ".cfg"));
  std::string line;
  // Lines past 27 hold nothing; they are not even looked at.
  for (int number = 1; number <= 27 && in.ReadLine(&line, kTextLine); ++number)
    StoreConfigLine(st, number, text::Trim(line));
}

}  // namespace chat
