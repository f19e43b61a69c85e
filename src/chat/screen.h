// Pieces of the chat screen that the chat setup uses and tests look at; the
// chat screen's operations themselves are declared in chat/state.h.
#pragma once

#include <string>

#include "chat/state.h"

namespace chat {

// Last screen row the chat may use: the two rows below it are the status bar.
int LastChatRow();

// Keeps a window from duolin<n>.cfg on the screen above the status bar:
// columns 1 to 80, rows 1 to LastChatRow(), Right not left of Left, at
// least one and at most kBufferRows rows.
void ClampWindow(ChatWindow& w);

// The help page's line i (1 to 7) for a window.
std::string HelpLine(int i, const ChatWindow& w);

}  // namespace chat
