/*
 * Defines the chat's shared globals, the window bounds that a reset brings back, and the hold's
 * display names.
 */
#include "chat/chat.h"

namespace chat {

ChatGlobals Chat;

ChatWindow InitialSysopWindow() {
  ChatWindow w;
  w.Left = 1;
  w.Top = 3;
  w.Right = 79;
  w.Bottom = 10;
  return w;
}

ChatWindow InitialCallerWindow() {
  ChatWindow w;
  w.Left = 1;
  w.Top = 14;
  w.Right = 79;
  w.Bottom = 21;
  return w;
}

std::string_view HoldDelayName(uint8_t delay) {
  static constexpr std::string_view kNames[7] = {"NoNe",   "1 sec",  "2 secs", "3 secs",
                                                 "4 secs", "5 secs", "6 secs"};
  unsigned i = delay / 5u;
  // From 35 up the index passes the table (35 / 5 = 7), so the last name stands.
  return kNames[i < 7 ? i : 6];
}

}  // namespace chat
