// Chat fonts and the colours of the character classes.
#pragma once

#include <cstdint>
#include <string_view>

#include "chat/state.h"
#include "term/output.h"

namespace chat {

uint8_t FontTransform(uint8_t font, uint8_t ch);
uint8_t ClassColour(const ChatWindow& w, uint8_t ch);
void PrintColoured(std::string_view text, const ChatWindow& w);
// The same pieces as part of a larger redraw.
void PrintColoured(term::Redraw& out, std::string_view text, const ChatWindow& w);
// "NoRMaL", "uP'N'Down", "ELiTE"; any other number names font 0.
std::string_view FontName(uint8_t font);

}  // namespace chat
