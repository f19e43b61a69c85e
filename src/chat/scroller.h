// The status scroller in its box between the windows.
#pragma once

#include <string_view>

#include "chat/state.h"

namespace chat {

void StartScroller(ChatState& st, std::string_view text);
void ScrollerStep(ChatState& st);
void FlashText(ChatState& st, std::string_view text);

}  // namespace chat
