// The PC speaker as sound samples: what a speaker set to a tone (or to
// silence) at given moments would have played, as a square wave, and the
// header of a 16-bit mono WAV file holding it. Sample positions are taken
// from the moments themselves, so rounding never adds up over a long tune.
// No system calls here.
#pragma once

#include <cstdint>
#include <vector>

namespace host::wav {

constexpr unsigned kRate = 44100;
constexpr int16_t kLevel = 12000;  // loud enough, far from clipping
constexpr std::size_t kHeaderSize = 44;

// The speaker set to hz (0: silence) at at_ms.
struct Tone {
  uint64_t at_ms = 0;
  unsigned hz = 0;
};

// The sample index of a moment counted from origin_ms.
uint64_t SampleAt(uint64_t origin_ms, uint64_t at_ms, unsigned rate = kRate);

// Appends samples [from, to) of a square wave at hz whose phase starts at
// sample `start` (the tone's own first sample). hz 0, or one the rate
// cannot carry (rate / 2 and above), is silence.
void AppendSquare(unsigned hz, uint64_t start, uint64_t from, uint64_t to, unsigned rate,
                  std::vector<int16_t>* out);

// Every sample from the first tone's moment to end_ms. Tones must be in
// time order; a later entry at the same moment replaces an earlier one.
std::vector<int16_t> Render(const std::vector<Tone>& tones, uint64_t end_ms, unsigned rate = kRate);

// The 44-byte header of a PCM WAV file of `samples` 16-bit mono samples
// (a count too large for the format is cut to what it can say).
std::vector<uint8_t> Header(uint64_t samples, unsigned rate = kRate);

// Samples as the file stores them (little-endian).
void AppendLittleEndian(const std::vector<int16_t>& samples, std::vector<uint8_t>* out);

}  // namespace host::wav
