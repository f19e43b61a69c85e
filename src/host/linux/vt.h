// A Linux virtual console as the PC's speaker and keyboard lights: tones
// through the console's own beeper, the Scroll/Num/Caps Lock lights set
// from the host's lock flags and given back at every end.
#pragma once

#include <cstdint>
#include <functional>

namespace host {

// The console's ioctl; tests hand in their own to see the requests.
using VtIoctl = std::function<int(int fd, unsigned long request, unsigned long arg)>;
VtIoctl RealVtIoctl();

// Whether fd is a Linux virtual console (it answers KDGETMODE).
bool IsVirtualConsole(int fd);

// The beeper's counter for a tone: the 1193180 Hz timer divided by hz;
// 0 (silence) for a tone the counter cannot hold.
unsigned long VtCount(unsigned hz);

// Tones on a virtual console. A tone is started with a length the kernel
// ends by itself (so not even a killed process leaves it sounding) and is
// started again while it lasts longer.
class VtSpeaker {
 public:
  static constexpr uint64_t kArmMs = 60000;
  static constexpr uint64_t kRearmMs = 30000;
  // signal_safe_end: silence this fd at every end (the real console).
  VtSpeaker(int fd, VtIoctl io, bool signal_safe_end);
  ~VtSpeaker();
  void Tone(unsigned hz, uint64_t now_ms);
  void Refresh(uint64_t now_ms);

 private:
  void Arm(uint64_t now_ms);
  int fd_;
  VtIoctl io_;
  bool end_registered_;
  unsigned hz_ = 0;
  uint64_t armed_ms_ = 0;
};

// The lights: LED bits of the BIOS lock flags (Scroll 1, Num 2, Caps 4).
uint8_t LedsOf(uint8_t kbflags);

class VtLeds {
 public:
  VtLeds(int fd, VtIoctl io, bool signal_safe_end);
  ~VtLeds();  // gives them back
  void Show(uint8_t kbflags);
  void GiveBack();

 private:
  int fd_;
  VtIoctl io_;
  bool end_registered_;
  bool shown_ = false;
  unsigned long restore_ = 0xFF;  // above 7: the lights follow the keyboard again
};

}  // namespace host
