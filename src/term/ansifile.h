// Whole ANSI screens from files: sent unchanged to the caller, drawn locally.
#pragma once

#include <string_view>

namespace term {

constexpr long kMaxAnsiFile = 64000;

// True when shown; false when the file does not open or is too large.
bool ShowAnsiFile(std::string_view dos_name);

}  // namespace term
