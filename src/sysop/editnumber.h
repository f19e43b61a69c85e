// The sysop's one-row number field on the local screen.
#pragma once

#include <cstdint>

namespace sysop {

// Edits a number of up to `digits` digits in a field that starts at the
// local cursor, in the current text attribute; Enter and Esc both end it
// and keep what was typed. Reads the local keyboard only; nothing else of
// the session runs meanwhile.
int32_t EditNumber(int32_t start, uint8_t digits);

}  // namespace sysop
