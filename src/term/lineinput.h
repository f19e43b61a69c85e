// The caller line editor: one line of text typed by either side into a
// field drawn on both screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// Field styles: a short entry with an animated echo that is wiped after
// Enter, and a long entry on a shaded field that stays as typed.
constexpr uint8_t kFieldDots = 10;
constexpr uint8_t kFieldShade = 150;

// Reads a line at the current cursor; only Enter ends it. Any style other
// than 10 is drawn as style 150.
std::string LineInput(std::string_view initial, uint8_t max_len, uint8_t style);

}  // namespace term
