// Small local-screen operations shared by the subsystems.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

void WriteLocal(std::string_view text, uint8_t colour, bool line_break);
void CursorVisible(bool on);
std::vector<std::string> ScreenText();

}  // namespace term
