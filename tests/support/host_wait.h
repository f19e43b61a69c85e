// Waiting on a real host until something has come: a pty hands bytes over
// on the kernel's own time and a loaded machine under the sanitizers is
// slow, so a test waits for what it looks for, never for a fixed time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "host/host.h"

namespace testing_support {

// The host's own waits (Sleep(1)) until done() holds, for at most
// timeout_ms; whether it held.
inline bool WaitsUntil(host::Host& h, const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    h.Sleep(1);
  }
  return true;
}

// What the line brings in, read until `want` bytes have come (or the
// timeout), then whatever else already waits.
inline std::string LineReads(host::Host& h, std::size_t want, int timeout_ms = 20000) {
  std::string s;
  WaitsUntil(
      h,
      [&] {
        while (h.LineStatus() & host::fossil::kRxReady) s += static_cast<char>(h.LineRead());
        return s.size() >= want;
      },
      timeout_ms);
  return s;
}

}  // namespace testing_support
