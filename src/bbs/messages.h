// Online messages between nodes: the node's mailbox MESSNODE.<node> in
// OnlinePath, a file of 120-byte records that other nodes append to and this
// node takes from, newest first; the display outside a chat (two lines and a
// one-line animation that waits for Enter); and the append a sender makes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "host/files.h"

namespace bbs {

constexpr std::size_t kOnlineMessageSize = 120;

// One record: the sender's name (offset 0), node (36, u16) and text (38).
struct OnlineMessage {
  text::ShortStr<35> Sender;
  uint16_t SenderNode = 0;
  text::ShortStr<81> Text;
};

// The length bytes come from other programs: each is clamped to its field,
// so nothing past the record is ever read.
OnlineMessage DecodeOnlineMessage(const uint8_t (&rec)[kOnlineMessageSize]);
std::array<uint8_t, kOnlineMessageSize> EncodeOnlineMessage(const OnlineMessage& m);

// OnlinePath + "MESSNODE." + the node in decimal.
std::string MailboxName(uint8_t node);

// From now on the host may watch this node's mailbox and tell of its
// changes (host::Host::MailboxNoticed); the checks look only then.
void WatchMailbox();

// Takes the newest record out of this node's mailbox: false when there is
// none (no file, or an empty one, which is then deleted while it is still
// held). While another program holds the file the open is retried every
// 500 ms, with the watchdogs running meanwhile; any other failure is the
// run-time error with its DOS code.
bool TakeNewestMessage(OnlineMessage* out);

// Puts a message that was taken but not seen through back into this node's
// mailbox as its newest record (waiting, as the take does, while another
// program holds the file); a failure is the run-time error with its code.
void ReturnMessage(const OnlineMessage& m);

// The check Tick runs outside a chat: shows the newest message to both sides
// and plays an animation until Enter.
void CheckOnlineMessage();
void PlayAnimation();

// The next frame of an animation file's data: the bytes from *pos up to the
// next CR or 0 byte (at most 255 of them). After a CR, *pos moves past it
// and past an LF that follows; at a 0 byte or the end the animation starts
// again at 0.
std::string NextAnimationFrame(std::string_view data, std::size_t* pos);

// Files of 64 KB and more are not played.
constexpr uint64_t kAnimationLimit = 65536;

// Appends one record to a mailbox as a sender does: the file is opened
// exclusively (created when missing, never truncated), retried after
// wait_ms(...) while another program holds it, and checked once held to be
// still the file the name points to (the receiver deletes an empty mailbox
// while holding it; a record must never go into a deleted file). The record
// lands on a record boundary. The result is the DOS error of the first
// failure that is not a lock held by another program.
host::Res AppendOnlineMessage(host::Files& files, std::string_view mailbox, const OnlineMessage& m,
                              void (*wait_ms)(uint32_t ms));

}  // namespace bbs
