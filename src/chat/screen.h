// The chat screen: its setup from the chat's files, Duolin<n>.ans and the
// window labels, the help page, the chat-minutes and wall clocks, the
// character counters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chat/state.h"

namespace chat {

void ChatSetup(ChatState& st);
void DrawChatScreen(ChatState& st);
std::string ExpandLabel(std::string_view text);
std::string PlainLabel(std::string_view text);
void ShowHelpPage(ChatWindow& w);
void ShowChatClock(ChatState& st);
void ShowCharCounters(ChatState& st);
// Whether the counters show both windows' counts as they are.
bool CharCountersShown(const ChatState& st);
int64_t ChatMinutes(const ChatState& st);

// Last screen row the chat may use: the two rows below it are the status bar.
int LastChatRow();

// Keeps a window from duolin<n>.cfg on the screen above the status bar:
// columns 1 to 80, rows 1 to LastChatRow(), Right not left of Left, at
// least one and at most kBufferRows rows.
void ClampWindow(ChatWindow& w);

// The help page's line i (1 to 7) for a window.
std::string HelpLine(int i, const ChatWindow& w);

}  // namespace chat
