// The line in UTF-8: CP437 out as UTF-8 with exact counts when the kernel
// takes part of a character, and the caller's UTF-8 in as CP437 across
// reads, on telnet and plain lines alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/codec/cp437.h"
#include "host/host.h"
#include "host/linux/line.h"

namespace {

using host::fossil::kRxReady;

struct Pipes {
  int to_line[2] = {-1, -1}, from_line[2] = {-1, -1};
  host::RealLine line;
  explicit Pipes(bool telnet) {
    EXPECT_EQ(pipe(to_line), 0);
    EXPECT_EQ(pipe(from_line), 0);
    EXPECT_EQ(fcntl(from_line[1], F_SETPIPE_SZ, 4096), 4096);
    fcntl(from_line[0], F_SETFL, O_NONBLOCK);  // the test reads what is there, never waits
    line.Attach(to_line[0], from_line[1], telnet, true);
    line.SetUtf8(true);
  }
  ~Pipes() {
    close(to_line[1]);
    close(from_line[0]);
  }
  std::string Drain() const {
    std::string got;
    char buf[8192];
    ssize_t r;
    while ((r = read(from_line[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(r));
    return got;
  }
  std::string ReadAll() {
    line.Pump();
    std::string s;
    while (line.Status() & kRxReady) s += static_cast<char>(line.Read());
    return s;
  }
};

TEST(RealLineUtf8, ACharacterCutByAFullPipeCountsAsTakenAndItsRestGoesNext) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "plain");
    Pipes p(telnet);
    // "AA" and 1366 box-drawing characters of 3 bytes: the 4096-byte pipe
    // takes the 1365th character's first two bytes only.
    std::vector<uint8_t> data(2 + 1366 + 1, 0xC4);
    data[0] = data[1] = 'A';
    data.back() = 'B';
    const uint16_t n = p.line.Write(data.data(), static_cast<uint16_t>(data.size()));
    EXPECT_EQ(n, 2 + 1365) << "the cut character counts as taken";
    std::string got = p.Drain();
    ASSERT_EQ(got.size(), 4096u);
    // The rest goes in the next writes; nothing is lost or doubled.
    std::size_t sent = n;
    while (sent < data.size()) {
      sent += p.line.Write(data.data() + sent, static_cast<uint16_t>(data.size() - sent));
      got += p.Drain();
    }
    p.line.OnWritable();
    got += p.Drain();
    EXPECT_EQ(p.line.PendingBytes(), 0u);
    std::string want = "AA";
    for (int i = 0; i < 1366; ++i) want += host::Cp437ToUtf8(0xC4);
    want += "B";
    EXPECT_EQ(got, want);
  }
}

TEST(RealLineUtf8, TheCallersUtf8ArrivesAsCp437AcrossReads) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "plain");
    Pipes p(telnet);
    const std::string in = "\xC3\xA4\xC3\xA9\xC2\xA3\xE2\x94\x80\xF0\x9F\x98\x80!";
    std::string got;
    for (char c : in) {  // one byte a read: every sequence is split
      ASSERT_EQ(write(p.to_line[1], &c, 1), 1);
      got += p.ReadAll();
    }
    EXPECT_EQ(got, "\x84\x82\x9C\xC4!");
  }
}

TEST(RealLineUtf8, SwitchedOffTheBytesPassAsThey) {
  Pipes p(false);
  p.line.SetUtf8(false);
  const uint8_t out[] = {0xC4, 'x'};
  EXPECT_EQ(p.line.Write(out, 2), 2);
  EXPECT_EQ(p.Drain(), "\xC4x");
  ASSERT_EQ(write(p.to_line[1], "\xC3\xA4", 2), 2);
  EXPECT_EQ(p.ReadAll(), "\xC3\xA4");
}

}  // namespace
