// The caller's line on Linux, standing in for the FOSSIL driver: an
// inherited socket or pipe (fd:N), standard input/output (stdio), or standard
// input when it is a socket. Nothing here ever blocks: reads take what the
// kernel has, writes take what it accepts, "output empty" asks the kernel's
// queue.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/common_telnet.h"

namespace host {

struct LineSpec {
  enum class Kind { kNone, kFd, kStdio, kDevice, kTcp };
  Kind kind = Kind::kNone;
  int fd = -1;          // kFd
  std::string path;     // kDevice
  std::string address;  // kTcp: empty for loopback
  int port = 0;         // kTcp
};

// Parses a LINE value ("fd:N", "stdio", "/dev/...", "tcp:[HOST:]PORT").
// False and *error for a value that is none of them.
bool ParseLineSpec(std::string_view text, LineSpec* spec, std::string* error);

class RealLine {
 public:
  // Bytes the line reads ahead of the system; beyond it the kernel (and the
  // peer's flow control) holds them.
  static constexpr std::size_t kRxCapacity = 64 * 1024;

  RealLine() = default;
  RealLine(const RealLine&) = delete;
  RealLine& operator=(const RealLine&) = delete;
  ~RealLine();

  // Takes the line the spec names. fd: lines are owned (closed at the end),
  // standard input/output are borrowed (their flags restored at the end).
  bool Open(const LineSpec& spec, std::string* error);
  // The same on given descriptors (in_fd may equal out_fd); telnet: strip
  // IAC commands on input and double 0xFF on output.
  void Attach(int in_fd, int out_fd, bool telnet, bool owned);

  bool IsOpen() const { return in_fd_ >= 0 || out_fd_ >= 0; }
  // The peer is there: not closed, no read or write error, not hung up.
  bool Carrier() const { return IsOpen() && !eof_ && !broken_; }

  // FOSSIL status bits (host::fossil) after taking what the kernel has.
  uint16_t Status();
  bool RxWaiting() const { return !rx_.empty(); }
  // One received byte; 0 when none waits.
  uint8_t Read();
  // Non-blocking block write: the number of the given bytes accepted.
  uint16_t Write(const uint8_t* data, uint16_t n);
  // Hang-up: shutdown + close (close both for stdio). No carrier afterwards.
  void LowerDtr();
  // Drops what was received and not read, here and in the kernel.
  void PurgeInput();

  // Reads what the kernel has into the buffer and sends a pending tail.
  void Pump();
  // For the wait: the descriptor to watch for input (-1: none now, so a
  // closed peer never makes poll() spin), and for room to send, watched only
  // after the kernel refused bytes (a writable socket is ready all the time).
  int PollInFd() const;
  int PollOutFd() const { return (pending_len_ > 0 || write_blocked_) && !broken_ ? out_fd_ : -1; }
  // poll() found room to send.
  void OnWritable() {
    write_blocked_ = false;
    FlushPending();
  }
  // Bytes handed over and not yet taken by the peer (kernel queue and the
  // pending tail); 0 when nothing can be sent any more.
  std::size_t OutQueued() const;

  // Whether the descriptor names the same file as one of the line's (as it
  // was opened): standard error or the terminal may be the line itself.
  bool SameFileAs(int fd) const;
  bool UsesStdio() const { return stdio_; }

 private:
  struct Ident {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
  };
  void Remember(int fd, Ident* id);
  ssize_t RawSend(const uint8_t* p, std::size_t n);
  bool FlushPending();
  std::size_t OutQueue() const;
  void CloseAll();

  int in_fd_ = -1, out_fd_ = -1;
  bool in_socket_ = false, out_socket_ = false;
  bool telnet_ = false;
  bool owned_ = false;
  bool stdio_ = false;
  bool eof_ = false;            // the peer closed (or input hung up)
  bool broken_ = false;         // a write failed for good
  bool write_blocked_ = false;  // the last write was not taken whole
  int saved_in_flags_ = -1, saved_out_flags_ = -1;
  Ident in_id_, out_id_;
  telnet::TelnetState tn_ = telnet::StripOnly();
  std::deque<uint8_t> rx_;
  // The second half of a doubled 0xFF the kernel did not take with the first.
  uint8_t pending_[2] = {};
  std::size_t pending_len_ = 0;
  std::vector<uint8_t> enc_;
};

}  // namespace host
