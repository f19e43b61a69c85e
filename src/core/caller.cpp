#include "core/caller.h"

#include <cstring>
#include <string>

#include "core/dosname.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/codec/door32.h"

namespace core {

CallerRecord Caller;

namespace {

using text::GetU16;
using text::GetU32;
using text::PutU16;
using text::PutU32;

// Byte offsets of the fields in the 1028-byte record.
namespace off {
// Offsets are fixed by the file format and are not aligned, so fields are fetched through byte
// pointers instead of laying a struct over the record. Gaps between them are bytes without a
// member here.
constexpr std::size_t kBaud = 0;
constexpr std::size_t kComPort = 4;
constexpr std::size_t kUserName = 9;
constexpr std::size_t kHandle = 45;
constexpr std::size_t kPassword = 81;
constexpr std::size_t kSecurity = 97;
constexpr std::size_t kAttribute1 = 99;
constexpr std::size_t kAttribute2 = 100;
constexpr std::size_t kAttribute3 = 101;
constexpr std::size_t kFileListFlags = 102;
constexpr std::size_t kDataPhone = 107;
constexpr std::size_t kVoicePhone = 122;
constexpr std::size_t kLocation = 137;
constexpr std::size_t kLastCall = 163;
constexpr std::size_t kCalls = 173;
constexpr std::size_t kUploads = 175;
constexpr std::size_t kDownloads = 181;
constexpr std::size_t kUploadK = 183;
constexpr std::size_t kDownloadK = 187;
// The kLocal offsets have no member in CallerRecord: SetLocalDefaults writes them straight into
// raw.
constexpr std::size_t kLocal191 = 191;
constexpr std::size_t kFsetListLines = 199;
constexpr std::size_t kFsetStartRow = 200;
constexpr std::size_t kBirthYear = 259;
constexpr std::size_t kBirthMonth = 261;
constexpr std::size_t kBirthDay = 262;
constexpr std::size_t kLocal273 = 273;
constexpr std::size_t kTimeLeft = 274;
constexpr std::size_t kLocal325 = 325;
constexpr std::size_t kCarrierDrops = 336;
constexpr std::size_t kSysopName = 457;
constexpr std::size_t kSysopAlias = 493;
constexpr std::size_t kLocalSeconds = 580;
constexpr std::size_t kSecondsLeft = 584;
constexpr std::size_t kRatioCount = 590;
constexpr std::size_t kCreditCount = 591;
constexpr std::size_t kRatioK = 593;
constexpr std::size_t kCreditK = 594;
constexpr std::size_t kPaged = 826;
constexpr std::size_t kTimeOn = 929;
}  // namespace off

static_assert(kExitInfoSize == 1028, "one EXITINFO record is 1028 bytes");
static_assert(off::kTimeOn + 4 <= kExitInfoSize, "the last field lies inside the record");
// A string field is a length byte plus its characters, so 35 characters take 36 bytes. Each sum
// here meets the next offset exactly, as in 9 + 36 = 45; widening a field breaks the build.
static_assert(off::kUserName + 36 <= off::kHandle && off::kHandle + 36 <= off::kPassword &&
                  off::kPassword + 16 <= off::kSecurity && off::kDataPhone + 15 <= off::kVoicePhone &&
                  off::kVoicePhone + 15 <= off::kLocation && off::kLocation + 26 <= off::kLastCall &&
                  off::kSysopName + 36 <= off::kSysopAlias && off::kSysopAlias + 87 <= off::kLocalSeconds,
              "string fields do not overlap their neighbours");

// Built anew on each call, so a node taken from DOOR32.SYS counts from then on. Node 2 gives
// "exitinfo.2"; SystemPath must bring its own trailing separator.
std::string ExitInfoName() { return Session.SystemPath + "exitinfo." + text::IntToStr(Session.Node); }

// The names built here come from a directory of up to 255 characters; the
// 79-character cut of FileExists would miss a drop file that is there.
bool Exists(const std::string& name) { return core::FileExists(name, false); }

// A drop file that is there but cannot be read ends the run before it
// starts, as a missing one does: there is no session to report an error in.
std::string ReadDropFile(const std::string& name) {
  try {
    return DUOLIN_READ_TEXT_FILE(name);
  } catch (const rt::RunTimeError& e) {
    throw rt::ProcessEnd{rt::exitcode::kNoDropFile, name, rt::EndWhy::kUnreadable, e.code};
  }
}

}  // namespace

// The argument must point to kExitInfoSize readable bytes. The whole record is stored first and
// the members are then read from that copy.
void CallerRecord::Decode(const uint8_t* rec) {
  // Decoding raw in place is allowed; the copy is skipped then, since memcpy must not be given
  // overlapping ranges.
  if (rec != raw.data()) std::memcpy(raw.data(), rec, kExitInfoSize);
  const uint8_t* r = raw.data();
  Baud = GetU16(r + off::kBaud);
  ComPort = r[off::kComPort];
  UserName.Decode(r + off::kUserName);
  Handle.Decode(r + off::kHandle);
  Password.Decode(r + off::kPassword);
  Security = GetU16(r + off::kSecurity);
  Attribute1 = r[off::kAttribute1];
  Attribute2 = r[off::kAttribute2];
  Attribute3 = r[off::kAttribute3];
  FileListFlags = r[off::kFileListFlags];
  DataPhone.Decode(r + off::kDataPhone);
  VoicePhone.Decode(r + off::kVoicePhone);
  Location.Decode(r + off::kLocation);
  LastCall = GetU32(r + off::kLastCall);
  Calls = GetU16(r + off::kCalls);
  Uploads = GetU16(r + off::kUploads);
  Downloads = GetU16(r + off::kDownloads);
  UploadK = GetU32(r + off::kUploadK);
  DownloadK = GetU32(r + off::kDownloadK);
  FSET_ListLines = r[off::kFsetListLines];
  FSET_StartRow = r[off::kFsetStartRow];
  BirthYear = GetU16(r + off::kBirthYear);
  BirthMonth = r[off::kBirthMonth];
  BirthDay = r[off::kBirthDay];
  TimeLeft = GetU16(r + off::kTimeLeft);
  CarrierDrops = GetU32(r + off::kCarrierDrops);
  SysopName.Decode(r + off::kSysopName);
  SysopAlias.Decode(r + off::kSysopAlias);
  SecondsLeft = GetU32(r + off::kSecondsLeft);
  RatioCount = r[off::kRatioCount];
  CreditCount = GetU16(r + off::kCreditCount);
  RatioK = r[off::kRatioK];
  CreditK = GetU16(r + off::kCreditK);
  Paged = r[off::kPaged];
  TimeOn = GetU32(r + off::kTimeOn);
}

// Strings are written as length and text only: the bytes of a field after
// its text stay as the BBS left them, as a record assignment on DOS would.
std::array<uint8_t, kExitInfoSize> CallerRecord::Encode() const {
  // Starting from the stored record carries along every byte that no line below sets. A new member
  // needs a line both in Decode and here, or changes to it are lost on writing. The stored copy
  // itself is not updated.
  std::array<uint8_t, kExitInfoSize> out = raw;
  uint8_t* r = out.data();
  PutU16(r + off::kBaud, Baud);
  r[off::kComPort] = ComPort;
  UserName.EncodeKeep(r + off::kUserName);
  Handle.EncodeKeep(r + off::kHandle);
  Password.EncodeKeep(r + off::kPassword);
  PutU16(r + off::kSecurity, Security);
  r[off::kAttribute1] = Attribute1;
  r[off::kAttribute2] = Attribute2;
  r[off::kAttribute3] = Attribute3;
  r[off::kFileListFlags] = FileListFlags;
  DataPhone.EncodeKeep(r + off::kDataPhone);
  VoicePhone.EncodeKeep(r + off::kVoicePhone);
  Location.EncodeKeep(r + off::kLocation);
  PutU32(r + off::kLastCall, LastCall);
  PutU16(r + off::kCalls, Calls);
  PutU16(r + off::kUploads, Uploads);
  PutU16(r + off::kDownloads, Downloads);
  PutU32(r + off::kUploadK, UploadK);
  PutU32(r + off::kDownloadK, DownloadK);
  r[off::kFsetListLines] = FSET_ListLines;
  r[off::kFsetStartRow] = FSET_StartRow;
  PutU16(r + off::kBirthYear, BirthYear);
  r[off::kBirthMonth] = BirthMonth;
  r[off::kBirthDay] = BirthDay;
  PutU16(r + off::kTimeLeft, TimeLeft);
  PutU32(r + off::kCarrierDrops, CarrierDrops);
  SysopName.EncodeKeep(r + off::kSysopName);
  // SysopAlias belongs to the BBS: never written.
  PutU32(r + off::kSecondsLeft, SecondsLeft);
  r[off::kRatioCount] = RatioCount;
  PutU16(r + off::kCreditCount, CreditCount);
  r[off::kRatioK] = RatioK;
  PutU16(r + off::kCreditK, CreditK);
  r[off::kPaged] = Paged;
  PutU32(r + off::kTimeOn, TimeOn);
  return out;
}

void SetLocalDefaults(std::string_view sysop_name, std::string_view sysop_alias, std::string_view location) {
  Caller.Reset();
  Caller.SysopName = sysop_name;
  Caller.UserName = sysop_name;
  Caller.Handle = sysop_alias;
  Caller.Password = "";
  Caller.Security = 60000;
  Caller.Location = location;
  Caller.raw[off::kLocal325] = 1;
  Caller.raw[off::kLocal273] = 90;
  Caller.raw[off::kLocal191] = 24;
  PutU32(Caller.raw.data() + off::kLocalSeconds, 6000);
  Caller.TimeLeft = 6000 / 60;
}

void ReadExitInfo() {
  std::string name = ExitInfoName();
  if (!Exists(name)) return;
  host::Files& f = rt::TheHost().files();
  const host::Res opened = f.Open(name, host::Access::Read, host::Share::DenyNone);
  if (!opened.ok())
    throw rt::ProcessEnd{rt::exitcode::kNoDropFile, name, rt::EndWhy::kUnreadable, opened.err};
  int h = static_cast<int>(opened.value);
  std::array<uint8_t, kExitInfoSize> rec{};
  try {
    DUOLIN_READ_RECORD(h, rec.data(), rec.size());
  } catch (...) {
    f.Close(h);
    throw;
  }
  f.Close(h);
  Caller.Decode(rec.data());
}

// DOOR32.SYS fills the fields DORINFO fills, with the same cuts; its
// handle is the caller's alias and its node the session's unless /N said
// otherwise. The line it names was taken by the host at start.
void ReadDoor32(const std::string& text) {
  namespace d32 = host::door32;
  const std::array<std::string, d32::kLines> line = d32::Lines(text);
  auto number = [&](int i) { return text::StrToInt(line[static_cast<std::size_t>(i)]); };
  const bool local = number(d32::kCommType) == d32::kLocal;
  Caller.ComPort = local ? 0 : 1;
  // A local logon has no carrier to wait for, whatever speed the BBS wrote:
  // a speed would make the start end at once on " Carrier Lost".
  Caller.Baud = local ? 0 : static_cast<uint16_t>(number(d32::kBaud) & 0xFFFF);
  Caller.UserName = text::TrimRight(text::CutAt(line[d32::kRealName], 35));
  Caller.Handle = text::TrimRight(text::CutAt(line[d32::kHandle], 35));
  Caller.Security = static_cast<uint16_t>(number(d32::kSecurity) & 0xFFFF);
  Caller.TimeLeft = static_cast<uint16_t>(number(d32::kMinutes) & 0xFFFF);
  if (!Session.NodeGiven) Session.Node = static_cast<uint8_t>(number(d32::kNode) & 0xFF);
  // The file has no sysop's name: the BBS's stands in for it.
  Session.DropFileSysop = text::Trim(text::CutAt(line[d32::kBbsName], 35));
}

bool ReadDorinfo() {
  std::string name = !Session.DorinfoPath.empty()
                         ? Session.DorinfoPath.str()
                         : Session.SystemPath + "dorinfo" + text::IntToStr(Session.Node) + ".DEF";
  if (!Exists(name)) {
    ConsoleWrite("dorinfo not found: " + name);
    throw rt::ProcessEnd{rt::exitcode::kNoDropFile, name, rt::EndWhy::kMissing};
  }
  if (host::door32::IsDoor32Name(name)) {
    ReadDoor32(ReadDropFile(name));
    return true;
  }
  rt::TextReader in(ReadDropFile(name));
  // Lines 1 to 12; lines missing at the end read as empty texts.
  std::string line[13];
  for (int i = 1; i <= 12; ++i) in.ReadLine(&line[i]);

  const std::string& port = line[4];
  Caller.ComPort =
      port.size() >= 4 && port[3] >= '0' && port[3] <= '9' ? static_cast<uint8_t>(port[3] - '0') : 0;
  Caller.Baud = static_cast<uint16_t>(text::StrToInt(line[6]) & 0xFFFF);
  Caller.UserName = text::CutAt(line[7], 35);
  Caller.UserName = text::CutAt(Caller.UserName.str() + " " + line[8], 35);
  Caller.Location = line[9];
  Caller.Security = static_cast<uint16_t>(text::StrToInt(line[11]) & 0xFFFF);
  Caller.TimeLeft = static_cast<uint16_t>(text::StrToInt(line[12]) & 0xFFFF);
  Caller.UserName = text::TrimRight(Caller.UserName.view());
  // The sysop's first and last name, else the BBS's name.
  Session.DropFileSysop = text::Trim(text::CutAt(text::Trim(line[2]) + " " + text::Trim(line[3]), 35));
  if (Session.DropFileSysop.empty()) Session.DropFileSysop = text::Trim(text::CutAt(line[1], 35));
  return false;
}

// The record is built on the bytes stored by the last Decode, so it replaces whatever the BBS
// wrote to the file after that read.
void WriteBackExitInfo() {
  std::array<uint8_t, kExitInfoSize> rec = Caller.Encode();
  // A temporary file renamed over the old one: the BBS never sees half a record.
  DUOLIN_CHECK(rt::TheHost().files().ReplaceAtomically(ExitInfoName(), rec.data(), rec.size()));
}

}  // namespace core
