// The calls the key check and Tick make into the layers above them (the
// sysop's hotkeys, the status bar, the online-message check). The program installs them at start;
// unset, a key is no hotkey and nothing is redrawn.
#pragma once

#include <cstdint>

namespace term {

struct Hooks {
  // An extended local key: 1 when the sysop's hotkey table took it.
  uint8_t (*SysopHotkey)(uint8_t scan) = nullptr;
  void (*DrawStatusBar)() = nullptr;
  // The online-message check outside a chat (Tick runs it when it is due).
  void (*CheckOnlineMessage)() = nullptr;
};
extern Hooks TheHooks;

void InstallHooks(const Hooks& hooks);

// Takes a change of the clock's minute: one minute more online, the status
// bar redrawn. True when the minute changed. Tick and the chat loop share it,
// so a minute counts once.
bool CountMinute();

// The status bar through its hook.
void DrawStatusBar();

}  // namespace term
