// The speaker as sound: a tone list rendered to samples and measured back
// (each tone's pitch by its zero crossings, each tone's and silence's length
// in samples), the WAV header's fields, and the real host's wav: backend
// writing what sounded at the moments it was told, a whole file at every
// moment.
#include "host/codec/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/codec/bytes.h"
#include "host/linux/speaker.h"
#include "support/session_fixture.h"

namespace {

namespace wav = host::wav;
using testing_support::TempDir;

// A run of equal sound: a tone (its pitch measured) or a silence.
struct Piece {
  bool tone = false;
  double hz = 0;
  uint64_t samples = 0;
};

// Splits samples into tones and silences and measures each tone's pitch
// from its rising zero crossings.
std::vector<Piece> Measure(const std::vector<int16_t>& s, unsigned rate = wav::kRate) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const bool tone = s[i] != 0;
    std::size_t j = i;
    while (j < s.size() && (s[j] != 0) == tone) ++j;
    Piece p;
    p.tone = tone;
    p.samples = j - i;
    if (tone) {
      std::vector<std::size_t> rises;
      for (std::size_t k = i + 1; k < j; ++k)
        if (s[k - 1] < 0 && s[k] > 0) rises.push_back(k);
      if (rises.size() >= 2)
        p.hz = static_cast<double>(rate) * static_cast<double>(rises.size() - 1) /
               static_cast<double>(rises.back() - rises.front());
    }
    out.push_back(p);
    i = j;
  }
  return out;
}

uint64_t Samples(uint64_t ms) { return ms * wav::kRate / 1000; }

// A length in samples is the length in ms to within the rounding of its two ends.
void ExpectLength(uint64_t samples, uint64_t ms) {
  EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(ms) * wav::kRate / 1000.0, 1.0)
      << ms << " ms";
}

TEST(Wav, ATuneRendersToTonesOfItsPitchAndLength) {
  // Tone lengths of whole ticks (55 ms) and silences between, as a tune plays.
  const std::vector<wav::Tone> tune = {{1000, 440}, {1110, 0},    {1165, 880},
                                       {1385, 0},   {1440, 1760}, {1495, 0}};
  const std::vector<int16_t> s = wav::Render(tune, 1495);
  const std::vector<Piece> got = Measure(s);
  ASSERT_EQ(got.size(), 5u);
  const double want_hz[] = {440, 0, 880, 0, 1760};
  const uint64_t want_ms[] = {110, 55, 220, 55, 55};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(got[i].tone, want_hz[i] != 0);
    ExpectLength(got[i].samples, want_ms[i]);
    if (want_hz[i] != 0) {
      EXPECT_NEAR(got[i].hz, want_hz[i], want_hz[i] * 0.01);
    }
  }
  ExpectLength(s.size(), 495);
}

TEST(Wav, LengthsComeFromTheMomentsSoNothingAddsUp) {
  // 1000 tones of 1 ms each: 44.1 samples each, rounded per moment, not per tone.
  std::vector<wav::Tone> t;
  for (int i = 0; i < 1000; ++i) t.push_back({static_cast<uint64_t>(i), i % 2 ? 0u : 1000u});
  EXPECT_EQ(wav::Render(t, 1000).size(), Samples(1000));
}

TEST(Wav, InaudibleAndZeroTonesAreSilence) {
  const std::vector<int16_t> s = wav::Render({{0, 30000}, {10, 0}, {20, 22050}}, 30);
  for (int16_t v : s) ASSERT_EQ(v, 0);
  EXPECT_TRUE(wav::Render({}, 100).empty());
}

TEST(Wav, HeaderSaysPcm16MonoAndTheDataSize) {
  const std::vector<uint8_t> h = wav::Header(1000);
  ASSERT_EQ(h.size(), wav::kHeaderSize);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(bytes::GetU32(h.data() + 4), 36u + 2000u);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(bytes::GetU16(h.data() + 20), 1);  // PCM
  EXPECT_EQ(bytes::GetU16(h.data() + 22), 1);  // mono
  EXPECT_EQ(bytes::GetU32(h.data() + 24), wav::kRate);
  EXPECT_EQ(bytes::GetU16(h.data() + 34), 16);
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(bytes::GetU32(h.data() + 40), 2000u);
  EXPECT_LE(bytes::GetU32(wav::Header(1ull << 40).data() + 4), 0xFFFFFFFFu) << "a huge count is cut";
}

// The samples of a WAV file, after checking that its header counts them.
std::vector<int16_t> ReadWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_GE(b.size(), wav::kHeaderSize);
  if (b.size() < wav::kHeaderSize) return {};
  const uint32_t data = bytes::GetU32(b.data() + 40);
  EXPECT_EQ(data, b.size() - wav::kHeaderSize) << "the header counts every sample in the file";
  EXPECT_EQ(bytes::GetU32(b.data() + 4), data + 36);
  std::vector<int16_t> s;
  for (std::size_t i = wav::kHeaderSize; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<int16_t>(bytes::GetU16(b.data() + i)));
  return s;
}

TEST(WavSpeaker, WritesWhatSoundedFromTheFirstToneToTheLastOne) {
  TempDir dir;
  const std::string path = dir / "page.wav";
  host::SpeakerChoice c;
  std::string err, note;
  ASSERT_TRUE(host::ParseSpeakerChoice("wav:" + path, &c, &err)) << err;
  host::Speaker sp(c, {}, &note);
  EXPECT_EQ(note, "");
  sp.Sound(0, 100);  // silence before the first tone is not kept
  sp.Sound(523, 500);
  sp.Sound(0, 555);
  ExpectLength(ReadWav(path).size(), 55);  // whole after the first tone
  sp.Sound(659, 665);
  sp.Sound(784, 775);  // straight from one tone to the next
  sp.Sound(0, 940);
  sp.Sound(0, 2000);  // a trailing silence is not kept
  sp.Close(5000);
  const std::vector<Piece> got = Measure(ReadWav(path));
  ASSERT_EQ(got.size(), 3u);
  ExpectLength(got[0].samples, 55);
  EXPECT_NEAR(got[0].hz, 523, 5);
  EXPECT_FALSE(got[1].tone);
  ExpectLength(got[1].samples, 110);
  // The two tones that follow each other are one run of sound: the pitch
  // is checked on each part.
  const std::vector<int16_t> s = ReadWav(path);
  const uint64_t a = Samples(165) + 2, b = Samples(275);  // past the rounding of the start
  ExpectLength(got[2].samples, 440 - 165);
  EXPECT_EQ(s.size(), got[0].samples + got[1].samples + got[2].samples);
  EXPECT_NEAR(Measure(std::vector<int16_t>(s.begin() + a, s.begin() + b))[0].hz, 659, 7);
  EXPECT_NEAR(Measure(std::vector<int16_t>(s.begin() + b, s.end()))[0].hz, 784, 8);
}

TEST(WavSpeaker, AToneStillOnAtTheEndIsEndedThere) {
  TempDir dir;
  const std::string path = dir / "t.wav";
  std::string note;
  host::Speaker sp({host::SpeakerChoice::Kind::kWav, path}, {}, &note);
  sp.Sound(1000, 0);
  sp.Close(330);
  const std::vector<Piece> got = Measure(ReadWav(path));
  ASSERT_EQ(got.size(), 1u);
  ExpectLength(got[0].samples, 330);
}

TEST(WavSpeaker, AFileThatCannotBeMadeIsSaidAndTheDoorGoesOn) {
  std::string note;
  host::Speaker sp({host::SpeakerChoice::Kind::kWav, "/nonexistent/dir/x.wav"}, {}, &note);
  EXPECT_NE(note.find("/nonexistent/dir/x.wav"), std::string::npos) << note;
  sp.Sound(440, 0);
  sp.Sound(0, 10);
}

}  // namespace
