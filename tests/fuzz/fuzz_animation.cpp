// Fuzz target for the animation frame splitter: any bytes give frames of at
// most 255 bytes without CR or 0 bytes, each a piece of the file where the
// last one left off, and the animation always comes back to its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bbs/messages.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  bool back_at_start = false;
  // Each frame but the last of a round moves on by at least one byte.
  for (std::size_t i = 0; i <= size + 1 && !back_at_start; ++i) {
    const std::size_t from = pos;
    const std::string frame = bbs::NextAnimationFrame(file, &pos);
    Check(frame.size() <= 255);
    Check(frame.find('\r') == std::string::npos && frame.find('\0') == std::string::npos);
    Check(file.substr(from, frame.size()) == frame);
    Check(pos <= size);
    Check(pos == 0 || pos > from);
    back_at_start = pos == 0;
  }
  Check(back_at_start);
  return 0;
}
