// The caller's line on Linux, standing in for the FOSSIL driver: an
// inherited socket or pipe (fd:N), standard input/output (stdio), a serial
// device or pty (any path naming one, links included), a loopback telnet listener (tcp:[HOST:]PORT), or
// the serial device of the drop file's port. Nothing here ever blocks once
// the line is taken: reads take what the kernel has, writes take what it
// accepts, "output empty" asks the kernel's queue.
//
// The kernel is asked as little as a key allows: input is read when the
// host's wait saw it arrive (or, for loops that do not wait, when the last
// look is a few milliseconds old), the output queue only for "output empty"
// and then at most once per write or wake-up, and DCD at most every 100 ms.
// TCP lines send without Nagle's delay.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/codec/telnet.h"
#include "host/codec/utf8.h"

namespace host {

struct LineSpec {
  // kComPort: nothing configured; the serial device of the drop file's port
  // is looked for when the system initialises the driver.
  enum class Kind { kNone, kFd, kStdio, kDevice, kTcp, kComPort };
  Kind kind = Kind::kNone;
  int fd = -1;              // kFd
  std::string path;         // kDevice
  bool no_dcd = false;      // kDevice ",nodcd": a null-modem line; carrier is the line being open
  uint32_t locked_bps = 0;  // kDevice ",RATE": the port runs at RATE whatever the caller's speed
  std::string address;      // kTcp: empty for loopback
  int port = 0;             // kTcp
};

// Parses a LINE value ("fd:N", "stdio", "PATH[,nodcd][,RATE]" for a device,
// "tcp:[HOST:]PORT"). False and *error for a value that is none of them.
bool ParseLineSpec(std::string_view text, LineSpec* want, std::string* error);

// The port rate a serial line runs at for a caller's speed: the lowest
// standard rate at or above it (a 28800 connection on a 38400 port), the
// highest for anything beyond; 0 for 0 (keep the port's own rate).
uint32_t SerialRateFor(uint32_t bps);

// Whether the device name ("ttyS0") is one of the kernel's consoles, as
// /sys/class/tty/console/active lists them (names separated by blanks).
bool IsConsoleName(std::string_view name, std::string_view active);

class RealLine {
 public:
  // Bytes the line reads ahead of the system; beyond it the kernel (and the
  // peer's flow control) holds them.
  static constexpr std::size_t kRxCapacity = 64 * 1024;
  // Telnet answers held for a peer that does not read; beyond this a
  // flood of negotiation gets no more answers.
  static constexpr std::size_t kMaxPending = 4096;
  // A loop that never waits still sees new input after this long.
  static constexpr uint64_t kLookMs = 10;
  static constexpr uint64_t kDcdMs = 100;

  RealLine() = default;
  RealLine(const RealLine&) = delete;
  RealLine& operator=(const RealLine&) = delete;
  ~RealLine();

  // Takes the line `want` names. fd:, device and tcp: lines are owned
  // (closed at the end), standard input/output are borrowed (their flags
  // restored at the end). tcp: waits here for its one caller.
  bool Open(const LineSpec& want, std::string* error);
  // The same on given descriptors (in_fd may equal out_fd); telnet: strip
  // IAC commands on input and double 0xFF on output.
  void Attach(int in_fd, int out_fd, bool telnet, bool owned);
  // On a telnet line: this side runs the negotiation, as a listener does
  // (offers sent now, the peer's requests answered from then on).
  void Negotiate();
  // Opens the port's serial device (DUOLIN_COM_PREFIX, default /dev/ttyS,
  // followed by the driver's 0-based port number) when the line was left
  // to the drop file's port, the device exists and is not the machine's
  // console. Once per line; false when no line came of it.
  bool OpenComPort(int driver_port);

  // The caller's speed (0: none); a serial line runs at SerialRateFor(bps)
  // unless its rate is locked.
  void SetSpeed(uint32_t bps);
  // FOSSIL function 0Fh: bit 0 XON/XOFF on output, bit 1 CTS/RTS, bit 3
  // XON/XOFF on input. Only serial lines have any.
  void SetFlowControl(uint8_t mode);

  // The caller's terminal speaks UTF-8: CP437 bytes from 0x80 go out as
  // their characters in UTF-8, and the caller's UTF-8 comes back as CP437.
  void SetUtf8(bool on) {
    utf8_ = on;
    dec_ = utf8::Decoder{};
  }
  bool Utf8() const { return utf8_; }
  // Telnet reads CR LF and CR NUL as CR.
  bool FoldsCrLf() const { return telnet_; }
  // Bytes one source byte takes on the wire (UTF-8, a doubled 0xFF).
  std::size_t EncodedLength(uint8_t b) const;
  static bool AllAscii(const uint8_t* data, std::size_t n);

  bool IsOpen() const { return in_fd_ >= 0 || out_fd_ >= 0; }
  // The peer is there: not closed, no read or write error, not hung up, and
  // on a serial line with modem control the DCD line is up.
  bool Carrier() const { return IsOpen() && !eof_ && !broken_ && (!WatchesDcd() || dcd_); }

  // FOSSIL status bits (host::fossil).
  // ask_tx_empty: whether kTxEmpty is wanted (it asks the kernel's queue);
  // without it that bit reads 0.
  uint16_t Status(bool ask_tx_empty = true);
  bool RxWaiting() const { return !rx_.empty(); }
  // One received byte; 0 when none waits.
  uint8_t Read();
  // Non-blocking block write: the number of the given bytes accepted.
  uint16_t Write(const uint8_t* data, uint16_t n);
  // Hang-up: shutdown + close for sockets, close both for stdio, DTR down
  // and close for a serial device (a pty has no DTR: closing it is the
  // hang-up). No carrier afterwards.
  void LowerDtr();
  // Drops what was received and not read, here and in the kernel.
  void PurgeInput();

  // Reads what the kernel has into the buffer and sends a pending tail.
  void Pump();
  // The host's wait has returned: what was known of the kernel's queues is
  // old now. polled: the wait watched PollInFd(); revents: what it saw there.
  void Waited(short revents, bool polled);
  // For the wait: the descriptor to watch for input (-1: none now, so a
  // closed peer never makes poll() spin), and for room to send, watched only
  // after the kernel refused bytes (a writable socket is ready all the time).
  int PollInFd() const;
  int PollOutFd() const { return (!pending_.empty() || write_blocked_) && !broken_ ? out_fd_ : -1; }
  // poll() found room to send.
  void OnWritable() {
    write_blocked_ = false;
    FlushPending();
  }
  // Bytes handed over and not yet taken by the peer (kernel queue and the
  // pending tail); 0 when nothing can be sent any more. Asked once per
  // wake-up.
  std::size_t OutQueued();
  // Bytes held here that must go out before new data (telnet answers, the
  // second half of a doubled 0xFF).
  std::size_t PendingBytes() const { return pending_.size(); }

  // Whether the descriptor names the same file as one of the line's (as it
  // was opened): standard error or the terminal may be the line itself.
  bool SameFileAs(int fd) const;

 private:
  struct Ident {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
  };
  void Remember(int fd, Ident* id);
  bool OpenDevice(const std::string& path, bool no_dcd, uint32_t locked_bps, std::string* error);
  bool OpenTcp(const LineSpec& want, std::string* error);
  void NoDelay();
  void GiveBackNoDelay();
  void ApplyTermios();
  struct termios GiveBackModes() const;
  void MakeTerminalsRaw();
  void GiveBackTerminals();
  bool WatchesDcd() const { return device_ && modem_lines_ && !no_dcd_; }
  void RefreshDcd(bool force);
  ssize_t RawSend(const uint8_t* p, std::size_t n);
  bool FlushPending();
  std::size_t OutQueue() const;
  void CloseAll();

  int in_fd_ = -1, out_fd_ = -1;
  bool in_socket_ = false, out_socket_ = false, out_fifo_ = false;
  bool telnet_ = false;
  bool utf8_ = false;
  utf8::Decoder dec_;
  bool owned_ = false;
  bool eof_ = false;            // the peer closed (or input hung up)
  bool broken_ = false;         // a write failed for good
  bool write_blocked_ = false;  // the last write was not taken whole
  int saved_in_flags_ = -1, saved_out_flags_ = -1;
  bool nodelay_set_ = false;  // TCP_NODELAY was off and is on while the line is ours
  Ident in_id_, out_id_;
  telnet::TelnetState tn_ = telnet::StripOnly();
  std::deque<uint8_t> rx_;
  // Bytes that must go out before any new data: the second half of a
  // doubled 0xFF the kernel did not take with the first, telnet answers.
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> enc_;
  std::vector<uint8_t> reply_;
  uint64_t looked_ms_ = 0;  // when the kernel's input was last looked at
  bool tx_known_ = false;   // tx_queued_ holds for this wake-up (no write since)
  std::size_t tx_queued_ = 0;

  // Serial device or pty.
  bool device_ = false;
  bool modem_lines_ = false;  // TIOCMGET works: a real port (a pty has none)
  bool no_dcd_ = false;
  bool dcd_ = false;
  uint64_t dcd_ms_ = 0;
  bool have_termios_ = false;
  struct termios saved_termios_ = {};
  // A terminal on standard input/output or an fd: line (an ssh session's
  // pty): set raw while the line is ours, given back as found at its end.
  int raw_fd_[2] = {-1, -1};
  struct termios raw_saved_[2] = {};
  uint32_t speed_bps_ = 0;
  uint32_t locked_bps_ = 0;
  uint8_t flow_mode_ = 0;
  // kComPort: the device is looked for once, at OpenComPort.
  bool com_port_ = false;
};

}  // namespace host
