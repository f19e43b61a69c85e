// Files other nodes share: another program's conflicting open goes away by
// itself, so the open is tried again after a pause; no other failure is.
#pragma once

#include <cstdint>

#include "host/files.h"

namespace bbs {

// The pause between two tries on a file another program holds.
constexpr uint32_t kHeldRetryMs = 500;

// open() until it succeeds or fails for another reason than another
// program's conflicting hold, with wait(kHeldRetryMs) between two tries;
// the last answer is returned.
template <class Open>
host::Res OpenWhenFree(Open open, void (*wait)(uint32_t ms)) {
  for (;;) {
    host::Res r = open();
    if (r.ok() || !(r.err == host::doserr::kAccessDenied && r.lock_conflict)) return r;
    wait(kHeldRetryMs);
  }
}

}  // namespace bbs
