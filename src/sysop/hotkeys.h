// The sysop's hotkeys on extended keys of the local keyboard: a table of
// rows {scan codes, name, handler}.
#pragma once

#include <cstdint>

namespace sysop {

// 1 when the key was taken, 0 otherwise; always redraws the status bar.
uint8_t SysopHotkey(uint8_t scan);
// The row's name for a scan code, null for a key that is no hotkey.
const char* HotkeyName(uint8_t scan);

}  // namespace sysop
