// Chat-wide state that other subsystems read.
#pragma once

#include <cstdint>

namespace chat {

struct ChatGlobals {
  uint8_t ConfigNumber = 0;  // n of duolin<n>.cfg in use
  uint8_t MaxConfig = 0;     // highest n the sysop may choose
};
extern ChatGlobals Chat;

}  // namespace chat
