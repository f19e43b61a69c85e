// The caller's line through the FOSSIL functions of the host, and OpenPort,
// which settles whether the session is remote or local.
#pragma once

#include <cstdint>

namespace term {

struct FossilState {
  uint16_t DriverPort = 0;
  bool DriverReady = false;
  uint8_t CarrierMask = 0x80;
};
extern FossilState Fossil;

void FossilInit(uint8_t port);
void OpenPort();
void ClosePort();
bool CarrierDetect();
bool InputEmpty();
uint8_t ReadChar();
bool OutputEmpty();
uint16_t WriteBlock(const uint8_t* buf, uint16_t count);
void HangUp();
void PurgeInput();
void FlushInput();
void DrainOutput();

}  // namespace term
