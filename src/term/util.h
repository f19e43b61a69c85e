// Small file-name and local-screen operations shared by the subsystems.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

bool FileExists(std::string_view name, bool cut = true);
std::string AddBackslash(std::string_view dir);
std::string RemoveBackslash(std::string_view dir);
std::string PickRandomFile(std::string_view pattern);
void WriteLocal(std::string_view text, uint8_t colour, bool line_break);
void CursorVisible(bool on);
std::vector<std::string> ScreenText();

// The run's random generator, seeded from the clock at start.
void SeedRandom(uint32_t seed);
uint32_t Random(uint32_t range);

}  // namespace term
