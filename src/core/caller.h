// The caller record (EXITINFO layout, 1028 bytes) and the drop files.
#pragma once

#include <array>
#include <cstdint>

#include "core/text.h"

namespace core {

constexpr std::size_t kExitInfoSize = 1028;

// Decoded fields; every other byte of the record travels in `raw` from the
// file back into the file.
struct CallerRecord {
  std::array<uint8_t, kExitInfoSize> raw{};
  uint16_t Baud = 0;
  uint8_t ComPort = 0;
  text::ShortStr<35> UserName, Handle;
  text::ShortStr<15> Password;
  uint16_t Security = 0;
  uint8_t Attribute1 = 0, Attribute2 = 0, Attribute3 = 0, FileListFlags = 0;
  text::ShortStr<14> DataPhone, VoicePhone;
  text::ShortStr<25> Location;
  uint32_t LastCall = 0;
  uint16_t Calls = 0, Uploads = 0, Downloads = 0;
  uint32_t UploadK = 0, DownloadK = 0;
  uint8_t FSET_ListLines = 0, FSET_StartRow = 0;
  uint16_t BirthYear = 0;
  uint8_t BirthMonth = 0, BirthDay = 0;
  uint16_t TimeLeft = 0;
  uint32_t CarrierDrops = 0;
  text::ShortStr<35> SysopName;
  text::ShortStr<86> SysopAlias;  // 493 up to the next field at 580
  uint32_t SecondsLeft = 0;
  uint8_t RatioCount = 0;
  uint16_t CreditCount = 0;
  uint8_t RatioK = 0;
  uint16_t CreditK = 0;
  uint8_t Paged = 0;
  uint32_t TimeOn = 0;
  // Minutes without a key before the session ends; not in the record.
  uint8_t InactivityMinutes = 5;

  // From / to the 1028-byte record.
  void Decode(const uint8_t* rec);
  std::array<uint8_t, kExitInfoSize> Encode() const;

  void Reset() { *this = CallerRecord{}; }
};

extern CallerRecord Caller;

// The caller of a local session: the sysop, with the BBS's names.
void SetLocalDefaults(std::string_view sysop_name, std::string_view sysop_alias, std::string_view location);
void ReadExitInfo();
// Ends the run when the file is missing. True when it was a DOOR32.SYS.
bool ReadDorinfo();
void WriteBackExitInfo();

}  // namespace core
