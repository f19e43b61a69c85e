// The sysop's status bar on the two bottom rows of the local screen.
#pragma once

#include <cstdint>

namespace sysop {

struct StatusState {
  uint8_t StatusPage = 0;
};
extern StatusState Status;

void DrawStatusBar();
uint8_t CallerAge();

}  // namespace sysop
