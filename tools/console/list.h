// duolin-console without a terminal: each running node once, with its
// caller, activity and since when, then the program ends.
#pragma once

#include <string>

namespace console_client {

int List(const std::string& dir);

}  // namespace console_client
