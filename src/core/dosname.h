// DOS-name helpers every layer uses: existence by DOS name, the trailing
// separator of a directory, and the random pick of a matching file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

bool FileExists(std::string_view name, bool cut = true);
std::string AddBackslash(std::string_view dir);
std::string RemoveBackslash(std::string_view dir);
std::string PickRandomFile(std::string_view pattern);

// The run's random generator (in Session), seeded from the clock at start.
void SeedRandom(uint32_t seed);
uint32_t Random(uint32_t range);

}  // namespace core
