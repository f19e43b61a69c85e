// duolin-send [--from NAME] [--from-node N] [--dir DIR] NODE TEXT...
// Leaves an online message for a node as another node's software does: one
// 120-byte record appended to MESSNODE.<NODE> under the exclusive hold every
// DUOLIN node takes, waiting while another program holds the file.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "core/text.h"
#include "host/files.h"
#include "host/version.h"

namespace {

constexpr const char* kUsage =
    "usage: duolin-send [--from NAME] [--from-node N] [--dir DIR] NODE TEXT...\n"
    "       duolin-send --help | --version\n"
    "Leaves TEXT as an online message for the caller on node NODE (0-255).\n"
    "  --from NAME     the sender's name (default: your login name), at most 35 characters\n"
    "  --from-node N   the sender's node (default 0)\n"
    "  --dir DIR       the directory of MESSNODE.<node> (default: CONFIG.EZY's OnlinePath\n"
    "                  in $EZY, or $EZY itself when that is empty)\n"
    "The text is at most 81 characters; a longer one is cut, with a notice.\n";

int Fail(const std::string& msg) {
  std::fprintf(stderr, "duolin-send: %s\n", msg.c_str());
  return 2;
}

// A command line that is not one: what is wrong, then the usage.
int BadArguments(const std::string& msg) {
  std::fprintf(stderr, "duolin-send: %s\n%s", msg.c_str(), kUsage);
  return 2;
}

bool Number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::string LoginName() {
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  for (const char* var : {"LOGNAME", "USER"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return "sysop";
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir.push_back(dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos ? '\\' : '/');
  return dir;
}

// The mailbox directory as the receiving node's door finds it: the
// OnlinePath of its CONFIG.<node> or CONFIG.EZY, else the system directory.
std::string MailboxDir(host::Files& files, int node) {
  const char* ezy = std::getenv("EZY");
  std::string sys = WithSeparator(ezy && *ezy ? ezy : files.CurrentDir());
  std::vector<uint8_t> cfg(bbs::kConfigSize);
  for (const std::string& name : {sys + "CONFIG." + std::to_string(node), sys + "CONFIG.EZY"}) {
    host::Res r = files.Open(name, host::Access::Read, host::Share::DenyNone);
    if (!r.ok()) continue;
    host::Res rd = files.Read(static_cast<int>(r.value), cfg.data(), cfg.size());
    files.Close(static_cast<int>(r.value));
    if (!rd.ok() || rd.value != static_cast<int64_t>(cfg.size())) break;
    text::ShortStr<60> online;
    online.Decode(&cfg[bbs::image::kOnlinePath]);
    if (!online.empty()) return online.str();
    break;
  }
  return sys;
}

void WaitMs(uint32_t ms) { ::usleep(ms * 1000); }

}  // namespace

int main(int argc, char** argv) {
  std::string from = LoginName(), dir;
  long from_node = 0;
  bool have_dir = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version" || a == "-V") {
      std::fputs(host::VersionText("duolin-send").c_str(), stdout);
      return 0;
    } else if (a == "--from") {
      const char* v = value();
      if (!v) return BadArguments("--from needs a name");
      from = v;
    } else if (a == "--from-node") {
      const char* v = value();
      if (!v || !Number(v, 0, 65535, &from_node))
        return BadArguments("--from-node needs a number from 0 to 65535");
    } else if (a == "--dir") {
      const char* v = value();
      if (!v || !*v) return BadArguments("--dir needs a directory");
      dir = v;
      have_dir = true;
    } else if (a == "--") {
      for (++i; i < argc; ++i) rest.emplace_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-' && rest.empty()) {
      return BadArguments("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() < 2) return BadArguments(rest.empty() ? "no node and no text" : "no text");
  long node = 0;
  if (!Number(rest[0], 0, 255, &node)) return Fail("the node must be a number from 0 to 255: " + rest[0]);
  std::string text = rest[1];
  for (std::size_t i = 2; i < rest.size(); ++i) text += " " + rest[i];
  // Both texts end up on another caller's terminal: no control bytes, so no
  // escape sequence or line break travels with them.
  if (HasControl(from)) return Fail("the sender's name has a control character");
  if (HasControl(text)) return Fail("the text has a control character");
  if (from.empty()) return Fail("the sender's name is empty");
  if (from.size() > 35) {
    std::fprintf(stderr, "duolin-send: the sender's name is cut to 35 characters\n");
    from.resize(35);
  }
  if (text.size() > 81) {
    std::fprintf(stderr, "duolin-send: the text is cut to 81 characters\n");
    text.resize(81);
  }

  const char* drives = std::getenv("DUOLIN_DRIVES");
  host::Files files(host::Files::ParseDriveMap(drives ? drives : ""), "");
  if (!have_dir) dir = MailboxDir(files, static_cast<int>(node));
  dir = WithSeparator(dir);
  struct stat st;
  const std::string linux_dir = files.Resolve(dir);
  if (linux_dir.empty() || ::stat(linux_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("no such directory: " + dir);

  bbs::OnlineMessage m;
  m.Sender = from;
  m.SenderNode = static_cast<uint16_t>(from_node);
  m.Text = text;
  const std::string mailbox = dir + "MESSNODE." + std::to_string(node);
  host::Res r = bbs::AppendOnlineMessage(files, mailbox, m, WaitMs);
  for (const std::string& note : files.RefusedLinks())
    std::fprintf(stderr, "duolin-send: %s\n", note.c_str());
  if (!r.ok()) {
    const char* why = r.err == host::doserr::kAccessDenied   ? "access denied"
                      : r.err == host::doserr::kPathNotFound ? "path not found"
                      : r.err == host::doserr::kWriteError   ? "write error (disk full?)"
                                                             : "file error";
    return Fail("cannot write " + mailbox + ": " + why + " (DOS error " + std::to_string(r.err) + ")");
  }
  return 0;
}
