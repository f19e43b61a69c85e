#include "bbs/online.h"

#include <string>

#include "bbs/ezycom.h"
#include "bbs/retry.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "term/input.h"

namespace bbs {

std::array<uint8_t, kOnlineRecordSize> EncodeOnlineRecord(const OnlineRecord& r) {
  std::array<uint8_t, kOnlineRecordSize> b{};
  r.UserName.Encode(&b[0]);
  r.Handle.Encode(&b[36]);
  b[72] = r.Activity;
  b[73] = 0;
  text::PutU32(&b[74], r.Baud);
  r.Location.Encode(&b[78]);
  text::PutU32(&b[104], r.DateTime);
  return b;
}
static_assert(78 + 1 + 25 <= 104 && 104 + 4 <= kOnlineRecordSize, "OnlineRecord fields overlap");

OnlineRecord CurrentOnlineRecord() {
  OnlineRecord r;
  r.UserName = core::Caller.UserName.view();
  r.Handle = core::Caller.Handle.view();
  r.Activity = core::Session.ActivityCode;
  r.Baud = core::Caller.Baud;
  r.Location = core::Caller.Location.view();
  core::GetNow();
  r.DateTime = core::PackedNow();
  return r;
}

void UpdateOnlineRecord() {
  if (!core::Session.UseEzycom) return;
  // Slot k is node k + 1: node 0 (/N0) has none, and writing "slot -1"
  // would land before the file's start.
  if (core::Session.Node == 0) return;
  const std::array<uint8_t, kOnlineRecordSize> rec = EncodeOnlineRecord(CurrentOnlineRecord());
  host::Files& f = rt::TheHost().files();
  // Never created or truncated: the BBS owns the file and the other slots.
  const int h = static_cast<int>(
      DUOLIN_CHECK(f.Open(Ezy.OnlinePath + "ONLINE.BBS", host::Access::Write, host::Share::DenyNone)));
  const int64_t offset =
      static_cast<int64_t>(core::Session.Node - 1) * static_cast<int64_t>(kOnlineRecordSize);
  host::Res w = f.PWrite(h, offset, rec.data(), rec.size());
  f.Close(h);
  DUOLIN_CHECK(w);
}

namespace {

constexpr uint8_t kChatActivity = 7;

std::string OnlineFile() { return Ezy.OnlinePath + "ONLINE.BBS"; }

void ReleaseSlotHold() {
  if (Ezy.SlotHold < 0) return;
  rt::TheHost().files().Close(Ezy.SlotHold);
  Ezy.SlotHold = -1;
}

}  // namespace

void MarkSlotInChat(uint8_t restore) {
  if (!core::Session.UseEzycom || core::Session.Node == 0) return;
  Ezy.SlotInChat = true;
  Ezy.SlotRestoreCode = restore;
  // The mark says "a live door shows this chat"; without it (a file that
  // cannot be opened again) the slot still gets back at every end but one.
  host::Files& f = rt::TheHost().files();
  host::Res r = f.Open(OnlineFile(), host::Access::Read, host::Share::DenyNone);
  if (!r.ok()) return;
  Ezy.SlotHold = static_cast<int>(r.value);
  if (!f.HoldMark(Ezy.SlotHold, static_cast<uint32_t>(core::Session.Node - 1)).ok()) ReleaseSlotHold();
}

void MarkSlotGivenBack() {
  Ezy.SlotInChat = false;
  ReleaseSlotHold();
}

void GiveBackOnlineSlot() {
  ReleaseSlotHold();
  if (!Ezy.SlotInChat) return;
  Ezy.SlotInChat = false;
  core::Session.ActivityCode = Ezy.SlotRestoreCode;
  try {
    UpdateOnlineRecord();
  } catch (const rt::RunTimeError&) {
    // The end goes on: the error that stopped the write is the file's, and
    // the next door on the node repairs the slot.
  }
}

void RepairOnlineSlot() {
  if (!core::Session.UseEzycom || core::Session.Node == 0) return;
  host::Files& f = rt::TheHost().files();
  host::Res r = f.Open(OnlineFile(), host::Access::Read, host::Share::DenyNone);
  if (!r.ok()) return;
  const int h = static_cast<int>(r.value);
  const uint32_t slot = static_cast<uint32_t>(core::Session.Node - 1);
  std::array<uint8_t, kOnlineRecordSize> rec{};
  const bool read = f.Seek(h, static_cast<int64_t>(slot) * static_cast<int64_t>(kOnlineRecordSize)).ok() &&
                    f.Read(h, rec.data(), rec.size()).value == static_cast<int64_t>(rec.size());
  host::Res held = f.MarkHeld(h, slot);
  f.Close(h);
  if (!read || rec[72] != kChatActivity || !held.ok() || held.value != 0) return;
  try {
    UpdateOnlineRecord();
  } catch (const rt::RunTimeError&) {
    // Left as it was: the chat meets the file's error itself.
  }
}

int SharedOpen(std::string_view dos_name, host::Share share) {
  host::Files& f = rt::TheHost().files();
  // A holder that never lets go cannot keep a dropped caller's node.
  const host::Res r =
      OpenWhenFree([&] { return f.Open(dos_name, host::Access::Read, share); }, term::WaitRunningWatchdogs);
  if (r.ok()) return static_cast<int>(r.value);
  core::ConsoleWrite("", true);
  core::ConsoleWrite("\xFE could not access:" + std::string(dos_name), true);
  DUOLIN_RAISE(r.err);
}

}  // namespace bbs
