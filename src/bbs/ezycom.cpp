#include "bbs/ezycom.h"

#include <cstring>

#include "bbs/retry.h"
#include "core/caller.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "term/input.h"

namespace bbs {

EzycomState Ezy;

namespace {

namespace off = image;

static_assert(off::kOnlinePath + 61 <= kConfigSize && off::kPageEnd + 14 <= kConfigSize,
              "CONFIG fields lie inside the 6144-byte record");
static_assert(off::kLocation + 26 <= kConstantSize && off::kPageHoursOn + 2 <= kConstantSize,
              "CONSTANT fields lie inside the 1609-byte record");

void Message(std::string_view text) { core::ConsoleWrite("\xFE" + std::string(text)); }

// The DOS error of a directory search for name (0 when something matched).
int Search(const std::string& name) {
  std::vector<host::DirEntry> found;
  host::Res r = rt::TheHost().files().Find(name, &found);
  if (r.ok() && found.empty()) return host::doserr::kFileNotFound;
  return r.err;
}

bool Exists(const std::string& name) { return Search(name) == 0; }

// A DOS name has a drive letter or uses '\'; anything else is a Linux path.
bool IsDosName(std::string_view p) {
  bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  return drive || p.find('\\') != std::string_view::npos;
}

// Node numbers from TASK and /N: low 8 bits, 0 becomes 1, above 250 is 250.
uint8_t NodeFrom(std::string_view text) {
  int v = text::StrToInt(text) & 0xFF;
  if (v == 0) return 1;
  if (v > 250) return 250;
  return static_cast<uint8_t>(v);
}

// Reads the first record of a file other nodes may hold: deny none, and
// while another open holds it in a conflicting mode, wait and try again.
// Anything else (no access, a directory, a short file) is a run-time error.
void ReadRecordShared(const std::string& name, uint8_t* buf, std::size_t n) {
  host::Files& f = rt::TheHost().files();
  // Read at the start, before there is a session for the watchdogs to end.
  const host::Res r = OpenWhenFree([&] { return f.Open(name, host::Access::Read, host::Share::DenyNone); },
                                   term::WaitRunningNothing);
  if (!r.ok()) DUOLIN_RAISE(r.err);
  int h = static_cast<int>(r.value);
  try {
    DUOLIN_READ_RECORD(h, buf, n);
  } catch (...) {
    f.Close(h);
    throw;
  }
  f.Close(h);
}

template <std::size_t N>
std::string StringAt(const uint8_t* image, std::size_t offset) {
  text::ShortStr<N> s;
  s.Decode(image + offset);
  return s.str();
}

}  // namespace

void LoadEzycom(const std::vector<std::string>& args) {
  Ezy = EzycomState{};
  rt::TheHost().screen().SetTextAttr(7);

  std::string path = rt::TheHost().GetEnv("EZY");
  if (path.empty()) path = rt::TheHost().files().CurrentDir();
  if (IsDosName(path)) {
    path = text::UpperCase(path);
    if (path.back() != '\\' && path.back() != '/') path.push_back('\\');
  } else if (path.back() != '/') {
    // Linux paths keep their case and their own separator.
    path.push_back('/');
  }
  Ezy.EzyPath = text::Cut255(rt::TheHost().files().FullPath(path));

  Ezy.EzyNode = 1;
  std::string task = rt::TheHost().GetEnv("TASK");
  if (!task.empty()) Ezy.EzyNode = NodeFrom(task);
  for (const std::string& a : args) {
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'N' || a[1] == 'n'))
      Ezy.EzyNode = NodeFrom(std::string_view(a).substr(2));
  }

  std::string config = ConfigFileName("CONFIG");
  if (int err = Search(config); err != 0) {
    if (err == host::doserr::kPathNotFound) {
      Message(" System Path Invalid.");
      Message(" Please Change EZY Environment Variable.");
    }
    Message(" CONFIG.EZY not found");
    Message(" Use CONFIG.EXE to Create it");
    Message(" Won't use EZYCOM");
    return;
  }
  std::string constant = Ezy.EzyPath + "CONSTANT.EZY";
  if (!Exists(constant)) {
    Message(" CONSTANT.EZY not found");
    Message(" Use CONFIG.EXE to Create it");
    Message(" Won't use EZYCOM");
    return;
  }
  // Read into buffers first, so the images stay zero unless a whole record came.
  std::array<uint8_t, kConstantSize> constants{};
  std::array<uint8_t, kConfigSize> cfg{};
  ReadRecordShared(constant, constants.data(), constants.size());
  ReadRecordShared(config, cfg.data(), cfg.size());
  Ezy.BbsConstants = constants;
  Ezy.BbsConfig = cfg;
  Ezy.OnlinePath = StringAt<60>(Ezy.BbsConfig.data(), off::kOnlinePath);
  Ezy.EzycomLoaded = true;
}

std::string ConfigFileName(const std::string& base) {
  std::string node_file = Ezy.EzyPath + base + "." + text::IntToStr(Ezy.EzyNode);
  if (Exists(node_file)) return node_file;
  std::string here = base + ".EZY";
  if (Exists(here)) return here;
  return Ezy.EzyPath + base + ".EZY";
}

uint8_t MsgCheckSeconds() { return Ezy.BbsConfig[off::kMsgCheckSeconds]; }
std::string BbsSysopName() { return StringAt<35>(Ezy.BbsConstants.data(), off::kSysopName); }
std::string BbsSysopAlias() { return StringAt<35>(Ezy.BbsConstants.data(), off::kSysopAlias); }
std::string BbsLocation() { return StringAt<25>(Ezy.BbsConstants.data(), off::kLocation); }

uint16_t PageStart(int day) {
  if (day < 0 || day > 6) return 0;
  return text::GetU16(Ezy.BbsConfig.data() + off::kPageStart + 2 * static_cast<std::size_t>(day));
}

uint16_t PageEnd(int day) {
  if (day < 0 || day > 6) return 0;
  return text::GetU16(Ezy.BbsConfig.data() + off::kPageEnd + 2 * static_cast<std::size_t>(day));
}

uint16_t PageHoursOn() { return text::GetU16(Ezy.BbsConstants.data() + off::kPageHoursOn); }

void SetLocalDefaults() { core::SetLocalDefaults(BbsSysopName(), BbsSysopAlias(), BbsLocation()); }

}  // namespace bbs
