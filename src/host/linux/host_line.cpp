// The real host's caller's line and the door's own terminal: the line's
// calls handed to RealLine, the keys of the terminal and the consoles in
// one queue, the lock keys and the presenter's status line.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/codec/console_proto.h"
#include "host/codec/cp437.h"
#include "host/linux/real_host.h"

namespace host {

namespace {

// Keys the host holds for the system; beyond this the terminal's own
// buffer keeps them until there is room.
constexpr std::size_t kKeyQueue = 256;

}  // namespace

void RealHost::ConsoleEcho(std::string_view text, bool line_end) {
  // On the presenter's terminal only once the presenter has given it back.
  if (!echo_ || (stderr_is_terminal_ && presenter_->Active())) return;
  std::string out;
  for (char c : text) out += Cp437ToUtf8(static_cast<uint8_t>(c));
  if (line_end) out += '\n';
  std::size_t off = 0;
  while (off < out.size()) {
    const ssize_t r = write(STDERR_FILENO, out.data() + off, out.size() - off);
    if (r > 0) {
      off += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // a full or closed log pipe must not stop the session
    }
  }
}

bool RealHost::KeyPeek(Key* k) {
  TakeKeys(0);
  if (keys_.empty()) return false;
  *k = keys_.front();
  peeked_from_ = from_.front();
  return true;
}
Key RealHost::KeyRead() {
  if (keys_.empty()) return Key{};
  const Key k = keys_.front();
  keys_.pop_front();
  from_.pop_front();
  return k;
}
bool RealHost::KeyPeekAt(std::size_t i, Key* k) {
  if (i == 0) return KeyPeek(k);
  if (i >= keys_.size()) return false;
  *k = keys_[i];
  peeked_from_ = from_[i];
  return true;
}
void RealHost::KeyTakeAt(std::size_t i) {
  if (i >= keys_.size()) return;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  from_.erase(from_.begin() + static_cast<std::ptrdiff_t>(i));
}
void RealHost::KeyFlush() {
  keys_.clear();
  from_.clear();
}

FossilInit RealHost::LineInit(int driver_port) {
  if (line_.OpenComPort(driver_port)) CountLine();
  if (!line_.IsOpen()) return FossilInit{};
  return FossilInit{fossil::kSignature, 5, 0x1B};
}

uint16_t RealHost::LineStatus(bool ask_tx_empty) {
  uint16_t st = line_.Status(ask_tx_empty);
  if (HungUp()) st &= static_cast<uint16_t>(~fossil::kDcd);
  // Someone waits for the line to drain: the next wait looks again soon.
  if (ask_tx_empty && !(st & fossil::kTxEmpty)) drain_asked_ = true;
  return st;
}

void RealHost::RestoreTerminal() {
  if (!presenter_ || !presenter_->Active()) return;
  presenter_->Restore();
  // What the program left on its screen stays on the sysop's terminal, as
  // a DOS screen does after a program ends (the closing banner, an error).
  int last = 0;
  for (int r = 1; r <= screen_.Rows(); ++r)
    if (screen_.RowText(r).find_first_not_of(' ') != std::string::npos) last = r;
  std::string out;
  for (int r = 1; r <= last; ++r) {
    std::string row = screen_.RowText(r);
    row.erase(row.find_last_not_of(' ') + 1);
    for (char c : row) out += Cp437ToUtf8(static_cast<uint8_t>(c));
    out += '\n';
  }
  if (!out.empty() && write(STDOUT_FILENO, out.data(), out.size()) < 0) {
    // The terminal is gone; nothing is lost that a log does not hold.
  }
}

void RealHost::Settle() {
  if (!presenter_) return;
  key_buf_.clear();
  presenter_->SettleKeys(MonotonicMs(), &key_buf_);
  TakeLocal();
}

// Keys of the door's own terminal: the sysop's own commands (Ctrl-] and
// a key) are taken here, the rest go to the system.
void RealHost::TakeLocal() {
  for (const Key& k : key_buf_) {
    Key pass;
    switch (keys::Feed(commands_, k, false, &pass)) {
      case keys::Command::kNone:
        keys_.push_back(keys::ApplyLocks(pass, key_flags_));
        from_.push_back(kFromTerminal);
        break;
      case keys::Command::kScrollLock:
        SetLocks(key_flags_ ^ kbflag::kScrollLock);
        break;
      case keys::Command::kNumLock:
        SetLocks(key_flags_ ^ kbflag::kNumLock);
        break;
      case keys::Command::kCapsLock:
        SetLocks(key_flags_ ^ kbflag::kCapsLock);
        break;
      case keys::Command::kRedraw:
        if (presenter_) presenter_->Redraw();
        break;
      default:
        break;
    }
  }
  UpdateLine();
}

void RealHost::SetLocks(uint8_t flags) {
  key_flags_ = flags & console::kLockMask;
  console_.SetLocks(key_flags_);
  if (leds_) leds_->Show(key_flags_);
  UpdateLine();
}

void RealHost::UpdateLine() {
  if (!presenter_) return;
  if (commands_.armed) {
    presenter_->SetLine(" " + keys::MenuText(false), true);
    return;
  }
  std::string line = " DUOLIN";
  if (console_.Running()) line += "  node " + std::to_string(node_);
  if (paging_) line += "  PAGING " + std::to_string(seconds_left_) + "s: Enter answers";
  line += "   " + keys::LocksText(key_flags_) + "   Ctrl-] menu";
  presenter_->SetLine(line, false);
}

// idle: only while no key waits (else: while the queue has room).
int RealHost::TerminalFd(bool idle) const {
  if (!presenter_ || presenter_->Aside() || keys_.size() >= (idle ? 1 : kKeyQueue)) return -1;
  return presenter_->InputFd();
}

// Reads the terminal's bytes when poll() says they are there. A wait has
// just looked at the terminal and the consoles: a loop that looks for keys
// between waits asks them again only once that look is a few
// milliseconds old, not at every key it handles.
void RealHost::TakeKeys(int timeout_ms) {
  Settle();
  const uint64_t now = MonotonicMs();
  if (timeout_ms == 0 && now - keys_looked_ms_ < kKeysLookMs) return;
  keys_looked_ms_ = now;
  if (console_.Clients() > 0) {
    ConsoleServer::Events ev;
    console_.PollOnce(0, MonotonicMs(), keys_.size() < kConsoleKeyHold, &ev);
    TakeConsole(ev);
  }
  const int fd = TerminalFd(false);
  if (fd < 0) return;
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ReadTerminal();
}

void RealHost::ReadTerminal() {
  key_buf_.clear();
  presenter_->ReadKeys(MonotonicMs(), &key_buf_);
  TakeLocal();
}

}  // namespace host
