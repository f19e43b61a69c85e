#include "bbs/messages.h"

#include <algorithm>
#include <vector>

#include "bbs/ezycom.h"
#include "bbs/online.h"
#include "bbs/retry.h"
#include "core/dosname.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "host/codec/bytes.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace bbs {

namespace {

constexpr std::size_t kSenderAt = 0, kNodeAt = 36, kTextAt = 38;
static_assert(kTextAt + 1 + 81 == kOnlineMessageSize && kNodeAt == kSenderAt + 1 + 35,
              "OnlineMessage is 120 bytes");
constexpr std::size_t kFrameMax = 255;
constexpr uint32_t kFrameMs = 100;

// A handle that is closed on every way out, a run-time error included.
struct Held {
  host::Files& files;
  int handle;
  ~Held() {
    if (handle >= 0) files.Close(handle);
  }
  int64_t Check(const host::Res& r, const char* file, int line) {
    if (r.ok()) return r.value;
    files.Close(handle);
    handle = -1;
    rt::RaiseAt(r.err, file, line);
  }
};
#define HELD_CHECK(held, res) (held).Check((res), __FILE__, __LINE__)

// Waits for Enter from either side; every other key is read and ignored.
bool EnterPressed() { return term::Watchdogs() && term::GetKey() == 13; }

}  // namespace

OnlineMessage DecodeOnlineMessage(const uint8_t (&rec)[kOnlineMessageSize]) {
  OnlineMessage m;
  m.Sender.Decode(&rec[kSenderAt]);
  m.SenderNode = bytes::GetU16(&rec[kNodeAt]);
  m.Text.Decode(&rec[kTextAt]);
  // Another program may have written escape sequences or bells: they would
  // run on the caller's terminal, so they go no further than here.
  m.Sender = text::WithoutControls(m.Sender.view());
  m.Text = text::WithoutControls(m.Text.view());
  return m;
}

std::array<uint8_t, kOnlineMessageSize> EncodeOnlineMessage(const OnlineMessage& m) {
  std::array<uint8_t, kOnlineMessageSize> b{};
  m.Sender.Encode(&b[kSenderAt]);
  bytes::PutU16(&b[kNodeAt], m.SenderNode);
  m.Text.Encode(&b[kTextAt]);
  return b;
}

std::string MailboxName(uint8_t node) { return Ezy.OnlinePath + "MESSNODE." + text::IntToStr(node); }

void WatchMailbox() { rt::TheHost().WatchMailbox(MailboxName(core::Session.Node)); }

bool TakeNewestMessage(OnlineMessage* out) {
  // Changes from here on are noticed for the next look, this one's own too.
  rt::TheHost().MailboxLooked();
  const std::string name = MailboxName(core::Session.Node);
  if (!core::FileExists(name, false)) return false;
  host::Files& f = rt::TheHost().files();
  // The watchdogs run between the tries, so a sender that never lets go
  // cannot keep a dropped caller's node from ending.
  const host::Res r =
      OpenWhenFree([&] { return f.Open(name, host::Access::ReadWrite, host::Share::Exclusive); },
                   term::WaitRunningWatchdogs);
  DUOLIN_CHECK(r);
  Held held{f, static_cast<int>(r.value)};
  const int64_t records = HELD_CHECK(held, f.Size(held.handle)) / static_cast<int64_t>(kOnlineMessageSize);
  if (records == 0) {
    // Deleted while still held: a sender that waits for the file finds it
    // gone once it gets it, and its record goes into a new one.
    HELD_CHECK(held, f.Delete(name));
    return false;
  }
  const int64_t at = (records - 1) * static_cast<int64_t>(kOnlineMessageSize);
  HELD_CHECK(held, f.Seek(held.handle, at));
  uint8_t rec[kOnlineMessageSize];
  host::Res rd = f.Read(held.handle, rec, sizeof rec);
  if (rd.ok() && rd.value != static_cast<int64_t>(sizeof rec)) rd = host::Res{rt::code::kReadError, 0, false};
  HELD_CHECK(held, rd);
  HELD_CHECK(held, f.Truncate(held.handle, at));
  const int h = held.handle;
  held.handle = -1;
  DUOLIN_CHECK(f.Close(h));
  *out = DecodeOnlineMessage(rec);
  return true;
}

void ReturnMessage(const OnlineMessage& m) {
  DUOLIN_CHECK(AppendOnlineMessage(rt::TheHost().files(), MailboxName(core::Session.Node), m,
                                   term::WaitRunningWatchdogs));
}

void CheckOnlineMessage() {
  rt::TheHost().MailboxLooked();
  if (!core::FileExists(MailboxName(core::Session.Node), false)) return;
  term::Watch.MsgCheckEnabled = false;
  OnlineMessage m;
  if (!TakeNewestMessage(&m)) {
    term::Watch.MsgCheckCount = 0;
    term::Watch.MsgCheckEnabled = true;
    return;
  }
  if (rt::TheHost().screen().WhereX() != 1) term::SendText("\r\n");
  term::SetColour(11, 0);
  term::SendText("Online Message from " + text::UpperCase(m.Sender.view()) + " lurking on node #" +
                 text::IntToStr(m.SenderNode) + "\r\n");
  term::SendText("\"" + m.Text.str() + "\"\r\n");
  PlayAnimation();
  term::SendText("\r\n");
  term::Watch.MsgCheckCount = 0;
  term::Watch.MsgCheckEnabled = true;
}

std::string NextAnimationFrame(std::string_view data, std::size_t* pos) {
  if (*pos >= data.size()) *pos = 0;
  std::size_t end = *pos;
  while (end < data.size() && data[end] != '\r' && data[end] != '\0') ++end;
  std::string frame(data.substr(*pos, std::min(end - *pos, kFrameMax)));
  if (end < data.size() && data[end] == '\r') {
    // Only an LF is the second half of a line end; a bare CR keeps the
    // byte after it, which starts the next frame.
    *pos = end + 1;
    if (*pos < data.size() && data[*pos] == '\n') ++*pos;
    if (*pos >= data.size()) *pos = 0;
  } else {
    *pos = 0;
  }
  return frame;
}

void PlayAnimation() {
  const uint32_t number = core::Random(92) + 1;
  const std::string name = core::PickRandomFile(core::Session.AnimPath.str() + "*.ans");
  const std::size_t cut = name.find_last_of("\\/:");
  if (name.empty() || cut + 1 == name.size()) {
    // No animation here: the caller still confirms the message with Enter.
    for (;;) {
      if (!term::Watchdogs()) {
        term::TimeSlice();
      } else if (term::GetKey() == 13) {
        return;
      }
    }
  }
  host::Files& f = rt::TheHost().files();
  std::vector<uint8_t> buf;
  {
    Held held{f, SharedOpen(name, host::Share::DenyWrite)};
    const int64_t size = HELD_CHECK(held, f.Size(held.handle));
    if (static_cast<uint64_t>(size) >= kAnimationLimit) return;
    buf.resize(static_cast<std::size_t>(size));
    host::Res rd = f.Read(held.handle, buf.data(), buf.size());
    HELD_CHECK(held, rd);
    buf.resize(static_cast<std::size_t>(rd.value));
  }
  const std::string_view data(reinterpret_cast<const char*>(buf.data()), buf.size());
  host::Screen& scr = rt::TheHost().screen();
  const uint8_t row = static_cast<uint8_t>(std::min(scr.WhereY(), 23));
  const std::string shown = text::IntToStr(static_cast<int32_t>(number));
  std::size_t pos = 0;
  host::Host& h = rt::TheHost();
  for (;;) {
    const uint64_t next_frame = h.MonotonicMs() + kFrameMs;
    const std::string frame = NextAnimationFrame(data, &pos);
    term::GotoXY(1, row);
    term::SendTextWait(frame);
    // The number is the sysop's alone; the local cursor goes back to where
    // the caller's is.
    const int col = scr.WhereX(), line = scr.WhereY();
    scr.GotoXY(77, row);
    scr.Write(shown);
    scr.GotoXY(col, line);
    if (core::Flags.LocalMode) {
      term::WaitRunningNothing(kFrameMs);
    } else {
      // A line that takes a frame at once would have the loop spin and
      // flood the caller: a frame lasts at least as long as a local one,
      // and a key ends the wait early.
      host::Key k;
      while (h.MonotonicMs() < next_frame && !h.KeyPeek(&k) && term::InputEmpty())
        term::TimeSliceUntil(next_frame);
    }
    if (EnterPressed()) break;
  }
}

host::Res AppendOnlineMessage(host::Files& files, std::string_view mailbox, const OnlineMessage& m,
                              void (*wait_ms)(uint32_t ms)) {
  const std::array<uint8_t, kOnlineMessageSize> rec = EncodeOnlineMessage(m);
  for (;;) {
    host::Res r = OpenWhenFree(
        [&] { return files.OpenCreate(mailbox, host::Access::ReadWrite, host::Share::Exclusive); }, wait_ms);
    if (!r.ok()) return r;
    const int h = static_cast<int>(r.value);
    host::Res same = files.StillNamed(h, mailbox);
    if (same.ok() && same.value == 0) {
      // The receiver deleted it while we waited: open the name afresh.
      files.Close(h);
      continue;
    }
    host::Res size = same.ok() ? files.Size(h) : same;
    host::Res w = size;
    if (size.ok()) {
      // A torn tail left by some other program is overwritten, so the new
      // record sits on a boundary where the receiver reads it.
      const int64_t at =
          size.value / static_cast<int64_t>(kOnlineMessageSize) * static_cast<int64_t>(kOnlineMessageSize);
      w = files.PWrite(h, at, rec.data(), rec.size());
      if (w.ok()) w = files.Truncate(h, at + static_cast<int64_t>(kOnlineMessageSize));
      // A record the disk took only in part is cut back off while the hold
      // lasts: the mailbox stays whole records.
      if (!w.ok()) files.Truncate(h, at);
    }
    host::Res c = files.Close(h);
    if (!w.ok()) return w;
    return c;
  }
}

}  // namespace bbs
