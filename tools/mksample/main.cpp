// duolin-mksample OUTDIR [ONLINEPATH]: writes the binary files of the sample system
// directory (CONFIG.EZY, CONSTANT.EZY, exitinfo.example, ONLINE.BBS) with the
// fields DUOLIN reads set to the sample BBS's values and every other byte
// zero. ONLINEPATH (at most 60 characters) goes into CONFIG.EZY's OnlinePath;
// without it the field stays empty.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/text.h"
#include "host/version.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutString(Bytes& img, std::size_t offset, std::size_t field_size, const std::string& s) {
  std::size_t n = s.size() < field_size ? s.size() : field_size;
  img[offset] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) img[offset + 1 + i] = static_cast<uint8_t>(s[i]);
}

// Packed DOS date and time, as LastCall keeps it.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  uint32_t time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
  return (date << 16) | time;
}

Bytes Config(const std::string& online_path) {
  Bytes img(bbs::kConfigSize, 0);
  // Empty by default: ONLINE.BBS and MESSNODE.<node> are then taken from the
  // directory the door runs in (see docs/sample-system.md).
  PutString(img, 1550, 60, online_path);
  img[1615] = 10;  // look for online messages every 10 seconds
  img[1631] = 1;   // direct video
  img[1632] = 0;   // no snow checking
  for (int day = 0; day < 7; ++day) {
    text::PutU16(&img[2893 + 2 * static_cast<std::size_t>(day)], day == 0 ? 1000 : 800);  // Sunday from 10:00
    text::PutU16(&img[2935 + 2 * static_cast<std::size_t>(day)], 2200);
  }
  return img;
}

Bytes Constant() {
  Bytes img(bbs::kConstantSize, 0);
  PutString(img, 50, 35, "Mara Quill");
  PutString(img, 86, 35, "Sysop");
  PutString(img, 122, 25, "Harbour Town");
  text::PutU16(&img[165], 0);  // page hours not enforced
  return img;
}

Bytes ExitInfo() {
  core::CallerRecord r;
  r.Baud = 38400;
  r.ComPort = 1;
  r.UserName = "Ada Lovelace";
  r.Handle = "Ada";
  r.Password = "engine";
  r.Security = 100;
  r.Attribute1 = 0x08 | 0x04;  // ANSION, MORE_P
  r.Attribute3 = 0x10;         // FEMALE
  r.DataPhone = "020-7946-0183";
  r.VoicePhone = "020-7946-0184";
  r.Location = "London";
  r.LastCall = DosDateTime(1997, 3, 4, 20, 15, 30);
  r.Calls = 42;
  r.Uploads = 3;
  r.Downloads = 17;
  r.UploadK = 210;
  r.DownloadK = 1536;
  r.FSET_ListLines = 20;
  r.FSET_StartRow = 3;
  r.BirthYear = 1815;
  r.BirthMonth = 12;
  r.BirthDay = 10;
  r.TimeLeft = 60;
  r.CarrierDrops = 1;
  r.SysopName = "Mara Quill";
  r.SecondsLeft = 3600;
  r.RatioCount = 1;
  r.CreditCount = 50;
  r.RatioK = 10;
  r.CreditK = 500;
  auto rec = r.Encode();
  Bytes out(rec.begin(), rec.end());
  // The BBS fills the sysop's alias; the door only reads it.
  PutString(out, 493, 86, "Sysop");
  return out;
}

bool WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "duolin-mksample: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

constexpr const char* kUsage =
    "usage: duolin-mksample [--] OUTDIR [ONLINEPATH]\n"
    "       duolin-mksample --help | --version\n"
    "Writes the sample system's binary files into the directory OUTDIR: CONFIG.EZY,\n"
    "CONSTANT.EZY, exitinfo.example and ONLINE.BBS. ONLINEPATH (at most 60 characters,\n"
    "ending in / or \\) goes into CONFIG.EZY's OnlinePath; without it the field is empty.\n";

int BadArguments(const std::string& msg) {
  std::fprintf(stderr, "duolin-mksample: %s\n%s", msg.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (options && (a == "--version" || a == "-V")) {
      std::fputs(host::VersionText("duolin-mksample").c_str(), stdout);
      return 0;
    } else if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      // Never a directory named after a mistyped option.
      return BadArguments("unknown option " + a);
    } else {
      operands.push_back(a);
    }
  }
  if (operands.empty() || operands.size() > 2)
    return BadArguments(operands.empty() ? "no OUTDIR" : "too many arguments");
  std::string dir = operands[0];
  std::string online_path = operands.size() == 2 ? operands[1] : "";
  if (online_path.size() > 60) return BadArguments("ONLINEPATH is longer than 60 characters");
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  bool ok = WriteFile(dir + "CONFIG.EZY", Config(online_path)) &&
            WriteFile(dir + "CONSTANT.EZY", Constant()) && WriteFile(dir + "exitinfo.example", ExitInfo()) &&
            WriteFile(dir + "ONLINE.BBS", Bytes(4 * 128, 0));  // four nodes' slots
  return ok ? 0 : 1;
}
