// The node's slot in Ezycom's ONLINE.BBS, and SharedOpen, the open that
// waits while another node holds a file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "host/files.h"

namespace bbs {

constexpr std::size_t kOnlineRecordSize = 128;

// One ONLINE.BBS slot as this program writes it; slot k belongs to node k + 1.
struct OnlineRecord {
  text::ShortStr<35> UserName;  // offset 0
  text::ShortStr<35> Handle;    // 36
  uint8_t Activity = 0;         // 72 (73 stays 0)
  uint32_t Baud = 0;            // 74
  text::ShortStr<25> Location;  // 78
  uint32_t DateTime = 0;        // 104, packed DOS date-time; 108-127 stay 0
};

std::array<uint8_t, kOnlineRecordSize> EncodeOnlineRecord(const OnlineRecord& r);

// The record of this node's caller with the current ActivityCode and time.
OnlineRecord CurrentOnlineRecord();

// Writes this node's slot of OnlinePath + "ONLINE.BBS" (Ezycom mode only).
// The file must exist; it is written at the slot with one positioned write,
// so the other nodes' slots are never touched. Node 0 has no slot.
void UpdateOnlineRecord();

// The chat has written its activity to the slot (restore: the code its end
// writes back), and the chat's own end has written it back.
void MarkSlotInChat(uint8_t restore);
void MarkSlotGivenBack();
// At the program end, however the session ended (a watchdog, a hang-up, a
// signal, a run-time error): a slot still showing the chat is written back
// as the chat's end writes it. Never raises; a slot that cannot be written
// stays as it is.
void GiveBackOnlineSlot();
// At the start of a session: a slot that shows a chat (activity 7) whose
// door holds no mark on it any more was left by a door that died (kill -9,
// a crash, a power cut); it is written as this session's slot, as an
// orderly end would have left it. A slot that cannot be read or written is
// left alone: the chat reports that file's errors when it starts.
void RepairOnlineSlot();

// Opens an existing file for reading with the given sharing mode. While
// another open holds it in a conflicting mode it tries again every 500 ms
// (kHeldRetryMs), the watchdogs running meanwhile; any other failure is
// written on the console and becomes the run-time error with its DOS code.
// Returns the handle.
int SharedOpen(std::string_view dos_name, host::Share share);

}  // namespace bbs
