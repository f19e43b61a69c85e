// Serial lines, played by a pty: the host on --line=/dev/pts/N sets raw
// 8-bit mode at the caller's speed, CTS/RTS and XON/XOFF as function 0Fh
// asks, passes every byte unchanged both ways, reports the pty's other side
// as the carrier, hangs up by closing, and gives the port's settings back.
// Also: the rates a caller's speed maps to, the device options, the serial
// device of the drop file's COM port, and the kernel console rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/linux/host.h"
#include "host/linux/line.h"
#include "support/host_wait.h"
#include "support/session_fixture.h"

namespace {

using host::fossil::kDcd;
using host::fossil::kRxReady;
using host::fossil::kTxEmpty;

// A pty pair: the test holds the caller's side; the host opens the other by name.
struct Pty {
  int caller = -1, line = -1;
  std::string path;
  Pty() {
    EXPECT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
    path = ptsname(caller);
  }
  ~Pty() {
    if (caller >= 0) close(caller);
    if (line >= 0) close(line);
  }
  // Once the host has its own end open, ours goes: the host's close is
  // then the last one, and the caller's side sees it.
  void DropOurEnd() {
    close(line);
    line = -1;
  }
  termios Settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(caller, &t), 0);
    return t;
  }
  std::string ReadAvailable() const {
    std::string s;
    for (;;) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return s;
      char buf[4096];
      const ssize_t r = read(caller, buf, sizeof buf);
      if (r <= 0) return s;
      s.append(buf, static_cast<std::size_t>(r));
    }
  }
};

std::unique_ptr<host::Host> HostOn(const std::string& line, std::string* err) {
  return host::MakeRealHost({"/N1", "--terminal=none", "--line=" + line}, err);
}

TEST(SerialRates, ACallersSpeedRunsThePortAtTheNextRateUp) {
  const struct {
    uint32_t bps, rate;
  } cases[] = {{0, 0},         {1, 300},       {300, 300},      {1200, 1200},     {2400, 2400},
               {9600, 9600},   {14400, 19200}, {19200, 19200},  {28800, 38400},   {33600, 38400},
               {38400, 38400}, {57600, 57600}, {65535, 115200}, {115200, 115200}, {2000000, 921600}};
  for (const auto& c : cases) EXPECT_EQ(host::SerialRateFor(c.bps), c.rate) << c.bps;
}

TEST(SerialOptions, DeviceOptionsParse) {
  const struct {
    const char* text;
    const char* path;
    bool no_dcd;
    uint32_t locked;
  } good[] = {{"/dev/ttyS1", "/dev/ttyS1", false, 0},
              {"/dev/ttyS1,nodcd", "/dev/ttyS1", true, 0},
              {"/dev/ttyUSB0,115200", "/dev/ttyUSB0", false, 115200},
              {"/dev/ttyUSB0,nodcd,57600", "/dev/ttyUSB0", true, 57600},
              {"/dev/serial/by-id/usb-x,300", "/dev/serial/by-id/usb-x", false, 300}};
  for (const auto& c : good) {
    host::LineSpec s;
    std::string err;
    ASSERT_TRUE(host::ParseLineSpec(c.text, &s, &err)) << c.text << ": " << err;
    EXPECT_EQ(s.kind, host::LineSpec::Kind::kDevice) << c.text;
    EXPECT_EQ(s.path, c.path) << c.text;
    EXPECT_EQ(s.no_dcd, c.no_dcd) << c.text;
    EXPECT_EQ(s.locked_bps, c.locked) << c.text;
  }
  for (const char* bad : {"/dev/ttyS0,", "/dev/ttyS0,,nodcd", "/dev/ttyS0,NODCD", "/dev/ttyS0,14400",
                          "/dev/ttyS0,0", "/dev/ttyS0,99999999999", "/dev/,nodcd"}) {
    host::LineSpec s;
    std::string err;
    EXPECT_FALSE(host::ParseLineSpec(bad, &s, &err)) << bad;
    EXPECT_NE(err, "") << bad;
  }
}

// A line is any path that names a terminal device: a link to a pty (as
// socat makes one) outside /dev included; a path to anything else is
// refused with the reason.
TEST(SerialPty, AnyPathToATerminalIsALine) {
  Pty p;
  testing_support::TempDir dir;
  ASSERT_EQ(symlink(p.path.c_str(), (dir / "ttyCaller").c_str()), 0);
  testing_support::WriteFile(dir / "plain.txt", "not a tty");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  for (const std::string& path : {dir / "ttyCaller", dir / "sub/../ttyCaller", dir / "ttyCaller,nodcd"}) {
    SCOPED_TRACE(path);
    std::string err;
    auto h = HostOn(path, &err);
    ASSERT_TRUE(h) << err;
    ASSERT_EQ(h->LineInit(0).ax, host::fossil::kSignature);
    ASSERT_EQ(write(p.caller, "hi", 2), 2);
    EXPECT_EQ(testing_support::LineReads(*h, 2), "hi");
    h->LineDeinit();
  }
  const struct {
    std::string path;
    const char* says;
  } refused[] = {{dir / "plain.txt", "not a terminal device"},
                 {"/dev/null", "not a terminal device"},
                 {dir / "no-such-tty", "No such file"},
                 {dir / "sub/", "no device name"}};
  for (const auto& c : refused) {
    std::string err;
    EXPECT_FALSE(HostOn(c.path, &err)) << c.path;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.path << ": " << err;
  }
}

TEST(SerialConsole, TheKernelsConsolesAreKnownByName) {
  const struct {
    const char* name;
    const char* active;
    bool is;
  } cases[] = {{"ttyS0", "ttyS0\n", true},    {"ttyS0", "tty0 ttyS0\n", true}, {"ttyS1", "ttyS0\n", false},
               {"ttyS0", "", false},          {"tty", "tty0\n", false},        {"ttyS0", "ttyS01", false},
               {"ttyUSB0", "\tttyUSB0", true}};
  for (const auto& c : cases)
    EXPECT_EQ(host::IsConsoleName(c.name, c.active), c.is) << c.name << " in " << c.active;
}

TEST(SerialPty, RawAtTheCallersSpeedWithTheHandshakeAsked) {
  Pty p;
  ASSERT_TRUE(p.Settings().c_lflag & ICANON) << "a fresh pty starts cooked";
  std::string err;
  auto h = HostOn(p.path, &err);
  ASSERT_TRUE(h) << err;
  h->LineSpeed(28800);  // as the system tells it, before LineInit
  EXPECT_EQ(h->LineInit(0).ax, 0x1954);
  h->LineFlowControl(0x02);
  termios t = p.Settings();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400)) << "28800 runs the port at 38400";
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
  // XON/XOFF only when asked: bit 0 on output, bit 3 on input; 0 takes all off.
  const struct {
    uint8_t mode;
    bool crtscts, ixon, ixoff;
  } modes[] = {{0x00, false, false, false},
               {0x01, false, true, false},
               {0x08, false, false, true},
               {0x0B, true, true, true},
               {0x02, true, false, false}};
  for (const auto& m : modes) {
    h->LineFlowControl(m.mode);
    t = p.Settings();
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, m.crtscts) << int(m.mode);
    EXPECT_EQ((t.c_iflag & IXON) != 0, m.ixon) << int(m.mode);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, m.ixoff) << int(m.mode);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400)) << "the speed stays";
  }
}

TEST(SerialPty, ALockedRateStaysWhateverTheCallersSpeed) {
  Pty p;
  std::string err;
  auto h = HostOn(p.path + ",115200", &err);
  ASSERT_TRUE(h) << err;
  h->LineSpeed(2400);
  h->LineInit(0);
  const termios t = p.Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
}

TEST(SerialPty, EveryByteGoesThroughUnchangedBothWays) {
  Pty p;
  std::string err;
  auto h = HostOn(p.path, &err);
  ASSERT_TRUE(h) << err;
  ASSERT_EQ(h->LineInit(0).ax, 0x1954);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  ASSERT_EQ(write(p.caller, all.data(), all.size()), 256);
  EXPECT_EQ(testing_support::LineReads(*h, all.size()), all)
      << "no CR/LF change, no signal keys, no XON/XOFF, no stripping";
  const auto* out = reinterpret_cast<const uint8_t*>(all.data());
  EXPECT_EQ(h->LineWrite(out, 256), 256);
  EXPECT_EQ(p.ReadAvailable(), all) << "no CR added to LF, no 0xFF doubled (telnet is for sockets)";
  EXPECT_TRUE(h->LineStatus() & kTxEmpty);
}

TEST(SerialPty, CarrierIsTheOtherSideAndWaitingBytesStayReadable) {
  Pty p;
  std::string err;
  auto h = HostOn(p.path, &err);
  ASSERT_TRUE(h) << err;
  ASSERT_EQ(h->LineInit(0).ax, 0x1954);
  p.DropOurEnd();
  h->Sleep(1);
  EXPECT_TRUE(h->LineStatus() & kDcd);
  ASSERT_EQ(write(p.caller, "bye", 3), 3);
  // A pty hands the bytes over on the kernel's time, and its hang-up too.
  ASSERT_TRUE(testing_support::WaitsUntil(*h, [&] { return h->LineStatus() & kRxReady; }));
  close(p.caller);
  p.caller = -1;
  ASSERT_TRUE(testing_support::WaitsUntil(*h, [&] { return !(h->LineStatus() & kDcd); }));
  EXPECT_TRUE(h->LineStatus() & kRxReady);
  std::string got;
  while (h->LineStatus() & kRxReady) got += static_cast<char>(h->LineRead());
  EXPECT_EQ(got, "bye");
  const uint8_t b = 'x';
  EXPECT_EQ(h->LineWrite(&b, 1), 0) << "nobody to write to; no block, no signal";
  h->Idle();  // a hung-up line must not make the wait spin: this returns by the clock
  EXPECT_FALSE(h->LineStatus() & kDcd);
}

TEST(SerialPty, LowerDtrClosesAPtyAndTheCallerSeesTheHangUp) {
  Pty p;
  std::string err;
  auto h = HostOn(p.path, &err);
  ASSERT_TRUE(h) << err;
  ASSERT_EQ(h->LineInit(0).ax, 0x1954);
  p.DropOurEnd();
  const uint8_t text[] = {'o', 'k'};
  ASSERT_EQ(h->LineWrite(text, 2), 2);
  EXPECT_EQ(p.ReadAvailable(), "ok");
  h->LineLowerDtr();
  EXPECT_FALSE(h->LineStatus() & kDcd);
  char c;
  errno = 0;
  const ssize_t r = read(p.caller, &c, 1);
  EXPECT_TRUE(r == 0 || (r < 0 && errno == EIO)) << "the caller's side: the line is gone (" << r << ")";
  EXPECT_EQ(h->LineInit(0).ax, 0) << "nothing reopens the line";
}

TEST(SerialPty, ThePortsSettingsAreGivenBackAtTheEndWithoutHangingUp) {
  Pty p;
  termios before = p.Settings();
  before.c_cflag |= HUPCL;  // as serial ports start: the last close would drop DTR
  ASSERT_EQ(tcsetattr(p.caller, TCSANOW, &before), 0);
  {
    std::string err;
    auto h = HostOn(p.path, &err);
    ASSERT_TRUE(h) << err;
    h->LineSpeed(9600);
    h->LineInit(0);
    h->LineFlowControl(0x02);
    ASSERT_FALSE(p.Settings().c_lflag & ICANON);
  }
  const termios after = p.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL))
      << "all as it was, but the door's end must not hang up the caller the BBS takes back";
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// Nothing configured: the drop file's COM port names the device, found
// under DUOLIN_COM_PREFIX (here a directory with links to ptys).
TEST(SerialComPort, TheDropFilesPortIsTakenWhenItsDeviceExists) {
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) GTEST_SKIP() << "standard input is a socket here";
  testing_support::TempDir dir;
  Pty com2;
  ASSERT_EQ(symlink(com2.path.c_str(), (dir / "ttyS1").c_str()), 0);
  testing_support::WriteFile(dir / "ttyS2", "not a device");
  setenv("DUOLIN_COM_PREFIX", (dir.path() + "/ttyS").c_str(), 1);
  unsetenv("DUOLIN_LINE");
  std::string err;
  for (int port : {0, 2}) {  // COM1: no such device; COM3: a plain file
    auto h = host::MakeRealHost({"/N1", "--terminal=none"}, &err);
    ASSERT_TRUE(h) << err;
    EXPECT_EQ(h->LineInit(port).ax, 0) << "driver port " << port;
  }
  auto h = host::MakeRealHost({"/N1", "--terminal=none"}, &err);
  ASSERT_TRUE(h) << err;
  h->LineSpeed(38400);
  ASSERT_EQ(h->LineInit(1).ax, 0x1954) << "COM2 is " << com2.path;
  const termios t = com2.Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  ASSERT_EQ(write(com2.caller, "hi", 2), 2);
  EXPECT_EQ(testing_support::LineReads(*h, 2), "hi");
  EXPECT_EQ(h->LineInit(1).ax, 0x1954) << "a second LineInit keeps the line";
  unsetenv("DUOLIN_COM_PREFIX");
}

}  // namespace
