// The real line: a host on --line=fd:N over a socketpair (telnet stripped
// in, 0xFF doubled out, exact counts for partial writes, a pasted flood and
// a half-close, carrier and output-empty from the kernel), the line on a
// pipe pair as stdio has it, and the choice of line from the arguments.
// Bytes the peer sends are seen after the host's next wait, as the system
// always waits before it looks for input again.
#include "host/linux/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/host.h"
#include "support/host_wait.h"
#include "support/loopback.h"

namespace {

using host::fossil::kDcd;
using host::fossil::kRxReady;
using host::fossil::kThre;
using host::fossil::kTxEmpty;

struct SocketLine {
  int peer = -1;
  int line_fd = -1;
  std::unique_ptr<host::Host> h;

  explicit SocketLine(int sndbuf = 0) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    line_fd = sv[0];
    peer = sv[1];
    if (sndbuf > 0) setsockopt(line_fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::string err;
    h = host::MakeRealHost({"/N2", "--terminal=none", "--line=fd:" + std::to_string(line_fd)}, &err);
    EXPECT_TRUE(h) << err;
  }
  ~SocketLine() {
    h.reset();  // the host owns and closes line_fd
    if (peer >= 0) close(peer);
  }
  void PeerSend(const std::string& s) const { ASSERT_EQ(write(peer, s.data(), s.size()), ssize_t(s.size())); }
  std::string PeerReadAvailable() const {
    std::string s;
    char buf[4096];
    for (;;) {
      const ssize_t r = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (r <= 0) break;
      s.append(buf, static_cast<std::size_t>(r));
    }
    return s;
  }
  // The host's wait: whatever the peer sent by now is taken in.
  void Arrive() const { h->Sleep(1); }
  std::string LineReadAll() const {
    Arrive();
    std::string s;
    while (h->LineStatus() & kRxReady) s += static_cast<char>(h->LineRead());
    return s;
  }
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(RealLineHost, DriverAnswersForAnOpenLineAndStatusShowsCarrierAndRoom) {
  SocketLine l;
  const host::FossilInit fi = l.h->LineInit(1);
  EXPECT_EQ(fi.ax, 0x1954);
  EXPECT_EQ(fi.bh, 5);
  EXPECT_EQ(fi.bl, 0x1B);
  const uint16_t st = l.h->LineStatus();
  EXPECT_TRUE(st & kDcd);
  EXPECT_TRUE(st & kTxEmpty);
  EXPECT_TRUE(st & kThre);
  EXPECT_FALSE(st & kRxReady);
  // Children never inherit the caller's line.
  EXPECT_TRUE(fcntl(l.line_fd, F_GETFD) & FD_CLOEXEC);
}

TEST(RealLineHost, ReceivedBytesArriveWithTelnetStripped) {
  SocketLine l;
  l.PeerSend(
      Bytes({'a', 'b', 255, 251, 1, 255, 250, 31, 0, 80, 255, 240, 255, 255, 'c', '\r', '\n', 'd', '\r', 0}));
  EXPECT_EQ(l.LineReadAll(), Bytes({'a', 'b', 255, 'c', '\r', 'd', '\r'}));
  // A command split over two reads is still stripped.
  l.PeerSend(Bytes({'x', 255}));
  EXPECT_EQ(l.LineReadAll(), "x");
  l.PeerSend(Bytes({253, 3, 'y'}));
  EXPECT_EQ(l.LineReadAll(), "y");
}

TEST(RealLineHost, WrittenFfIsDoubledAndCountedOnce) {
  SocketLine l;
  const uint8_t out[] = {'x', 0xFF, 'y', 0xFF, 0xFF};
  EXPECT_EQ(l.h->LineWrite(out, sizeof out), sizeof out);
  EXPECT_EQ(l.PeerReadAvailable(), Bytes({'x', 255, 255, 'y', 255, 255, 255, 255}));
}

// Decodes the far end's stream (IAC IAC -> 0xFF) and checks every byte once, in order.
void CheckStream(int fd, const std::vector<uint8_t>& want, std::string* failure) {
  std::size_t got = 0;
  bool iac = false;
  uint8_t buf[1024];
  while (got < want.size()) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) {
      *failure = "stream ended after " + std::to_string(got) + " bytes";
      return;
    }
    for (ssize_t i = 0; i < r; ++i) {
      uint8_t b = buf[i];
      if (b == 0xFF && !iac) {
        iac = true;
        continue;
      }
      if (iac && b != 0xFF) {
        *failure = "lone 0xFF before byte " + std::to_string(got);
        return;
      }
      iac = false;
      if (got >= want.size() || want[got] != b) {
        *failure = "byte " + std::to_string(got) + " differs";
        return;
      }
      ++got;
    }
  }
}

TEST(RealLineHost, PartialWritesWithATinySendBufferLoseNothing) {
  for (int ff_share : {4, 1}) {  // a quarter 0xFF, then nothing but 0xFF
    SocketLine l(1024);
    std::vector<uint8_t> data(64 * 1024);
    std::mt19937 rng(7);
    for (auto& b : data) b = (rng() % ff_share == 0) ? 0xFF : static_cast<uint8_t>(rng() % 255);
    std::string failure;
    std::thread reader([&] { CheckStream(l.peer, data, &failure); });
    std::size_t sent = 0;
    int partial = 0;
    while (sent < data.size()) {
      const auto want = static_cast<uint16_t>(std::min<std::size_t>(data.size() - sent, 65535));
      const uint16_t n = l.h->LineWrite(data.data() + sent, want);
      ASSERT_LE(n, want);
      if (n < want) {
        ++partial;
        l.h->Idle();  // as the system waits between partial writes: woken by room to send
      }
      sent += n;
    }
    while (!(l.h->LineStatus() & kTxEmpty)) l.h->Idle();
    reader.join();
    EXPECT_EQ(failure, "") << "0xFF share 1/" << ff_share;
    EXPECT_GT(partial, 0) << "the send buffer never filled: the test proves nothing";
  }
}

// A caller pastes far more than the line reads ahead, then half-closes:
// every byte arrives once and in order, the carrier goes only with the
// end of the data, and the caller still gets what the door sends after.
TEST(RealLineHost, APasteThenAHalfCloseLosesNothingAndTheDoorStillReaches) {
  SocketLine l;
  std::vector<uint8_t> data(200 * 1024);
  std::mt19937 rng(11);
  for (auto& b : data) {
    b = static_cast<uint8_t>(rng() % 256);
    if (b == '\r') b = 'r';  // CR NUL and CR LF read as CR: kept out, so bytes in are bytes out
  }
  std::string wire;  // as telnet sends it: 0xFF doubled
  for (uint8_t b : data) {
    wire.push_back(static_cast<char>(b));
    if (b == 0xFF) wire.push_back('\xff');
  }
  std::thread caller([&] {
    std::size_t off = 0;
    while (off < wire.size()) {
      const ssize_t w = write(l.peer, wire.data() + off, wire.size() - off);
      if (w <= 0) return;
      off += static_cast<std::size_t>(w);
    }
    shutdown(l.peer, SHUT_WR);
  });
  std::vector<uint8_t> got;
  bool carrier_while_data = true;
  for (int rounds = 0; rounds < 100000; ++rounds) {
    l.h->Idle();
    uint16_t st = l.h->LineStatus();
    while (st & kRxReady) {
      got.push_back(l.h->LineRead());
      st = l.h->LineStatus();
    }
    if (!(st & kDcd)) break;
    carrier_while_data = carrier_while_data && got.size() <= data.size();
  }
  caller.join();
  EXPECT_TRUE(carrier_while_data);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "a byte changed, was lost, doubled or moved";
  EXPECT_FALSE(l.h->LineStatus() & kDcd) << "a half-closed caller has hung up";
  const uint8_t bye[] = {'b', 'y', 'e'};
  EXPECT_EQ(l.h->LineWrite(bye, 3), 3);
  EXPECT_EQ(l.PeerReadAvailable(), "bye") << "the other direction is still open";
}

TEST(RealLineHost, OutputEmptyOnlyAfterThePeerReadEverything) {
  SocketLine l;
  const std::string text(2000, 'z');
  ASSERT_EQ(l.h->LineWrite(reinterpret_cast<const uint8_t*>(text.data()), 2000), 2000);
  EXPECT_FALSE(l.h->LineStatus() & kTxEmpty);
  std::string got;
  while (got.size() < text.size()) {
    char buf[512];
    const ssize_t r = read(l.peer, buf, sizeof buf);
    ASSERT_GT(r, 0);
    got.append(buf, static_cast<std::size_t>(r));
    if (got.size() < text.size()) {
      l.Arrive();
      EXPECT_FALSE(l.h->LineStatus() & kTxEmpty) << got.size();
    }
  }
  EXPECT_FALSE(l.h->LineStatus() & kTxEmpty) << "known within one wake-up: no second question to the kernel";
  l.Arrive();
  EXPECT_TRUE(l.h->LineStatus() & kTxEmpty);
}

// A sleep shorter than the host's own work (none at all here) still looks
// at the line once: the kernel's queue is asked again, arrived bytes are in.
TEST(RealLineHost, ASleepLooksAtTheLineHoweverShort) {
  SocketLine l;
  ASSERT_EQ(l.h->LineWrite(reinterpret_cast<const uint8_t*>("zz"), 2), 2);
  EXPECT_FALSE(l.h->LineStatus() & kTxEmpty);
  ASSERT_EQ(l.PeerReadAvailable(), "zz");
  EXPECT_FALSE(l.h->LineStatus() & kTxEmpty) << "known within one wake-up";
  l.PeerSend("k");
  l.h->Sleep(0);
  const uint16_t st = l.h->LineStatus();
  EXPECT_TRUE(st & kTxEmpty) << "the sleep asked the kernel again";
  EXPECT_TRUE(st & kRxReady);
}

TEST(RealLineHost, CarrierGoesWhenThePeerClosesAndWaitingBytesStayReadable) {
  SocketLine l;
  l.PeerSend("bye");
  close(l.peer);
  l.peer = -1;
  // The data and the close may be taken in on two wake-ups (a short read
  // stops the reading): wait for the close, however loaded the machine.
  ASSERT_TRUE(testing_support::WaitsUntil(*l.h, [&] { return !(l.h->LineStatus() & kDcd); }));
  EXPECT_TRUE(l.h->LineStatus() & kRxReady);
  EXPECT_EQ(l.LineReadAll(), "bye");
  EXPECT_FALSE(l.h->LineStatus() & kDcd);
  // A write to the gone peer neither blocks nor raises SIGPIPE.
  const uint8_t b = 'q';
  EXPECT_EQ(l.h->LineWrite(&b, 1), 0);
  l.h->Idle();  // returns at the latest when the second changes, with no input to wait for
}

TEST(RealLineHost, LowerDtrHangsUpThePeer) {
  SocketLine l;
  l.h->LineLowerDtr();
  EXPECT_FALSE(l.h->LineStatus() & kDcd);
  char c;
  EXPECT_EQ(read(l.peer, &c, 1), 0) << "the peer sees the end of the connection";
  EXPECT_EQ(l.h->LineInit(1).ax, 0);
  const uint8_t b = 'q';
  EXPECT_EQ(l.h->LineWrite(&b, 1), 0);
}

TEST(RealLineHost, PurgeDropsWhatWaitsHereAndInTheKernel) {
  SocketLine l;
  l.PeerSend("abc");
  l.Arrive();
  EXPECT_TRUE(l.h->LineStatus() & kRxReady);  // now in the line's own buffer
  l.PeerSend("def");                          // and this still in the kernel
  l.h->LinePurgeInput();
  EXPECT_FALSE(l.h->LineStatus() & kRxReady);
  l.PeerSend("g");
  EXPECT_EQ(l.LineReadAll(), "g");
}

TEST(RealLineHost, SleepTakesArrivingBytesIntoTheBuffer) {
  SocketLine l;
  l.PeerSend("early");
  l.h->Sleep(2);
  l.PeerSend("late");
  l.h->Sleep(2);
  std::string got;
  while (l.h->LineStatus() & kRxReady) got += static_cast<char>(l.h->LineRead());
  EXPECT_EQ(got, "earlylate");
}

TEST(RealLineHost, HangupSignalTakesTheCarrierOfRunningHostsOnly) {
  SocketLine l;
  ASSERT_TRUE(l.h->LineStatus() & kDcd);
  raise(SIGTERM);
  EXPECT_FALSE(l.h->LineStatus() & kDcd);
  l.h->Idle();      // the signal woke the wait; it does not wake it again
  SocketLine next;  // a later host starts with the carrier the line has
  EXPECT_TRUE(next.h->LineStatus() & kDcd);
  raise(SIGHUP);
  EXPECT_FALSE(next.h->LineStatus() & kDcd);
}

TEST(RealLineHost, WithoutALineTermEndsTheProcessAsUsual) {
  // No carrier to take away: the signal must still end the program.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    unsetenv("DUOLIN_LINE");
    std::string err;
    auto h = host::MakeRealHost({"--terminal=none"}, &err);
    if (!h || h->LineInit(0).ax != 0) _exit(3);
    raise(SIGTERM);
    _exit(0);  // survived: the fault
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

TEST(RealLineChoice, BadLineValuesAndLinesThatCannotBeTakenAreErrors) {
  for (const char* v :
       {"--line=fd:", "--line=fd:x1", "--line=bogus", "--line=", "--line=tcp:", "--line=tcp:99999",
        "--line=tcp:0", "--line=tcp::2323", "--line=fd:987654", "--line=/dev/",
        "--line=/dev/duolin-no-such-tty", "--line=/dev/null", "--line=/dev/ttyS0,", "--line=/dev/ttyS0,fast",
        "--line=/dev/ttyS0,14400", "--line=/dev/,nodcd", "--line=tcp:192.0.2.1:2323"}) {
    std::string err;
    EXPECT_FALSE(host::MakeRealHost({"--terminal=none", v}, &err)) << v;
    EXPECT_NE(err, "") << v;
  }
  host::LineSpec s;
  std::string err;
  ASSERT_TRUE(host::ParseLineSpec("tcp:127.0.0.1:2323", &s, &err));
  EXPECT_EQ(s.kind, host::LineSpec::Kind::kTcp);
  EXPECT_EQ(s.address, "127.0.0.1");
  EXPECT_EQ(s.port, 2323);
  ASSERT_TRUE(host::ParseLineSpec("/dev/ttyS1", &s, &err));
  EXPECT_EQ(s.kind, host::LineSpec::Kind::kDevice);
  EXPECT_EQ(s.path, "/dev/ttyS1");
}

TEST(RealLineChoice, ArgumentBeatsEnvironmentAndNoLineMeansNoDriver) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("DUOLIN_LINE", "bogus", 1);
  std::string err;
  EXPECT_FALSE(host::MakeRealHost({"--terminal=none"}, &err)) << "a bad DUOLIN_LINE is an error";
  auto h = host::MakeRealHost({"--terminal=none", "--line=fd:" + std::to_string(sv[0])}, &err);
  ASSERT_TRUE(h) << err;
  EXPECT_EQ(h->LineInit(0).ax, 0x1954);
  h.reset();
  setenv("DUOLIN_LINE", ("fd:" + std::to_string(sv[1])).c_str(), 1);
  h = host::MakeRealHost({"--terminal=none"}, &err);
  ASSERT_TRUE(h) << err;
  EXPECT_EQ(h->LineInit(0).ax, 0x1954);
  h.reset();
  unsetenv("DUOLIN_LINE");
  setenv("DUOLIN_COM_PREFIX", "/nonexistent/duolin-ttyS", 1);  // no serial device of ComPort either
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) GTEST_SKIP() << "standard input is a socket here";
  h = host::MakeRealHost({"--terminal=none"}, &err);
  ASSERT_TRUE(h) << err;
  EXPECT_EQ(h->LineInit(0).ax, 0);
  EXPECT_FALSE(h->LineStatus() & kDcd);
  unsetenv("DUOLIN_COM_PREFIX");
}

// tcp: the door listens on loopback and takes one telnet caller.
using testing_support::FreePort;

// Connects once the listener is there (the door opens it on its own time).
int ConnectWhenListening(int port, int rcvbuf = 0) {
  for (int i = 0; i < 2000; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

std::string ReadFor(int fd, std::size_t at_least) {
  std::string s;
  while (s.size() < at_least) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    char buf[4096];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    s.append(buf, static_cast<std::size_t>(r));
  }
  return s;
}

const std::string kOffers = Bytes({255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0});

// A BBS hands its TCP socket over as it is, often with Nagle's rule on:
// the door sends without it while the line is its own and gives the
// setting back when it lets go of it; other sockets are left alone.
TEST(RealLineTcp, InheritedSocketsSendWithoutNagleWhileTheDoorHasThem) {
  struct Case {
    const char* name;
    bool tcp;
    int nodelay_before;  // as the BBS left it
  } cases[] = {{"tcp with Nagle on", true, 0}, {"tcp with Nagle off", true, 1}, {"unix socket", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int peer = -1, line = -1;
    if (c.tcp) {
      const int l = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(listen(l, 1), 0);
      socklen_t alen = sizeof a;
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &alen);
      peer = ConnectWhenListening(ntohs(a.sin_port));
      line = accept(l, nullptr, nullptr);
      close(l);
      ASSERT_EQ(setsockopt(line, IPPROTO_TCP, TCP_NODELAY, &c.nodelay_before, sizeof c.nodelay_before), 0);
    } else {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      line = sv[0];
      peer = sv[1];
    }
    ASSERT_GE(peer, 0);
    ASSERT_GE(line, 0);
    const int bbs_copy = dup(line);  // the BBS keeps its own descriptor of the socket
    auto nodelay = [&] {
      int v = -1;
      socklen_t len = sizeof v;
      return getsockopt(bbs_copy, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 ? v : -1;
    };
    std::string err;
    auto h = host::MakeRealHost({"--terminal=none", "--line=fd:" + std::to_string(line)}, &err);
    ASSERT_TRUE(h) << err;
    if (c.tcp) {
      EXPECT_NE(nodelay(), 0) << "while the door has the line";
    }
    const uint8_t out[] = {'o', 'k'};
    EXPECT_EQ(h->LineWrite(out, 2), 2);
    h->Sleep(1);
    EXPECT_EQ(ReadFor(peer, 2), "ok");
    h.reset();
    if (c.tcp) {
      EXPECT_EQ(nodelay() != 0, c.nodelay_before != 0) << "given back as it was";
    } else {
      EXPECT_EQ(nodelay(), -1) << "not a TCP socket: no such option";
    }
    close(bbs_copy);
    close(peer);
  }
}

TEST(RealLineTcp, OneTelnetCallerIsOfferedTheDoorsOptionsAndAnswered) {
  const int port = FreePort();
  std::unique_ptr<host::Host> h;
  std::string err;
  std::thread door([&] {
    h = host::MakeRealHost({"--terminal=none", "--line=tcp:" + std::to_string(port)}, &err);
  });
  const int caller = ConnectWhenListening(port);
  door.join();
  ASSERT_TRUE(h) << err;
  ASSERT_GE(caller, 0);
  EXPECT_EQ(h->LineInit(0).ax, 0x1954);
  EXPECT_EQ(ReadFor(caller, kOffers.size()), kOffers) << "WILL ECHO, WILL SGA, DO SGA, WILL/DO BINARY";
  // The caller agrees (no answer due), asks for what the door does not do,
  // and takes back an agreement (DONT ECHO: the door stops echoing).
  const std::string agree = Bytes({255, 253, 1, 255, 253, 3, 255, 251, 3, 255, 251, 0, 255, 253, 0});
  const std::string refused = Bytes({255, 251, 24, 255, 253, 31, 255, 251, 1});
  const std::string again = Bytes({255, 254, 1, 255, 251, 24});
  ASSERT_EQ(write(caller, (agree + refused + "hi" + again + "\xff\xff\r\n").data(),
                  agree.size() + refused.size() + 2 + again.size() + 4),
            static_cast<ssize_t>(agree.size() + refused.size() + 2 + again.size() + 4));
  EXPECT_EQ(testing_support::LineReads(*h, 4), Bytes({'h', 'i', 255, '\r'}));
  // Refusals once each (DONT TTYPE, WONT NAWS, DONT ECHO for the caller's
  // WILL ECHO), WONT ECHO as the door stops echoing on DONT ECHO, the
  // repeated WILL TTYPE refused again; nothing else.
  EXPECT_EQ(ReadFor(caller, 15), Bytes({255, 254, 24, 255, 252, 31, 255, 254, 1, 255, 252, 1, 255, 254, 24}));
  const uint8_t out[] = {'o', 0xFF};
  EXPECT_EQ(h->LineWrite(out, 2), 2);
  EXPECT_EQ(ReadFor(caller, 3), Bytes({'o', 255, 255}));
  // One caller: nobody else gets in.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(s);
  close(caller);
  EXPECT_TRUE(testing_support::WaitsUntil(*h, [&] { return !(h->LineStatus() & kDcd); }));
}

// A peer that floods negotiation and never reads: its answers wait in a
// bounded queue, and its data still comes through.
TEST(RealLineTelnet, APeerThatFloodsNegotiationAndNeverReadsGetsBoundedAnswers) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  host::RealLine line;
  line.Attach(sv[0], sv[0], true, true);
  line.Negotiate();
  const int peer = sv[1];
  ASSERT_EQ(ReadFor(peer, kOffers.size()), kOffers);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  std::string flood;
  for (int i = 0; i < 4096; ++i) flood += Bytes({255, 251, 24});  // WILL TTYPE, refused every time
  std::size_t sent = 0, max_pending = 0;
  for (int round = 0; round < 2000; ++round) {
    const ssize_t w = write(peer, flood.data(), flood.size());
    if (w > 0) sent += static_cast<std::size_t>(w);
    line.Waited(POLLIN, true);
    max_pending = std::max(max_pending, line.PendingBytes());
  }
  EXPECT_GE(sent, 2000u * flood.size()) << "the line must keep reading";
  EXPECT_GT(max_pending, 0u) << "the answers never waited: the test proves nothing";
  EXPECT_LE(max_pending, host::RealLine::kMaxPending);
  ASSERT_EQ(write(peer, "ok", 2), 2);
  line.Waited(POLLIN, true);
  std::string got;
  while (line.RxWaiting()) got += static_cast<char>(line.Read());
  EXPECT_EQ(got, "ok");
  EXPECT_TRUE(line.Carrier());
  // What the peer finally reads is whole commands: refusals, nothing cut.
  fcntl(peer, F_SETFL, 0);
  std::string answers;
  for (int i = 0; i < 200; ++i) {
    line.OnWritable();
    const std::string more = ReadFor(peer, 1);
    if (more.empty()) break;
    answers += more;
    if (line.PendingBytes() == 0 && line.OutQueued() == 0) break;
  }
  answers += ReadFor(peer, 0);
  ASSERT_EQ(answers.size() % 3, 0u);
  for (std::size_t i = 0; i < answers.size(); i += 3) {
    ASSERT_EQ(answers.substr(i, 3), Bytes({255, 254, 24})) << "at " << i;
  }
  close(peer);
}

// The line on a pipe pair, as stdio has it: no telnet, counts from the pipe.
TEST(RealLinePipes, PipePairReadsWritesAndSeesTheEnd) {
  int to_line[2], from_line[2];
  ASSERT_EQ(pipe(to_line), 0);
  ASSERT_EQ(pipe(from_line), 0);
  {
    host::RealLine line;
    line.Attach(to_line[0], from_line[1], false, true);
    ASSERT_EQ(write(to_line[1], "\xff\r\n", 3), 3);
    line.Waited(POLLIN, true);  // as the host's wait hands it over
    EXPECT_TRUE(line.Status() & kRxReady);
    EXPECT_EQ(line.Read(), 0xFF);
    EXPECT_EQ(line.Read(), '\r');
    EXPECT_EQ(line.Read(), '\n');
    const uint8_t out[] = {0xFF, 'k'};
    EXPECT_EQ(line.Write(out, 2), 2);
    EXPECT_FALSE(line.Status() & kTxEmpty) << "two bytes unread in the pipe";
    char buf[8];
    ASSERT_EQ(read(from_line[0], buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "\xffk");
    line.Waited(0, true);
    EXPECT_TRUE(line.Status() & kTxEmpty);
    EXPECT_TRUE(line.Carrier());
    close(to_line[1]);
    line.Waited(POLLHUP, true);
    EXPECT_FALSE(line.Status() & kDcd);
    EXPECT_EQ(line.PollInFd(), -1) << "a closed input must not be polled again";
  }
  close(from_line[0]);
}

TEST(RealLinePipes, HalfOfADoubledFfIsKeptAndSentNext) {
  // A one-page pipe that takes 4096 bytes: "A" and 2048 0xFF are 4097 encoded
  // bytes, so the last pair is cut in half.
  int to_line[2], from_line[2];
  ASSERT_EQ(pipe(to_line), 0);
  ASSERT_EQ(pipe(from_line), 0);
  ASSERT_EQ(fcntl(from_line[1], F_SETPIPE_SZ, 4096), 4096);
  host::RealLine line;
  line.Attach(to_line[0], from_line[1], true, true);
  std::vector<uint8_t> data(1 + 2048 + 1, 0xFF);
  data[0] = 'A';
  data.back() = 'B';
  EXPECT_EQ(line.Write(data.data(), static_cast<uint16_t>(data.size())), 2049)
      << "the cut 0xFF counts as taken";
  EXPECT_EQ(line.Status() & (kTxEmpty | kThre), 0) << "its second half still waits";
  EXPECT_EQ(line.PollOutFd(), from_line[1]) << "the wait must watch for room";
  EXPECT_EQ(line.OutQueued(), 4097u);
  EXPECT_EQ(line.Write(data.data() + 2049, 1), 0) << "nothing new while the pipe is full";
  std::string got;
  char buf[8192];
  ssize_t r = read(from_line[0], buf, sizeof buf);
  ASSERT_EQ(r, 4096);
  got.append(buf, 4096);
  EXPECT_EQ(line.Write(data.data() + 2049, 1), 1);
  r = read(from_line[0], buf, sizeof buf);
  ASSERT_EQ(r, 2);
  got.append(buf, 2);
  EXPECT_EQ(got, "A" + std::string(4096, '\xff') + "B");
  line.Waited(0, true);
  EXPECT_TRUE(line.Status() & kTxEmpty);
  line.OnWritable();
  EXPECT_EQ(line.PollOutFd(), -1) << "an idle writable line is not watched";
  EXPECT_EQ(line.OutQueued(), 0u);
  close(to_line[1]);
  close(from_line[0]);
}

TEST(RealLinePipes, StdioLineOnStandardInputAndOutput) {
  int to_line[2], from_line[2];
  ASSERT_EQ(pipe(to_line), 0);
  ASSERT_EQ(pipe(from_line), 0);
  std::fflush(stdout);
  const int saved_in = dup(0), saved_out = dup(1);
  dup2(to_line[0], 0);
  dup2(from_line[1], 1);
  // Nothing may fail between here and the restore: the test's output is the line.
  std::string err, got;
  uint16_t st_before = 0, st_after = 0;
  host::FossilInit fi;
  uint16_t written = 0;
  int flags_after = -1;
  {
    auto h = host::MakeRealHost({"--line=stdio"}, &err);
    if (h) {
      fi = h->LineInit(0);
      ssize_t w = write(to_line[1], "hi", 2);
      (void)w;
      h->Sleep(1);
      st_before = h->LineStatus();
      while (h->LineStatus() & kRxReady) got += static_cast<char>(h->LineRead());
      const uint8_t out[] = {'o', 0xFF};
      written = h->LineWrite(out, 2);
      close(to_line[1]);
      h->Sleep(1);
      st_after = h->LineStatus();
    }
  }
  flags_after = fcntl(1, F_GETFL);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  ASSERT_EQ(err, "");
  EXPECT_EQ(fi.ax, 0x1954);
  EXPECT_TRUE(st_before & kDcd);
  EXPECT_EQ(got, "hi");
  EXPECT_EQ(written, 2);
  EXPECT_FALSE(st_after & kDcd) << "standard input at its end";
  EXPECT_FALSE(flags_after & O_NONBLOCK) << "standard output's flags are given back";
  char buf[8];
  ASSERT_EQ(read(from_line[0], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "o\xff") << "no telnet doubling on stdio";
  close(to_line[0]);
  close(from_line[0]);
  close(from_line[1]);
}

TEST(RealHostConsole, EchoGoesToStandardErrorUnlessItIsTheLine) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  std::fflush(stderr);
  const int saved_err = dup(2);
  dup2(err_pipe[1], 2);
  std::string e;
  {
    auto h = host::MakeRealHost({"--terminal=none"}, &e);
    if (h) h->ConsoleEcho("\xfe Got Carrier", true);
  }
  // Standard error as the line itself: nothing of the console may reach the caller.
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  dup2(sv[0], 2);
  {
    auto h = host::MakeRealHost({"--terminal=none", "--line=fd:" + std::to_string(sv[0])}, &e);
    if (h) h->ConsoleEcho("secret", true);
  }
  dup2(saved_err, 2);
  close(saved_err);
  close(err_pipe[1]);
  char buf[64];
  const ssize_t r = read(err_pipe[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r > 0 ? r : 0), "\xe2\x96\xa0 Got Carrier\n");
  close(err_pipe[0]);
  const ssize_t s = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_LE(s, 0) << "console text reached the line";
  close(sv[1]);
}

}  // namespace
