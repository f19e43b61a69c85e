// Fuzz target for the tune reader: any bytes as a tune file, played line by
// line as a page plays it. Every tone is followed by silence, each line
// holds the page for at most one 16-bit wait, and the reader never returns
// more lines than the file has.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_readers_support.h"
#include "page/page.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::TheEnv;

// The longest line: 32767 units of 60 to a tick, about 30 s, with a tick to spare.
constexpr uint64_t kLongestLineMs = (32767 / 60 + 2) * 55;
constexpr int kMaxLines = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  env.sim.limit_ms = UINT64_MAX;
  env.sim.sounds.clear();
  env.Write("FUZZ.KQP", data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t ends = 0;
  for (char c : bytes) ends += c == '\n' || c == '\r';

  page::PageState st;
  try {
    page::OpenTune(st.Tune, env.Path("FUZZ.KQP"));
  } catch (const rt::RunTimeError&) {
    std::abort();  // the file is there and readable
  }
  std::size_t lines = 0;
  while (!st.Tune.Eof() && lines < kMaxLines) {
    const uint64_t t0 = env.sim.now_ms();
    const std::size_t before = env.sim.sounds.size();
    page::PlayTuneLine(st);
    ++lines;
    Check(env.sim.now_ms() - t0 <= kLongestLineMs);
    const auto& s = env.sim.sounds;
    Check(s.size() == before ||
          (s.size() == before + 2 && s[before].second > 18 && s[before + 1].second == 0));
  }
  Check(lines <= ends + 1);
  st.Tune.Close();

  // The parser on the raw bytes: only the two keywords make a command.
  const page::TuneLine t = page::ParseTuneLine(bytes);
  const std::string key = bytes.substr(0, 4);
  Check(t.kind == page::TuneLine::kNone || key == "TONE" || key == "WAIT");
  return 0;
}
