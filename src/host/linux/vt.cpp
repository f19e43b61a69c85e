// The console ioctls. What the end actions need (the descriptor, the value
// that gives the lights back) is kept in plain globals, set while all is
// well, so a signal handler can use it.
#include "host/linux/vt.h"

#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>

#include "host/linux/ends.h"

namespace host {

namespace {

// At file scope so that the end actions, which may run in a signal handler,
// can silence the tone and give the lights back.
volatile sig_atomic_t g_tone_fd = -1;
volatile sig_atomic_t g_led_fd = -1;
volatile sig_atomic_t g_led_restore = 0xFF;

void SilenceAtEnd() {
  if (g_tone_fd >= 0) ioctl(g_tone_fd, KIOCSOUND, 0);
}

void LightsAtEnd() {
  if (g_led_fd >= 0) ioctl(g_led_fd, KDSETLED, static_cast<unsigned long>(g_led_restore));
}

}  // namespace

VtIoctl RealVtIoctl() {
  return [](int fd, unsigned long request, unsigned long arg) { return ioctl(fd, request, arg); };
}

bool IsVirtualConsole(int fd) {
  int mode = 0;
  return fd >= 0 && ioctl(fd, KDGETMODE, &mode) == 0;
}

unsigned long VtCount(unsigned hz) {
  if (hz == 0) return 0;
  const unsigned long count = 1193180ul / hz;
  return count > 0 && count <= 0xFFFF ? count : 0;
}

VtSpeaker::VtSpeaker(int fd, VtIoctl io, bool signal_safe_end)
    : fd_(fd), io_(std::move(io)), end_registered_(signal_safe_end) {
  if (end_registered_) {
    g_tone_fd = fd;
    AddEndAction(SilenceAtEnd);
  }
}

VtSpeaker::~VtSpeaker() {
  Tone(0, 0);
  if (end_registered_) g_tone_fd = -1;
}

void VtSpeaker::Arm(uint64_t now_ms) {
  io_(fd_, KDMKTONE, (kArmMs << 16) | VtCount(hz_));
  armed_ms_ = now_ms;
}

void VtSpeaker::Tone(unsigned hz, uint64_t now_ms) {
  if (VtCount(hz) == 0) hz = 0;
  if (hz == 0) {
    if (hz_ != 0) io_(fd_, KIOCSOUND, 0);
    hz_ = 0;
    return;
  }
  hz_ = hz;
  Arm(now_ms);
}

void VtSpeaker::Refresh(uint64_t now_ms) {
  if (hz_ != 0 && now_ms - armed_ms_ >= kRearmMs) Arm(now_ms);
}

uint8_t LedsOf(uint8_t kbflags) { return static_cast<uint8_t>((kbflags >> 4) & 7); }

VtLeds::VtLeds(int fd, VtIoctl io, bool signal_safe_end)
    : fd_(fd), io_(std::move(io)), end_registered_(signal_safe_end) {
  // Lights that showed the keyboard's own state are given back to it; lights
  // someone had set by hand are set back to what they showed.
  char leds = 0, flags = 0;
  if (io_(fd_, KDGETLED, reinterpret_cast<unsigned long>(&leds)) == 0 &&
      io_(fd_, KDGKBLED, reinterpret_cast<unsigned long>(&flags)) == 0 && (leds & 7) != (flags & 7))
    restore_ = static_cast<unsigned long>(leds & 7);
  if (end_registered_) {
    g_led_restore = static_cast<sig_atomic_t>(restore_);
    g_led_fd = fd;
    AddEndAction(LightsAtEnd);
  }
}

VtLeds::~VtLeds() {
  GiveBack();
  if (end_registered_) g_led_fd = -1;
}

void VtLeds::Show(uint8_t kbflags) {
  io_(fd_, KDSETLED, LedsOf(kbflags));
  shown_ = true;
}

void VtLeds::GiveBack() {
  if (!shown_) return;
  shown_ = false;
  io_(fd_, KDSETLED, restore_);
}

}  // namespace host
