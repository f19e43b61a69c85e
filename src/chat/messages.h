// Online messages during a chat, shown in the scroller.
#pragma once

#include "chat/state.h"

namespace chat {

// The newest online message into the scroller (every sixth second of the
// chat loop, and at the first second after a message's first pass when a
// check came during it).
void CheckOnlineMessageInChat(ChatState& st);
bool MessageOnFirstPass(const ChatState& st);
// At the end of the chat: a message still on its first pass was not seen
// through; it goes back into the mailbox, for the check outside the chat.
void ReturnUnseenMessage(ChatState& st);

}  // namespace chat
