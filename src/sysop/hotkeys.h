// The sysop's hotkeys on extended keys of the local keyboard.
#pragma once

#include <cstdint>

namespace sysop {

// 1 when the key was taken, 0 otherwise; always redraws the status bar.
uint8_t SysopHotkey(uint8_t scan);

}  // namespace sysop
