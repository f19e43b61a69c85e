// A key as the BIOS reports it and the keyboard's lock flags: all the pure
// codecs need of the platform, without the Host interface.
#pragma once

#include <cstdint>

namespace host {

// A key as the BIOS enhanced keyboard service reports it.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
};

// BIOS keyboard flag bits (0040:0017).
namespace kbflag {
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
}  // namespace kbflag

}  // namespace host
