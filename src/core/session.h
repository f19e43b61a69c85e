// The session's state (node, paths, modes), the active sides, and the one
// orderly end of a session.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "host/host.h"

namespace core {

struct SessionState {
  uint8_t Node = 1;
  bool NodeGiven = false;  // /N named the node
  bool UseEzycom = false;
  bool ForcedChat = false;
  bool LocalSwitch = false;
  text::ShortStr<79> DorinfoPath;
  // The door's own directory (--home, DUOLIN_HOME, else the program's), with
  // its trailing separator; the control file's relative paths start there.
  text::ShortStr<255> HomeDir;
  std::string SystemPath;  // String[255]
  // The control file's values are cut to 60 characters before the home is
  // put in front of a relative one.
  text::ShortStr<255> AnsPath, PagePath, AnimPath;
  uint8_t ScreenRows = 25;
  uint16_t SliceValue = 1000;
  uint8_t ChatLogMode = 0;
  uint8_t ActivityCode = 253;
  std::string Charset;  // the caller's: cp437, utf8 or auto (--charset, DUOLIN_CHARSET, CHARSET)
  // The sysop's name where no Ezycom record gives one: SYSOP in orvane.ctl,
  // and what the DORINFO or DOOR32.SYS file names (the sysop, else the BBS).
  std::string ControlSysop, DropFileSysop;
  // What each log may grow by in one session (LOG.MAXKB in orvane.ctl), 0
  // for no limit: a caller who floods the chat cannot fill the disk.
  int64_t LogCapBytes = 1024 * 1024;
  // The chat configuration in use and the highest one found (the status bar shows them).
  uint8_t ConfigNumber = 0;
  uint8_t MaxConfig = 0;
  std::vector<std::string> Args;  // program arguments, without the program name
  std::string Activity;           // what the consoles' node list shows the node doing
  std::mt19937 Rng{1};            // the run's random generator (core::Random)

  void Reset() { *this = SessionState{}; }
};

extern SessionState Session;

// Which sides of the session are active: the line, the local screen and keys.
struct SessionFlags {
  bool LocalMode = true;
  bool RemoteKeys = true;
  bool RemoteScreen = true;
  bool LocalKeys = true;
  bool LocalScreen = true;
  bool LastKeyLocal = false;
  // The last key was an extended key of the local keyboard (its scan code).
  bool LastKeyExtended = false;

  void Reset() { *this = SessionFlags{}; }
};
extern SessionFlags Flags;

[[noreturn]] void CloseSession();

// A console line: written to the local screen (at the cursor, in the
// current colour) and echoed plain where the host keeps a door's console.
void ConsoleWrite(std::string_view text, bool line_end = true);

// What the node does now (paging, in chat, in a shell), told to the host
// for the consoles' node list; the previous activity is returned.
std::string ShowActivity(std::string_view activity);

}  // namespace core
