// The chat session loop: one chat from its entry to its end.
#pragma once

namespace chat {

// One chat; returns when it ends normally. ChatLogMode is set by the caller.
void RunChat();

}  // namespace chat
