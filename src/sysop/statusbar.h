// The sysop's status bar on the two bottom rows of the local screen.
#pragma once

#include <cstdint>
#include <string>

namespace sysop {

struct StatusState {
  uint8_t StatusPage = 0;

  void Reset() { *this = StatusState{}; }
};
extern StatusState Status;

void DrawStatusBar();
uint8_t CallerAge();
// The sysop's name in a DORINFO or DOOR32.SYS session, for the chat's
// label: SYSOP in orvane.ctl, else CONSTANT.EZY's alias, else the drop
// file's sysop or BBS name, else "SysOp"; never empty. In an Ezycom
// session, CONSTANT.EZY's alias as it stands.
std::string SysopLabelName();

}  // namespace sysop
