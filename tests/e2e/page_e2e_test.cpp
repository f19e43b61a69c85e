// A page nobody answers, with the real door on clocks running ten times as
// fast (DUOLIN_CLOCK_RATE) and its speaker writing a WAV file: the caller's
// countdown runs from 28 to 00, the caller is told the sysop isn't around,
// the log and EXITINFO say the page went unanswered, and the WAV holds the
// tune at its pitch for whole ticks of the door's clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "host/codec/bytes.h"
#include "host/codec/wav.h"
#include "support/session_fixture.h"

namespace {

using e2e::Has;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr double kTickMs = 65536.0 * 1000.0 / 1193182.0;

// The countdown values the caller was sent: the two digits after a move to
// row 18, column 40 and its colour.
std::vector<std::string> Countdown(const std::string& bytes) {
  std::vector<std::string> out;
  const std::string at = "\x1b[18;40H";
  for (std::size_t p = bytes.find(at); p != std::string::npos; p = bytes.find(at, p + 1)) {
    std::size_t q = p + at.size();
    while (q + 1 < bytes.size() && bytes[q] == '\x1b') {
      const std::size_t m = bytes.find('m', q);
      if (m == std::string::npos) break;
      q = m + 1;
    }
    // The bar's own cell at column 40 moves there too: only numbers count.
    if (q + 2 <= bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[q])) || bytes[q] == '-') &&
        std::isdigit(static_cast<unsigned char>(bytes[q + 1])))
      out.push_back(bytes.substr(q, 2));
  }
  return out;
}

struct Piece {
  bool tone;
  double hz, ms;
};

std::vector<Piece> Pieces(const std::string& file) {
  std::vector<Piece> out;
  if (file.size() < host::wav::kHeaderSize) return out;
  std::vector<int16_t> s;
  for (std::size_t i = host::wav::kHeaderSize; i + 1 < file.size(); i += 2)
    s.push_back(static_cast<int16_t>(bytes::GetU16(reinterpret_cast<const uint8_t*>(file.data()) + i)));
  std::size_t i = 0;
  while (i < s.size()) {
    const bool tone = s[i] != 0;
    std::size_t j = i, rises = 0, first = 0, last = 0;
    for (; j < s.size() && (s[j] != 0) == tone; ++j) {
      if (j > i && s[j - 1] < 0 && s[j] > 0) {
        if (rises++ == 0) first = j;
        last = j;
      }
    }
    const double hz = rises >= 2 ? host::wav::kRate * (rises - 1.0) / static_cast<double>(last - first) : 0;
    out.push_back({tone, hz, (j - i) * 1000.0 / host::wav::kRate});
    i = j;
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

TEST(UnansweredPage, RunsItsHalfMinuteOnAFastClockAndSaysTheSysopIsNotAround) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string ezy = e2e::EzycomSystem(dir, e2e::AdaLovelace());
  unlink((dir / "PAUSES.KQP").c_str());
  std::string tune = "; longer than the page\r\n";
  for (int i = 0; i < 100; ++i) tune += "TONE 440 20\r\nWAIT 200\r\n";
  WriteFile(dir / "LONG.KQP", tune);
  const std::string wav = dir / "page.wav";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    e2e::LineAsFd3(sv[1]);
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    setenv("DUOLIN_CLOCK_RATE", "10", 1);
    setenv("DUOLIN_SPEAKER", ("wav:" + wav).c_str(), 1);
    if (chdir(ezy.c_str()) != 0) _exit(126);
    execl(e2e::Door().c_str(), e2e::Door().c_str(), "--line=fd:3", "--terminal=none",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  const int caller = sv[0];
  std::string to_caller;
  bool ended = false;
  const std::vector<e2e::Source> src = {{caller, &to_caller, &ended}};
  ASSERT_TRUE(e2e::CollectUntil(src, to_caller, "nothing important", 50)) << to_caller;
  e2e::Send(caller, "\r");
  // 29 s and the closing words take about 3.5 s on the fast clock; the
  // door hangs up, then ends.
  ASSERT_TRUE(e2e::CollectUntil(
      src, [&] { return ended; }, 0, 30000))
      << to_caller;
  EXPECT_EQ(e2e::WaitExit(pid, 2000), 0);
  close(caller);

  std::vector<std::string> want;
  for (int n = 28; n >= 0; --n) want.push_back((n < 10 ? "0" : "") + std::to_string(n));
  EXPECT_EQ(Countdown(to_caller), want);
  EXPECT_TRUE(Has(to_caller, "The SysG0D isn't around - pleeze try again later"));
  const std::string log = ReadFile(dir / "KQLOG.1");
  EXPECT_TRUE(Has(log, "[DUOLIN] Paged SysOp")) << log;
  EXPECT_FALSE(Has(log, "answered")) << log;
  const std::string rec = ReadFile(dir / "exitinfo.1");
  core::CallerRecord r;
  ASSERT_GE(rec.size(), 827u);
  r.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(r.Paged, 1) << "nobody answered";

  // The tune as it sounded: 440 Hz for four ticks, four ticks of silence,
  // over and over for the half minute (on the door's clock).
  const std::vector<Piece> got = Pieces(ReadFile(wav));
  std::vector<double> tones, pauses;
  double total = 0;
  for (const Piece& p : got) {
    total += p.ms;
    if (p.tone) {
      EXPECT_NEAR(p.hz, 440, 440 * 0.02);
      tones.push_back(p.ms);
    } else {
      pauses.push_back(p.ms);
    }
  }
  EXPECT_GE(tones.size(), 60u);
  EXPECT_LE(tones.size(), 70u);
  EXPECT_NEAR(Median(tones), 4 * kTickMs, kTickMs / 2);
  EXPECT_NEAR(Median(pauses), 4 * kTickMs, kTickMs / 2);
  // From the first tone to the end of the last one: the half minute less the
  // first second and the pause that follows the last tone.
  EXPECT_NEAR(total, 28000, 1500);
}

}  // namespace
