// Session state and the run's spine: start-up order, command line, the
// closing screen and the one orderly end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "host/host.h"

namespace core {

struct SessionState {
  uint8_t Node = 1;
  bool UseEzycom = false;
  bool ForcedChat = false;
  bool LocalSwitch = false;
  text::ShortStr<79> DorinfoPath;
  text::ShortStr<79> HomeDir;
  std::string SystemPath;  // String[255]
  text::ShortStr<60> AnsPath, PagePath, AnimPath;
  bool UnderOS2 = false;
  uint8_t ScreenRows = 25;
  uint16_t SliceValue = 1000;
  uint8_t ChatLogMode = 0;
  uint8_t ActivityCode = 253;
  std::vector<std::string> Args;  // program arguments, without the program name
};

extern SessionState S;

// The whole run on a host: returns the process exit code. Every end of the
// program (orderly, early, run-time error) comes back here.
int RunProgram(host::Host& h, const std::vector<std::string>& args);

// Resets every subsystem's state, so runs can follow each other in one process.
void ResetAll();

[[noreturn]] void CloseSession();

// A console line: written to the local screen (at the cursor, in the
// current colour) and echoed plain where the host keeps a door's console.
void ConsoleWrite(std::string_view text, bool line_end = true);

}  // namespace core
