// Square waves and the WAV header. A sample is high in the first half of
// each period; the phase is computed from the tone's start for every
// sample, so a tone's pitch stays exact whatever the chunking.
#include "host/codec/wav.h"

#include "host/codec/bytes.h"

namespace host::wav {

uint64_t SampleAt(uint64_t origin_ms, uint64_t at_ms, unsigned rate) {
  if (at_ms <= origin_ms) return 0;
  return ((at_ms - origin_ms) * rate + 500) / 1000;
}

void AppendSquare(unsigned hz, uint64_t start, uint64_t from, uint64_t to, unsigned rate,
                  std::vector<int16_t>* out) {
  if (to <= from) return;
  const bool silent = hz == 0 || 2ull * hz >= rate;
  out->reserve(out->size() + static_cast<std::size_t>(to - from));
  for (uint64_t n = from; n < to; ++n) {
    if (silent) {
      out->push_back(0);
      continue;
    }
    // Position within the period in units of 1/rate of a period.
    const uint64_t pos = ((n - start) * hz) % rate;
    out->push_back(2 * pos < rate ? kLevel : static_cast<int16_t>(-kLevel));
  }
}

std::vector<int16_t> Render(const std::vector<Tone>& tones, uint64_t end_ms, unsigned rate) {
  std::vector<int16_t> out;
  if (tones.empty()) return out;
  const uint64_t origin = tones.front().at_ms;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const uint64_t until = i + 1 < tones.size() ? tones[i + 1].at_ms : end_ms;
    const uint64_t a = SampleAt(origin, tones[i].at_ms, rate);
    const uint64_t b = SampleAt(origin, until < tones[i].at_ms ? tones[i].at_ms : until, rate);
    AppendSquare(tones[i].hz, a, a, b, rate, &out);
  }
  return out;
}

std::vector<uint8_t> Header(uint64_t samples, unsigned rate) {
  constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;
  uint64_t data = samples * 2;
  if (data > kMaxData) data = kMaxData & ~1ull;
  std::vector<uint8_t> h(kHeaderSize);
  uint8_t* p = h.data();
  auto tag = [&](std::size_t at, const char* s) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(s[i]);
  };
  tag(0, "RIFF");
  bytes::PutU32(p + 4, static_cast<uint32_t>(36 + data));
  tag(8, "WAVE");
  tag(12, "fmt ");
  bytes::PutU32(p + 16, 16);
  bytes::PutU16(p + 20, 1);  // PCM
  bytes::PutU16(p + 22, 1);  // mono
  bytes::PutU32(p + 24, rate);
  bytes::PutU32(p + 28, rate * 2);
  bytes::PutU16(p + 32, 2);
  bytes::PutU16(p + 34, 16);
  tag(36, "data");
  bytes::PutU32(p + 40, static_cast<uint32_t>(data));
  return h;
}

void AppendLittleEndian(const std::vector<int16_t>& samples, std::vector<uint8_t>* out) {
  out->reserve(out->size() + samples.size() * 2);
  for (int16_t s : samples) {
    const uint16_t u = static_cast<uint16_t>(s);
    out->push_back(static_cast<uint8_t>(u));
    out->push_back(static_cast<uint8_t>(u >> 8));
  }
}

}  // namespace host::wav
