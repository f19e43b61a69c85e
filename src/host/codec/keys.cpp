// Terminal bytes to BIOS keys. The grammar of the sequences (CSI, SS3, the
// Linux console's ESC [ [) decides where a sequence ends; the tables below
// decide what it means.
#include "host/codec/keys.h"

#include <array>
#include <cstring>
#include <string_view>

#include "host/codec/cp437.h"

namespace host::keys {

namespace {

constexpr uint8_t kEsc = 0x1B;

// PC keyboard (US layout): each row of keys with the scan code of its first key.
struct KeyRow {
  const char* chars;
  uint8_t first_scan;
};
constexpr KeyRow kRows[] = {
    {"1234567890-=", 0x02}, {"!@#$%^&*()_+", 0x02}, {"qwertyuiop[]", 0x10},
    {"QWERTYUIOP{}", 0x10}, {"asdfghjkl;'`", 0x1E}, {"ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", 0x2B}, {"|ZXCVBNM<>?", 0x2B},  {" ", 0x39},
};

constexpr std::array<uint8_t, 128> MakeScanTable() {
  std::array<uint8_t, 128> t{};
  for (const KeyRow& r : kRows) {
    for (int i = 0; r.chars[i] != 0; ++i)
      t[static_cast<uint8_t>(r.chars[i])] = static_cast<uint8_t>(r.first_scan + i);
  }
  return t;
}
constexpr std::array<uint8_t, 128> kScan = MakeScanTable();

// Keys a terminal sends as sequences; each has its BIOS scan codes plain,
// with Shift, with Ctrl and with Alt (character 0 in every form).
enum Named : uint8_t {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kBackTab,
};
struct BiosRow {
  uint8_t plain, shift, ctrl, alt;
};
constexpr BiosRow kBios[] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
    {0x0F, 0x0F, 0x94, 0xA5},  // Shift-Tab
};

enum Mod : uint8_t { kPlain, kShift, kCtrl, kAlt };

// Unmodified forms (modified xterm forms are brought to these first).
struct Sequence {
  std::string_view seq;
  Named key;
  Mod mod;
};
constexpr Sequence kSequences[] = {
    {"\x1b[A", kUp, kPlain},
    {"\x1bOA", kUp, kPlain},
    {"\x1b[B", kDown, kPlain},
    {"\x1bOB", kDown, kPlain},
    {"\x1b[D", kLeft, kPlain},
    {"\x1bOD", kLeft, kPlain},
    {"\x1b[C", kRight, kPlain},
    {"\x1bOC", kRight, kPlain},
    {"\x1b[H", kHome, kPlain},
    {"\x1bOH", kHome, kPlain},
    {"\x1b[1~", kHome, kPlain},
    {"\x1b[7~", kHome, kPlain},
    {"\x1b[F", kEnd, kPlain},
    {"\x1bOF", kEnd, kPlain},
    {"\x1b[4~", kEnd, kPlain},
    {"\x1b[8~", kEnd, kPlain},
    {"\x1b[2~", kIns, kPlain},
    {"\x1b[3~", kDel, kPlain},
    {"\x1b[5~", kPgUp, kPlain},
    {"\x1b[6~", kPgDn, kPlain},
    {"\x1b[Z", kBackTab, kPlain},
    // F1-F4: SS3 (xterm, vt220), CSI n~ (vt100 family, rxvt), CSI [x (Linux
    // console), and CSI x, which xterm's modified form CSI 1;m x comes to.
    {"\x1bOP", kF1, kPlain},
    {"\x1b[11~", kF1, kPlain},
    {"\x1b[[A", kF1, kPlain},
    {"\x1b[P", kF1, kPlain},
    {"\x1bOQ", kF2, kPlain},
    {"\x1b[12~", kF2, kPlain},
    {"\x1b[[B", kF2, kPlain},
    {"\x1b[Q", kF2, kPlain},
    {"\x1bOR", kF3, kPlain},
    {"\x1b[13~", kF3, kPlain},
    {"\x1b[[C", kF3, kPlain},
    {"\x1b[R", kF3, kPlain},
    {"\x1bOS", kF4, kPlain},
    {"\x1b[14~", kF4, kPlain},
    {"\x1b[[D", kF4, kPlain},
    {"\x1b[S", kF4, kPlain},
    {"\x1b[15~", kF5, kPlain},
    {"\x1b[[E", kF5, kPlain},
    {"\x1b[17~", kF6, kPlain},
    {"\x1b[18~", kF7, kPlain},
    {"\x1b[19~", kF8, kPlain},
    {"\x1b[20~", kF9, kPlain},
    {"\x1b[21~", kF10, kPlain},
    {"\x1b[23~", kF11, kPlain},
    {"\x1b[24~", kF12, kPlain},
    // vt220 F13-F20, which the Linux console and rxvt send for Shift-F3..F10.
    {"\x1b[25~", kF3, kShift},
    {"\x1b[26~", kF4, kShift},
    {"\x1b[28~", kF5, kShift},
    {"\x1b[29~", kF6, kShift},
    {"\x1b[31~", kF7, kShift},
    {"\x1b[32~", kF8, kShift},
    {"\x1b[33~", kF9, kShift},
    {"\x1b[34~", kF10, kShift},
};

// Keypad in application mode (SS3 j..y, SS3 M): the characters it stands for.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyM";
constexpr std::string_view kKeypadChars = "*+,-./0123456789\r";

Key FromBios(Named n, Mod m) {
  const BiosRow& r = kBios[n];
  switch (m) {
    case kShift:
      return Key{0, r.shift};
    case kCtrl:
      return Key{0, r.ctrl};
    case kAlt:
      return Key{0, r.alt};
    default:
      return Key{0, r.plain};
  }
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8). The BIOS
// knows one modifier per key: Alt wins over Ctrl over Shift.
Mod FromXtermParam(int p) {
  const int bits = p - 1;
  if (bits <= 0) return kPlain;
  if (bits & (2 | 8)) return kAlt;
  if (bits & 4) return kCtrl;
  if (bits & 1) return kShift;
  return kPlain;
}

// Alt with a key, as terminals send it: ESC and the key's byte.
bool AltKey(uint8_t b, Key* k) {
  switch (b) {
    case '\r':
      *k = Key{0, 0x1C};
      return true;
    case 0x08:
    case 0x7F:
      *k = Key{0, 0x0E};
      return true;
    case '\t':
      *k = Key{0, 0xA5};
      return true;
    case ' ':
      *k = Key{' ', 0x39};
      return true;
    default:
      break;
  }
  if (b < 0x21 || b > 0x7E) return false;
  const uint8_t s = kScan[b];
  // The digit row has scan codes of its own with Alt (Alt-1 78h .. Alt-= 83h).
  *k = Key{0, static_cast<uint8_t>(s >= 0x02 && s <= 0x0D ? s + 0x76 : s)};
  return true;
}

void Clear(KeyDecoder& d) { d.len = 0; }

void Start(KeyDecoder& d, uint8_t b, uint64_t now_ms) {
  d.seq[0] = b;
  d.len = 1;
  d.since_ms = now_ms;
}

// Number of bytes of a UTF-8 character from its lead byte; 0 for a byte
// that cannot lead one.
std::size_t Utf8Length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

void Utf8Done(const KeyDecoder& d, std::vector<Key>* out) {
  char32_t c = d.seq[0] & (d.len == 2 ? 0x1F : d.len == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < d.len; ++i) c = (c << 6) | (d.seq[i] & 0x3F);
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[d.len]) return;  // an over-long form is no character
  uint8_t b;
  if (UnicodeToCp437(c, &b)) out->push_back(Key{b, 0});
}

// A complete escape sequence: bring xterm's and rxvt's modified forms to the
// plain one, then look it up. Unknown sequences are dropped.
void Complete(KeyDecoder& d, std::vector<Key>* out) {
  std::string_view s(reinterpret_cast<const char*>(d.seq), d.len);
  char base[sizeof(d.seq) + 1];
  std::size_t bl = 0;
  Mod mod = kPlain;
  if (s[1] == 'O' && s.size() == 4 && s[2] >= '0' && s[2] <= '9') {
    // Old xterm: SS3 m x.
    mod = FromXtermParam(s[2] - '0');
    base[bl++] = kEsc;
    base[bl++] = 'O';
    base[bl++] = s[3];
  } else if (s[1] == 'O' && s.size() == 3) {
    const std::size_t kp = kKeypadFinals.find(s[2]);
    if (kp != std::string_view::npos) {
      Key k;
      if (ByteKey(static_cast<uint8_t>(kKeypadChars[kp]), &k)) out->push_back(k);
      Clear(d);
      return;
    }
    std::memcpy(base, s.data(), s.size());
    bl = s.size();
  } else if (s[1] == '[' && s.size() > 3 && s[2] != '[') {
    char final_byte = s.back();
    std::string_view params = s.substr(2, s.size() - 3);
    // rxvt marks modifiers with the final byte: ^ Ctrl, $ Shift, @ Ctrl-Shift.
    if (final_byte == '^' || final_byte == '@') {
      mod = kCtrl;
      final_byte = '~';
    } else if (final_byte == '$') {
      mod = kShift;
      final_byte = '~';
    }
    const std::size_t semi = params.find(';');
    if (semi != std::string_view::npos) {
      int p = 0;
      for (char c : params.substr(semi + 1)) {
        if (c < '0' || c > '9' || p > 99) {
          Clear(d);
          return;
        }
        p = p * 10 + (c - '0');
      }
      mod = FromXtermParam(p);
      params = params.substr(0, semi);
      // CSI 1;m x is the modified form of CSI x (and of SS3 x).
      if (final_byte != '~' && params == "1") params = params.substr(0, 0);
    }
    base[bl++] = kEsc;
    base[bl++] = '[';
    std::memcpy(base + bl, params.data(), params.size());
    bl += params.size();
    base[bl++] = final_byte;
  } else {
    std::memcpy(base, s.data(), s.size());
    bl = s.size();
  }
  const std::string_view b(base, bl);
  for (const Sequence& q : kSequences) {
    if (q.seq == b) {
      out->push_back(FromBios(q.key, mod != kPlain ? mod : q.mod));
      break;
    }
  }
  Clear(d);
}

void Step(KeyDecoder& d, uint8_t b, uint64_t now_ms, std::vector<Key>* out);

void EscStep(KeyDecoder& d, uint8_t b, uint64_t now_ms, std::vector<Key>* out) {
  Key k;
  if (d.len == 1) {
    if (b == '[' || b == 'O') {
      d.seq[d.len++] = b;
      return;
    }
    Clear(d);
    if (b == kEsc) {
      out->push_back(Key{kEsc, 0x01});
      Start(d, b, now_ms);
    } else if (AltKey(b, &k)) {
      out->push_back(k);
    } else {
      out->push_back(Key{kEsc, 0x01});
      Step(d, b, now_ms, out);
    }
    return;
  }
  const bool final_byte = b >= 0x40 && b <= 0x7E;
  if (d.seq[1] == 'O') {
    if (d.len == 2 && b >= '0' && b <= '9') {
      d.seq[d.len++] = b;
    } else if (final_byte) {
      d.seq[d.len++] = b;
      Complete(d, out);
    } else {
      // ESC O then something no sequence has: it was Alt-O.
      if (d.len == 2) out->push_back(Key{0, kScan['o']});
      Clear(d);
      Step(d, b, now_ms, out);
    }
    return;
  }
  // CSI.
  if (d.len == 2 && b == '[') {
    d.seq[d.len++] = b;  // Linux console: ESC [ [ and one letter
    return;
  }
  if (d.len == 3 && d.seq[2] == '[') {
    d.seq[d.len++] = b;
    Complete(d, out);
    return;
  }
  bool digits_only = d.len > 2;
  for (std::size_t i = 2; i < d.len; ++i) digits_only = digits_only && d.seq[i] >= '0' && d.seq[i] <= '9';
  if (final_byte || (b == '$' && digits_only)) {
    d.seq[d.len++] = b;
    Complete(d, out);
  } else if (b >= 0x20 && b <= 0x3F) {
    if (d.len + 1 < sizeof(d.seq)) {
      d.seq[d.len++] = b;
    } else {
      Clear(d);
      d.skipping = true;  // a sequence longer than any key's: swallow it to its end
    }
  } else {
    if (d.len == 2) out->push_back(Key{0, kScan['[']});  // ESC [ and a control byte: Alt-[
    Clear(d);
    Step(d, b, now_ms, out);
  }
}

void Step(KeyDecoder& d, uint8_t b, uint64_t now_ms, std::vector<Key>* out) {
  if (d.skipping) {
    if (b >= 0x40 && b <= 0x7E) {
      d.skipping = false;
      return;
    }
    if (b != kEsc && b >= 0x20) return;
    d.skipping = false;
  }
  if (d.len == 0) {
    Key k;
    if (b == kEsc) {
      Start(d, b, now_ms);
    } else if (b >= 0x80) {
      if (Utf8Length(b) != 0) Start(d, b, now_ms);
    } else if (ByteKey(b, &k)) {
      out->push_back(k);
    }
    return;
  }
  if (d.seq[0] == kEsc) {
    EscStep(d, b, now_ms, out);
    return;
  }
  // UTF-8 continuation.
  if ((b & 0xC0) != 0x80) {
    Clear(d);  // cut off: the lead byte meant nothing
    Step(d, b, now_ms, out);
    return;
  }
  d.seq[d.len++] = b;
  if (d.len == Utf8Length(d.seq[0])) {
    Utf8Done(d, out);
    Clear(d);
  }
}

}  // namespace

bool ByteKey(uint8_t b, Key* k) {
  switch (b) {
    case 0x00:
      *k = Key{0, 0x03};  // Ctrl-@ / Ctrl-Space, as Ctrl-2 on the PC
      return true;
    case 0x08:
    case 0x7F:
      *k = Key{0x08, 0x0E};
      return true;
    case '\t':
      *k = Key{'\t', 0x0F};
      return true;
    case '\r':
      *k = Key{'\r', 0x1C};
      return true;
    case 0x1C:
      *k = Key{b, 0x2B};
      return true;
    case 0x1D:
      *k = Key{b, 0x1B};
      return true;
    case 0x1E:
      *k = Key{b, 0x07};
      return true;
    case 0x1F:
      *k = Key{b, 0x0C};
      return true;
    case kEsc:
      return false;
    default:
      break;
  }
  if (b < 0x1B) {
    *k = Key{b, kScan['a' + b - 1]};
    return true;
  }
  if (b >= 0x20 && b < 0x7F) {
    *k = Key{b, kScan[b]};
    return true;
  }
  return false;
}

bool UnicodeToCp437(char32_t c, uint8_t* b) {
  if (c < 0x80) return false;
  const char32_t* table = Cp437ToUnicode();
  for (int i = 0x80; i <= 0xFF; ++i) {
    if (table[i] == c) {
      *b = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

Key ApplyLocks(Key k, uint8_t flags) {
  if ((flags & kbflag::kCapsLock) && k.ch < 0x80) {
    if (k.ch >= 'a' && k.ch <= 'z') {
      k.ch = static_cast<uint8_t>(k.ch - 'a' + 'A');
    } else if (k.ch >= 'A' && k.ch <= 'Z') {
      k.ch = static_cast<uint8_t>(k.ch - 'A' + 'a');
    }
  }
  return k;
}

const std::vector<CommandRow>& CommandTable() {
  static const std::vector<CommandRow> t = {
      {'d', Command::kDetach, "detach", true},     {'s', Command::kScrollLock, "Scroll", false},
      {'n', Command::kNumLock, "Num", false},      {'c', Command::kCapsLock, "Caps", false},
      {'k', Command::kTakeKeyboard, "type", true}, {'r', Command::kRedraw, "redraw", false},
  };
  return t;
}

Command Feed(Commands& c, Key k, bool console, Key* pass) {
  const bool is_prefix = k.ch == kCommandKey.ch && k.scan == kCommandKey.scan;
  if (!c.armed) {
    if (is_prefix) {
      c.armed = true;
      return Command::kMenu;
    }
    *pass = k;
    return Command::kNone;
  }
  c.armed = false;
  if (is_prefix) {
    *pass = k;
    return Command::kNone;
  }
  // Letters in either case, also with Caps Lock on the sysop's terminal.
  uint8_t ch = k.ch;
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  for (const CommandRow& r : CommandTable()) {
    if (static_cast<uint8_t>(r.key) == ch && (console || !r.console_only)) return r.command;
  }
  return Command::kCancel;
}

std::string LocksText(uint8_t flags) {
  auto one = [&](const char* name, uint8_t bit) {
    return std::string(name) + ((flags & bit) ? ":ON " : ":off");
  };
  return one("Scroll", kbflag::kScrollLock) + " " + one("Num", kbflag::kNumLock) + " " +
         one("Caps", kbflag::kCapsLock);
}

std::string MenuText(bool console) {
  // Any key not in the table goes back without doing anything.
  std::string s = "Ctrl-] then:";
  for (const CommandRow& r : CommandTable()) {
    if (r.console_only && !console) continue;
    s += s.back() == ':' ? " " : "  ";
    s += r.key;
    s += ' ';
    s += r.label;
  }
  return s + "  Ctrl-] itself";
}

void Feed(KeyDecoder& d, const uint8_t* in, std::size_t n, uint64_t now_ms, std::vector<Key>* out) {
  Settle(d, now_ms, out);
  for (std::size_t i = 0; i < n; ++i) Step(d, in[i], now_ms, out);
}

void Settle(KeyDecoder& d, uint64_t now_ms, std::vector<Key>* out) {
  if ((d.len == 0 && !d.skipping) || now_ms < d.since_ms + kEscSettleMs) return;
  d.skipping = false;
  if (d.len > 0 && d.seq[0] == kEsc) {
    if (d.len == 1) out->push_back(Key{kEsc, 0x01});
    if (d.len == 2) out->push_back(Key{0, kScan[d.seq[1] == 'O' ? 'o' : '[']});
  }
  Clear(d);
}

uint64_t SettleAt(const KeyDecoder& d) { return (d.len > 0 || d.skipping) ? d.since_ms + kEscSettleMs : 0; }

}  // namespace host::keys
