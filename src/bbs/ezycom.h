// The Ezycom configuration: EZY and TASK, CONFIG.EZY (or CONFIG.<node>) and
// CONSTANT.EZY, read once at program start into two images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

constexpr std::size_t kConfigSize = 6144;
constexpr std::size_t kConstantSize = 1609;

// Offsets of the fields the system reads, in CONFIG.EZY (BbsConfig) and
// CONSTANT.EZY (BbsConstants).
namespace image {
// BbsConfig
constexpr std::size_t kOnlinePath = 1550;       // String[60]
constexpr std::size_t kMsgCheckSeconds = 1615;  // byte
constexpr std::size_t kPageStart = 2893;        // 7 words, Sunday first
constexpr std::size_t kPageEnd = 2935;          // 7 words, Sunday first
constexpr std::size_t kStoredText60 = 2916;     // String[60] of the Alt-F keys, 61 bytes apart
constexpr std::size_t kStoredText40 = 3587;     // String[40] of Ctrl-F1..F6, 41 bytes apart
// BbsConstants
constexpr std::size_t kSysopName = 50;     // String[35]
constexpr std::size_t kSysopAlias = 86;    // String[35]
constexpr std::size_t kLocation = 122;     // String[25]
constexpr std::size_t kPageHoursOn = 165;  // word
}  // namespace image

struct EzycomState {
  std::string EzyPath;
  uint8_t EzyNode = 1;
  bool EzycomLoaded = false;
  std::array<uint8_t, kConfigSize> BbsConfig{};
  std::array<uint8_t, kConstantSize> BbsConstants{};
  std::string OnlinePath;  // String[60]; may be replaced in DORINFO mode
  // The node's ONLINE.BBS slot shows this door's chat: whatever ends the
  // session gives it back with SlotRestoreCode (bbs/online.h).
  bool SlotInChat = false;
  uint8_t SlotRestoreCode = 253;
  // An open of ONLINE.BBS holding the node's mark while the slot shows the
  // chat (-1: none): the mark goes with the process, however it ends.
  int SlotHold = -1;

  void Reset() { *this = EzycomState{}; }
};

extern EzycomState Ezy;

// Program start, before InitSession. Console messages go through
// core::ConsoleWrite. A short or unreadable file raises a run-time error.
void LoadEzycom(const std::vector<std::string>& args);
std::string ConfigFileName(const std::string& base);

// Fields of the images.
uint8_t MsgCheckSeconds();
std::string BbsSysopName();
std::string BbsSysopAlias();
std::string BbsLocation();

// The local caller defaults with the sysop's names from the configuration.
void SetLocalDefaults();
uint16_t PageStart(int day);
uint16_t PageEnd(int day);
uint16_t PageHoursOn();

}  // namespace bbs
