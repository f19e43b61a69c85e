// The chat's files: the chat keys of orvane.ctl, duolin<n>.cfg, DUOLIN.STA
// and DUOLIN.MAC.
#pragma once

#include <cstdint>
#include <string_view>

#include "chat/state.h"

namespace chat {

void ReadChatSection(ChatState& st, std::string_view section);
void ReadStatusTexts(ChatState& st);
void ReadMacros(ChatState& st);
void ReadChatConfig(ChatState& st, uint8_t n);

}  // namespace chat
