// The chat's globals, alive for the whole run: both windows, the
// scroller's hold and the exit hint, with the windows they start from.
#pragma once

#include <cstdint>
#include <string_view>

#include "chat/state.h"

namespace chat {

ChatWindow InitialSysopWindow();
ChatWindow InitialCallerWindow();

struct ChatGlobals {
  ChatWindow SysopWindow = InitialSysopWindow();
  ChatWindow CallerWindow = InitialCallerWindow();
  uint8_t ScrollHoldDelay = 0;  // 0, 5, ... 30 scroller steps
  bool ExitHintShown = true;

  // Back to the program-image values (for the next run in one process).
  void Reset() { *this = ChatGlobals{}; }
};
extern ChatGlobals Chat;

// Name of a ScrollHoldDelay value: "NoNe", "1 sec", "2 secs" ... "6 secs"
// (value / 5; values between the steps take the name below them).
std::string_view HoldDelayName(uint8_t delay);

}  // namespace chat
