// The chat window editor: one key at a time into the window of the side
// that typed it (TypeKey and the operations under it, declared in state.h),
// plus the geometry the editor keeps to the line buffer.
#pragma once

#include "chat/state.h"

namespace chat {

// Rows of the window that the line buffer serves: Bottom - Top + 1, at
// most 22, at least 1 (a Bottom above Top gives a window of one row).
int BufferRows(const ChatWindow& w);
// Columns of a window row: Right - Left + 1, from 0 to 80.
int RowWidth(const ChatWindow& w);

}  // namespace chat
