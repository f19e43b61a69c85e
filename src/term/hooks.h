// The events of the terminal layer that the layers above take up: an
// extended key on the local keyboard, a minute of the session passed, the
// online-message check due. The program installs them at start; unset, a key
// is not taken and nothing follows a minute or a due check.
#pragma once

#include <cstdint>

namespace term {

struct Hooks {
  // An extended key on the local keyboard: 1 when the layer above took it.
  uint8_t (*ExtendedLocalKey)(uint8_t scan) = nullptr;
  // A minute of the session passed (counted by CountMinute).
  void (*MinutePassed)() = nullptr;
  // Outside a chat, Tick's online-message check is due.
  void (*MessageCheckDue)() = nullptr;
};
extern Hooks TheHooks;

void InstallHooks(const Hooks& hooks);

// Takes a change of the clock's minute: one minute more online, then the
// MinutePassed hook. True when the minute changed. Tick and the chat loop
// share it, so a minute counts once.
bool CountMinute();

}  // namespace term
