// duolin-send [--from NAME] [--from-node N] [--dir DIR] NODE TEXT...
// Leaves an online message for a node as another node's software does: one
// 120-byte record appended to MESSNODE.<NODE> under the exclusive hold every
// DUOLIN node takes, waiting while another program holds the file.
#include <langinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "core/text.h"
#include "host/codec/utf8.h"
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
    "                  in $EZY, or $EZY itself when that is empty; one of them is needed)\n"
    "The text is at most 81 characters; a longer one is cut, with a notice. The text\n"
    "and the name are read in your locale's character set (UTF-8) and stored in CP437;\n"
    "characters CP437 lacks are left out, with a notice.\n";

// For a command line that was understood but can't be carried out, so no usage text follows. The 2
// becomes main's exit status.
int Fail(const std::string& msg) {
  std::fprintf(stderr, "duolin-send: %s\n", msg.c_str());
  return 2;
}

// A command line that is not one: what is wrong, then the usage.
int BadArguments(const std::string& msg) {
  std::fprintf(stderr, "duolin-send: %s\n%s", msg.c_str(), kUsage);
  return 2;
}

// Takes decimal digits only, no sign or blank. The limit of six characters keeps strtol from
// overflowing: "000255" gives 255, "0000255" is refused. On failure *out keeps its old value.
bool Number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The account of the effective user comes first, then the environment, then a fixed name, so the
// default sender is not empty here. Like a name given with --from, it still passes through main's
// conversion and checks.
std::string LoginName() {
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  for (const char* var : {"LOGNAME", "USER"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return "sysop";
}

// Text in the user's locale as CP437, as the door takes a UTF-8 caller's
// keys: a character the code page lacks, or a broken sequence, is dropped
// and counted. The plain C locale (no character set chosen) reads as UTF-8.
std::string LocaleToCp437(const std::string& s, std::size_t* dropped) {
  *dropped = 0;
  // Depends on the setlocale call at the top of main; without it the program would stay in the C
  // locale whatever the user's settings are.
  const std::string set = nl_langinfo(CODESET);
  if (set == "UTF-8" || set == "ANSI_X3.4-1968") {
    host::utf8::Decoder d;
    std::string out(s.size(), '\0');
    out.resize(host::utf8::Decode(d, reinterpret_cast<const uint8_t*>(s.data()), s.size(),
                                  reinterpret_cast<uint8_t*>(out.data())));
    std::size_t chars = 0;
    // Counts characters by the bytes that are not UTF-8 continuation bytes. "é€" is C3 A9 E2 82
    // AC: two such bytes, C3 and E2, but only é has a CP437 byte, so one output byte leaves one
    // dropped.
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++chars;
    *dropped = chars > out.size() ? chars - out.size() : 0;
    return out;
  }
  // Another character set: its characters through the C library (whose
  // wide characters are Unicode code points).
  std::string out;
  std::mbstate_t st{};
  std::size_t at = 0;
  while (at < s.size()) {
    wchar_t wc = 0;
    std::size_t k = std::mbrtowc(&wc, s.data() + at, s.size() - at, &st);
    if (k == static_cast<std::size_t>(-1) || k == static_cast<std::size_t>(-2)) {
      // After an invalid or incomplete sequence the conversion state can't be used further. It
      // starts fresh one byte on, so a single bad byte costs one character and not the rest of the
      // text.
      st = std::mbstate_t{};
      ++at;
      ++*dropped;
      continue;
    }
    // mbrtowc returns 0 for a null character, which still takes up one byte; adding the plain 0
    // would leave the loop on the same spot.
    at += k == 0 ? 1 : k;
    const char32_t cp = static_cast<char32_t>(wc);
    // ASCII passes unchanged, control characters included, so that HasControl can still find them
    // afterwards.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (uint8_t b = host::utf8::Cp437FromCodePoint(cp)) {
      out.push_back(static_cast<char>(b));
    } else {
      ++*dropped;
    }
  }
  return out;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Makes a directory ready for a file name to be appended. A path with backslashes and no slash
// gets a backslash, others a slash: "C:\EZY" becomes "C:\EZY\", "/srv/ezy" becomes "/srv/ezy/". An
// empty path stays empty.
std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir.push_back(dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos ? '\\' : '/');
  return dir;
}

// The mailbox directory as the receiving node's door finds it: the
// OnlinePath of its CONFIG.<node> or CONFIG.EZY, else the system directory.
std::string MailboxDir(host::Files& files, int node) {
  // main calls this only when EZY is set and not empty; a null pointer must not reach the string
  // made from it below.
  const char* ezy = std::getenv("EZY");
  std::string sys = WithSeparator(ezy);
  std::vector<uint8_t> cfg(bbs::kConfigSize);
  for (const std::string& name : {sys + "CONFIG." + std::to_string(node), sys + "CONFIG.EZY"}) {
    host::Res r = files.Open(name, host::Access::Read, host::Share::DenyNone);
    // Only a file that can't be opened passes the search on to CONFIG.EZY. Once CONFIG.<node>
    // opens it decides alone: a short read or an empty OnlinePath there leads to the system
    // directory.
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

// Handed to AppendOnlineMessage as its way to wait. usleep counts microseconds, so 50 ms become
// 50000.
void WaitMs(uint32_t ms) { ::usleep(ms * 1000); }

}  // namespace

int main(int argc, char** argv) {
  // Has to run before LocaleToCp437, whose nl_langinfo and mbrtowc calls both follow the LC_CTYPE
  // locale.
  std::setlocale(LC_CTYPE, "");
  std::string from = LoginName(), dir;
  long from_node = 0;
  bool have_dir = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i onto the option's value, so the loop doesn't see that word again; null when the
    // option is the last word.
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
      // After "--" the words are node and text even if they look like options. Without it the
      // known options are still recognised after the node, while an unknown word with a dash is
      // then plain text.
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
  const char* ezy = std::getenv("EZY");
  if (!have_dir && (!ezy || !*ezy))
    return Fail("no mailbox directory: set EZY to the BBS's system directory or give --dir DIR");
  // Stored as CP437, what every node's door reads.
  for (std::string* t : {&from, &text}) {
    // Conversion comes before the length checks, so the limits of 35 and 81 count CP437 bytes, one
    // a character, and a UTF-8 sequence is not cut in the middle.
    std::size_t dropped = 0;
    *t = LocaleToCp437(*t, &dropped);
    if (dropped > 0)
      std::fprintf(stderr, "duolin-send: %s: %zu character(s) that CP437 lacks left out\n",
                   t == &from ? "the sender's name" : "the text", dropped);
  }
  // Both texts end up on another caller's terminal: no control bytes, so no
  // escape sequence or line break travels with them.
  if (HasControl(from)) return Fail("the sender's name has a control character");
  if (HasControl(text)) return Fail("the text has a control character");
  // Checked after the conversion, which can empty a name by leaving out all its characters.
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
  // The directory may be a DOS path, so it is checked through its Linux form, while the mailbox
  // name below is built from the unresolved one. An empty result counts as no directory.
  const std::string linux_dir = files.Resolve(dir);
  if (linux_dir.empty() || ::stat(linux_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("no such directory: " + dir);

  bbs::OnlineMessage m;
  m.Sender = from;
  // The cast loses nothing: Number held the value to 0 to 65535.
  m.SenderNode = static_cast<uint16_t>(from_node);
  m.Text = text;
  const std::string mailbox = dir + "MESSNODE." + std::to_string(node);
  host::Res r = bbs::AppendOnlineMessage(files, mailbox, m, WaitMs);
  // Printed before the result is looked at, so the notes appear whether the append worked or not.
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
