// Where duolin-console makes the node's tones heard: the console's own
// Linux virtual console (its beeper), else a square wave through ALSA when
// a playback device opens, else one terminal bell per tone start, at most
// one a second; or not at all (--sound=off).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {
class VtSpeaker;
}  // namespace host

namespace console_client {

enum class SoundWay { kAuto, kVt, kAlsa, kBell, kOff };
bool ParseSoundWay(std::string_view text, SoundWay* out);

// Lets a bell through at most once per interval.
class BellLimiter {
 public:
  explicit BellLimiter(uint64_t interval_ms = 1000) : interval_ms_(interval_ms) {}
  bool Allow(uint64_t now_ms) {
    if (rung_ && now_ms - last_ms_ < interval_ms_) return false;
    rung_ = true;
    last_ms_ = now_ms;
    return true;
  }

 private:
  uint64_t interval_ms_;
  bool rung_ = false;
  uint64_t last_ms_ = 0;
};

class AlsaTone;

class ConsoleSound {
 public:
  // tty_fd: the console's terminal; bell: rings the terminal's bell.
  // A way that cannot be had falls back as auto would (vt, alsa, bell).
  ConsoleSound(SoundWay way, int tty_fd, std::function<void()> bell);
  // Tests: a virtual console of their own.
  ConsoleSound(std::unique_ptr<host::VtSpeaker> vt, std::function<void()> bell);
  ~ConsoleSound();
  ConsoleSound(const ConsoleSound&) = delete;
  ConsoleSound& operator=(const ConsoleSound&) = delete;

  void Tone(unsigned hz, uint64_t now_ms);
  // A page began: the bell way rings (the others wait for the tune).
  void PageStarted(uint64_t now_ms);
  void Off();
  void SetBell(std::function<void()> bell) { bell_ = std::move(bell); }
  SoundWay Way() const { return way_; }
  const char* Name() const;

 private:
  SoundWay way_ = SoundWay::kOff;
  std::unique_ptr<host::VtSpeaker> vt_;
  std::unique_ptr<AlsaTone> alsa_;
  std::function<void()> bell_;
  BellLimiter limiter_;
  unsigned hz_ = 0;
};

}  // namespace console_client
