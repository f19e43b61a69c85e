// The chat window editor: one key at a time into the window of the side
// that typed it, and the geometry the editor keeps to the line buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chat/state.h"

namespace chat {

void TypeKey(ChatWindow& w, ChatState& st);
void TypeChar(ChatWindow& w, ChatState& st, uint8_t ch);
void ClearWindow(ChatWindow& w);
void ScrollWindow(ChatWindow& w, uint8_t n);
void ShiftLinesUp(ChatWindow& w);
std::string TrailingWord(std::string_view text);
std::string WrapTail(std::string_view text);

// Rows of the window that the line buffer serves: Bottom - Top + 1, at
// most 22, at least 1 (a Bottom above Top gives a window of one row).
int BufferRows(const ChatWindow& w);
// The window's last column as the editor uses it: Right, but at most 79.
// A row is full when the cursor stands one column past it, and on the
// screen's last column a character already moves the cursor to the next
// row (scrolling the screen on its last row).
int LastColumn(const ChatWindow& w);
// Columns of a window row: LastColumn - Left + 1, from 0 to 80.
int RowWidth(const ChatWindow& w);

}  // namespace chat
