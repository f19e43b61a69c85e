// Console protocol codecs and the screen diff. Every decoder checks the
// length it needs before it reads a byte, and a payload must be used up
// exactly: a message that is longer or shorter than its type allows is
// malformed, whatever its contents.
#include "host/codec/console_proto.h"

#include <algorithm>
#include <cstring>

#include "host/codec/bytes.h"

namespace host::console {

namespace {

// The length must equal the number of payload bytes the caller appends next, since Next cuts the
// stream by it. Encoders of fixed-size messages pass a literal sum, such as 4 + 2 + 1 = 7 for
// Hello, so a changed field needs a changed sum here and in the decoder.
void PutHeader(uint8_t type, std::size_t len, std::vector<uint8_t>* out) {
  uint8_t h[kHeaderSize];
  h[0] = type;
  bytes::PutU32(h + 1, static_cast<uint32_t>(len));
  out->insert(out->end(), h, h + kHeaderSize);
}

void Add16(uint16_t v, std::vector<uint8_t>* out) {
  uint8_t b[2];
  bytes::PutU16(b, v);
  out->insert(out->end(), b, b + 2);
}

// The length goes in one byte, so longer text is cut to its first 255 bytes; empty text is a
// single 0. Cursor::Text reads this form back.
void AddText(std::string_view s, std::vector<uint8_t>* out) {
  const std::size_t n = s.size() < 255 ? s.size() : 255;
  out->push_back(static_cast<uint8_t>(n));
  out->insert(out->end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads a payload front to back; every Take fails once the bytes run out.
struct Cursor {
  // A reference, not a copy: the message must outlive the cursor.
  const std::vector<uint8_t>& p;
  std::size_t at = 0;
  // The position stays at or below p.size(), so the subtraction cannot wrap. Code that sets it
  // directly must call Has first, as DecodeNodeInfo does.
  bool Has(std::size_t n) const { return p.size() - at >= n; }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = p[at++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Has(2)) return false;
    *v = bytes::GetU16(p.data() + at);
    at += 2;
    return true;
  }
  bool Text(std::string* s) {
    uint8_t n;
    // U8 has to run first because it sets n. If the text is then too short, the length byte is
    // already consumed, so a caller has to give up the whole payload rather than go on.
    if (!U8(&n) || !Has(n)) return false;
    s->assign(reinterpret_cast<const char*>(p.data() + at), n);
    at += n;
    return true;
  }
  bool Done() const { return at == p.size(); }
};

constexpr std::size_t kScreenHead = 7;  // flags, col, row, visible, bells, run count
constexpr uint8_t kFromBlank = 0x01;
// Unchanged cells between two changed ones cost 2 bytes each when sent
// along, a new run 4: runs are joined over gaps of up to two cells.
constexpr std::size_t kJoinGap = 2;

}  // namespace

bool KnownType(uint8_t type) {
  switch (type) {
    case kHello:
    case kWelcome:
    case kNodeInfo:
    case kScreen:
    case kKeys:
    case kLocks:
    case kTakeKeyboard:
    case kKeyboard:
    case kBye:
    case kTone:
    case kPage:
    case kShellStart:
    case kShellSize:
    case kShellInput:
    case kShellOutput:
    case kShellEnd:
    case kLockToggle:
      return true;
    default:
      return false;
  }
}

const char* ByeText(uint8_t reason) {
  switch (reason) {
    case kByeSessionEnded:
      return "the session ended";
    case kByeRefused:
      return "refused: only the door's own user or root may attach";
    case kByeVersion:
      return "the door speaks another version of the console protocol";
    case kByeTooSlow:
      return "dropped: this console fell too far behind";
    case kByeMalformed:
      return "dropped: a malformed message";
    case kByeFull:
      return "refused: too many consoles attached";
    default:
      return "closed by the door";
  }
}

// Consumes bytes only when a whole message is there; on the other two results buf stays as it was.
// One read may bring several messages, so a caller repeats the call until it gets kNeedMore.
ReadResult Next(Reader& r, Message* out) {
  if (r.buf.size() < kHeaderSize) return ReadResult::kNeedMore;
  const std::size_t len = bytes::GetU32(r.buf.data() + 1);
  // Tested before waiting for the payload: an oversized length is refused as soon as the five
  // header bytes are in, and buf need not grow to hold it.
  if (len > r.max_payload) return ReadResult::kMalformed;
  if (r.buf.size() - kHeaderSize < len) return ReadResult::kNeedMore;
  out->type = r.buf[0];
  out->payload.assign(r.buf.begin() + kHeaderSize,
                      r.buf.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + len));
  r.buf.erase(r.buf.begin(), r.buf.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + len));
  return ReadResult::kMessage;
}

void EncodeHello(const Hello& h, std::vector<uint8_t>* out) {
  PutHeader(kHello, 7, out);
  out->insert(out->end(), kMagic, kMagic + 4);
  Add16(h.version, out);
  out->push_back(h.mode);
}

void EncodeWelcome(const Welcome& w, std::vector<uint8_t>* out) {
  PutHeader(kWelcome, 5, out);
  Add16(w.version, out);
  out->push_back(w.node);
  out->push_back(w.rows);
  out->push_back(w.cols);
}

// The payload is built apart because the header needs its length, which depends on both texts.
// With a 3-byte caller and an empty activity it is 8 + 4 + (1 + 3) + 1 = 17 bytes.
void EncodeNodeInfo(const NodeInfo& n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> p;
  const uint64_t since = static_cast<uint64_t>(n.since);
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(since >> (8 * i)));
  uint8_t pid[4];
  bytes::PutU32(pid, n.pid);
  p.insert(p.end(), pid, pid + 4);
  AddText(n.caller, &p);
  AddText(n.activity, &p);
  PutHeader(kNodeInfo, p.size(), out);
  out->insert(out->end(), p.begin(), p.end());
}

void EncodeKeys(const Key* keys, std::size_t n, std::vector<uint8_t>* out) {
  if (n > kMaxKeysPerMessage) n = kMaxKeysPerMessage;
  PutHeader(kKeys, 2 * n, out);
  for (std::size_t i = 0; i < n; ++i) {
    out->push_back(keys[i].ch);
    out->push_back(keys[i].scan);
  }
}

void EncodeLocks(uint8_t flags, std::vector<uint8_t>* out) {
  PutHeader(kLocks, 1, out);
  out->push_back(flags & kLockMask);
}

void EncodeLockToggle(uint8_t flags, std::vector<uint8_t>* out) {
  PutHeader(kLockToggle, 1, out);
  out->push_back(flags & kLockMask);
}

void EncodeTakeKeyboard(std::vector<uint8_t>* out) { PutHeader(kTakeKeyboard, 0, out); }

void EncodeKeyboard(bool typing, std::vector<uint8_t>* out) {
  PutHeader(kKeyboard, 1, out);
  out->push_back(typing ? 1 : 0);
}

void EncodeBye(uint8_t reason, std::vector<uint8_t>* out) {
  PutHeader(kBye, 1, out);
  out->push_back(reason);
}

void EncodeTone(uint16_t hz, std::vector<uint8_t>* out) {
  PutHeader(kTone, 2, out);
  Add16(hz, out);
}

void EncodePage(const Page& p, std::vector<uint8_t>* out) {
  PutHeader(kPage, 3, out);
  out->push_back(p.paging ? 1 : 0);
  Add16(static_cast<uint16_t>(p.seconds_left), out);
}

// The magic and version are checked before the exact length, because only the first 6 bytes have a
// meaning common to all versions.
bool DecodeHello(const Message& m, Hello* h) {
  if (m.type != kHello || m.payload.size() < 6) return false;
  if (std::memcmp(m.payload.data(), kMagic, 4) != 0) return false;
  // For a version outside the served range, mode keeps its default and says nothing about the
  // client, so a caller must look at version first.
  Hello v;
  v.version = bytes::GetU16(m.payload.data() + 4);
  if (v.version < kMinVersion || v.version > kVersion) {
    // Another version may say more; what it says is not ours to read.
    *h = v;
    return true;
  }
  if (m.payload.size() != 7) return false;
  v.mode = m.payload[6];
  // Notify mode counts as known only from version 2 on; a version 1 Hello that asks for it is
  // malformed.
  const bool known = v.mode == kModeList || v.mode == kModeWatch || v.mode == kModeType ||
                     (v.mode == kModeNotify && v.version >= 2);
  if (!known) return false;
  *h = v;
  return true;
}

bool DecodeWelcome(const Message& m, Welcome* w) {
  if (m.type != kWelcome || m.payload.size() != 5) return false;
  Welcome v;
  v.version = bytes::GetU16(m.payload.data());
  v.node = m.payload[2];
  v.rows = m.payload[3];
  v.cols = m.payload[4];
  if (v.rows == 0 || v.cols != Screen::kCols) return false;
  *w = v;
  return true;
}

bool DecodeNodeInfo(const Message& m, NodeInfo* n) {
  if (m.type != kNodeInfo) return false;
  Cursor c{m.payload};
  // Covers the 8 bytes of since and the 4 of pid, which are then read by index without further
  // checks; the cursor takes over at 12 for the texts.
  if (!c.Has(12)) return false;
  uint64_t since = 0;
  for (int i = 0; i < 8; ++i) since |= static_cast<uint64_t>(m.payload[i]) << (8 * i);
  c.at = 8;
  NodeInfo v;
  v.since = static_cast<int64_t>(since);
  v.pid = bytes::GetU32(m.payload.data() + 8);
  c.at = 12;
  // Done refuses bytes left over after the second text. The result is built in v, so a failure at
  // any point leaves *n untouched.
  if (!c.Text(&v.caller) || !c.Text(&v.activity) || !c.Done()) return false;
  *n = std::move(v);
  return true;
}

bool DecodeKeys(const Message& m, std::vector<Key>* keys) {
  if (m.type != kKeys || m.payload.empty() || m.payload.size() % 2 != 0 ||
      m.payload.size() > 2 * kMaxKeysPerMessage)
    return false;
  // Appends to what keys already holds. The size was checked as a whole above, so a refused
  // message adds no keys.
  for (std::size_t i = 0; i < m.payload.size(); i += 2) keys->push_back(Key{m.payload[i], m.payload[i + 1]});
  return true;
}

void EncodeShellStart(std::vector<uint8_t>* out) { PutHeader(kShellStart, 0, out); }
void EncodeShellEnd(std::vector<uint8_t>* out) { PutHeader(kShellEnd, 0, out); }

void EncodeShellSize(const ShellSize& s, std::vector<uint8_t>* out) {
  const std::string term = s.term.substr(0, kMaxTermName);
  PutHeader(kShellSize, 5 + term.size(), out);
  Add16(s.rows, out);
  Add16(s.cols, out);
  out->push_back(static_cast<uint8_t>(term.size()));
  out->insert(out->end(), term.begin(), term.end());
}

// Splits without regard to content, so an escape sequence or a multibyte character may straddle
// two messages and the receiver has to treat the payloads as one stream. For example, 2500 bytes
// go as 1024, 1024 and 452; n = 0 writes no message, in keeping with DecodeShellBytes, which
// refuses an empty one.
void EncodeShellBytes(uint8_t type, const uint8_t* data, std::size_t n, std::vector<uint8_t>* out) {
  // Input must fit what the door accepts; output goes in pieces of the same size.
  for (std::size_t off = 0; off < n; off += kMaxToDoor) {
    const std::size_t len = std::min(kMaxToDoor, n - off);
    PutHeader(type, len, out);
    out->insert(out->end(), data + off, data + off + len);
  }
}

bool DecodeShellSize(const Message& m, ShellSize* s) {
  if (m.type != kShellSize || m.payload.size() < 5) return false;
  const std::size_t len = m.payload[4];
  // The length byte must account for the rest of the payload exactly: a name of 5 bytes needs a
  // payload of 10.
  if (len > kMaxTermName || m.payload.size() != 5 + len) return false;
  ShellSize v;
  // Low byte first, as Add16 wrote it: the bytes 2Ch 01h give 44 + 256 = 300 rows.
  v.rows = static_cast<uint16_t>(m.payload[0] | m.payload[1] << 8);
  v.cols = static_cast<uint16_t>(m.payload[2] | m.payload[3] << 8);
  if (v.rows == 0 || v.cols == 0) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = static_cast<char>(m.payload[5 + i]);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '+' || c == '-' || c == '_';
    if (!ok) return false;
    v.term.push_back(c);
  }
  *s = std::move(v);
  return true;
}

bool DecodeShellBytes(const Message& m, uint8_t type, std::vector<uint8_t>* bytes) {
  if ((type != kShellInput && type != kShellOutput) || m.type != type || m.payload.empty() ||
      m.payload.size() > kMaxToDoor)
    return false;
  bytes->insert(bytes->end(), m.payload.begin(), m.payload.end());
  return true;
}

bool DecodeLocks(const Message& m, uint8_t* flags) {
  // Zero is valid here, since it reports that all locks are off; DecodeLockToggle refuses it
  // because it would flip nothing.
  if (m.type != kLocks || m.payload.size() != 1 || (m.payload[0] & ~kLockMask) != 0) return false;
  *flags = m.payload[0];
  return true;
}

bool DecodeLockToggle(const Message& m, uint8_t* flags) {
  if (m.type != kLockToggle || m.payload.size() != 1 || m.payload[0] == 0 || (m.payload[0] & ~kLockMask) != 0)
    return false;
  *flags = m.payload[0];
  return true;
}

bool DecodeKeyboard(const Message& m, bool* typing) {
  if (m.type != kKeyboard || m.payload.size() != 1 || m.payload[0] > 1) return false;
  *typing = m.payload[0] == 1;
  return true;
}

// Takes any reason, even one without a name here; ByeText has a general text for those.
bool DecodeBye(const Message& m, uint8_t* reason) {
  if (m.type != kBye || m.payload.size() != 1) return false;
  *reason = m.payload[0];
  return true;
}

bool DecodeTone(const Message& m, uint16_t* hz) {
  if (m.type != kTone || m.payload.size() != 2) return false;
  *hz = bytes::GetU16(m.payload.data());
  return true;
}

bool DecodePage(const Message& m, Page* p) {
  if (m.type != kPage || m.payload.size() != 3 || m.payload[0] > 1) return false;
  p->paging = m.payload[0] == 1;
  // The cast back to a signed type restores values below 0: -2 travels as FFFEh and comes out as
  // -2 again.
  p->seconds_left = static_cast<int16_t>(bytes::GetU16(m.payload.data() + 1));
  return true;
}

Frame BlankFrame(int rows) {
  Frame f;
  f.rows = rows;
  f.cells.assign(static_cast<std::size_t>(rows) * Screen::kCols, Cell{});
  return f;
}

Frame FrameOf(const Screen& s) {
  Frame f;
  f.rows = s.Rows();
  f.cells = s.Cells();
  f.cursor_col = static_cast<uint8_t>(s.CursorCol());
  f.cursor_row = static_cast<uint8_t>(s.CursorRow());
  f.cursor_visible = s.CursorVisible();
  return f;
}

void RenderScreen(const Frame& last, const Frame& cur, uint8_t bells, bool from_blank,
                  std::vector<uint8_t>* out) {
  Frame blank;
  const Frame* base = &last;
  // Cell indexes mean the same place only in frames of equal size, so on a mismatch the diff is
  // made against a blank frame and flagged as such for the receiver.
  if (from_blank || last.rows != cur.rows || last.cells.size() != cur.cells.size()) {
    from_blank = true;
    blank = BlankFrame(cur.rows);
    base = &blank;
  }
  const std::vector<Cell>& a = base->cells;
  const std::vector<Cell>& b = cur.cells;
  std::vector<uint8_t> runs;
  uint16_t nruns = 0;
  std::size_t i = 0;
  while (i < b.size()) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;  // one past the last changed cell of the run
    // The limit moves along with end, so one run can cross many short gaps. With cells 10 and 13
    // changed, end goes from 11 to 14 and one run of 4 cells is sent; with 10 and 14 changed, the
    // scan stops at 13 and there are two runs.
    for (std::size_t j = end; j < b.size() && j <= end + kJoinGap; ++j) {
      if (a[j] != b[j]) end = j + 1;
    }
    // Start and count go as 16 bits. The most rows a Welcome can announce, 255, make 20400 cells
    // of 80 columns, which fits.
    Add16(static_cast<uint16_t>(i), &runs);
    Add16(static_cast<uint16_t>(end - i), &runs);
    for (std::size_t k = i; k < end; ++k) {
      runs.push_back(b[k].ch);
      runs.push_back(b[k].attr);
    }
    ++nruns;
    i = end;
  }
  const bool cursor_same = base->cursor_col == cur.cursor_col && base->cursor_row == cur.cursor_row &&
                           base->cursor_visible == cur.cursor_visible;
  // A message from blank goes out even without runs, because the receiver must still clear its
  // frame. Bells count as a change of their own, since no cell shows them.
  if (!from_blank && nruns == 0 && cursor_same && bells == 0) return;
  PutHeader(kScreen, kScreenHead + runs.size(), out);
  out->push_back(from_blank ? kFromBlank : 0);
  out->push_back(cur.cursor_col);
  out->push_back(cur.cursor_row);
  out->push_back(cur.cursor_visible ? 1 : 0);
  out->push_back(bells);
  Add16(nruns, out);
  out->insert(out->end(), runs.begin(), runs.end());
}

// Works in two passes over the same runs: the first only checks, the second writes without checks.
// A change to the run format has to be made in both, and in RenderScreen.
bool ApplyScreen(const Message& m, Frame* f, uint8_t* bells) {
  if (m.type != kScreen || f->rows <= 0) return false;
  const std::vector<uint8_t>& p = m.payload;
  if (p.size() < kScreenHead) return false;
  const uint8_t flags = p[0], col = p[1], row = p[2], visible = p[3];
  if ((flags & ~kFromBlank) != 0 || col < 1 || col > Screen::kCols || row < 1 || row > f->rows || visible > 1)
    return false;
  const std::size_t size = static_cast<std::size_t>(f->rows) * Screen::kCols;
  const uint16_t nruns = bytes::GetU16(p.data() + 5);
  // First check that every run lies inside the frame and that the runs use
  // the payload up exactly; only then change anything.
  std::size_t at = kScreenHead;
  for (uint16_t r = 0; r < nruns; ++r) {
    if (p.size() - at < 4) return false;
    const std::size_t start = bytes::GetU16(p.data() + at), count = bytes::GetU16(p.data() + at + 2);
    // Comparing with what is left of the frame and of the payload keeps each run inside both. In a
    // frame of 2000 cells, a run at 1990 may have at most 10 cells, and those need 20 bytes after
    // the run's own 4.
    if (count == 0 || start >= size || count > size - start || (p.size() - at - 4) / 2 < count) return false;
    at += 4 + 2 * count;
  }
  if (at != p.size()) return false;
  // The clearing waits until all runs have passed and comes before they are written, since they
  // hold just the cells that differ from blank.
  if (flags & kFromBlank) *f = BlankFrame(f->rows);
  at = kScreenHead;
  for (uint16_t r = 0; r < nruns; ++r) {
    const std::size_t start = bytes::GetU16(p.data() + at), count = bytes::GetU16(p.data() + at + 2);
    at += 4;
    for (std::size_t k = 0; k < count; ++k, at += 2) f->cells[start + k] = Cell{p[at], p[at + 1]};
  }
  f->cursor_col = col;
  f->cursor_row = row;
  f->cursor_visible = visible == 1;
  *bells = p[4];
  return true;
}

// A given setting is used as the directory itself, with no name added. Trailing slashes are cut,
// so "/run/user/1000/" gives "/run/user/1000/duolin", but a lone "/" stays.
std::string ConsoleDir(std::string_view setting, std::string_view xdg_runtime_dir, unsigned uid) {
  std::string d;
  if (!setting.empty()) {
    d = std::string(setting);
  } else if (!xdg_runtime_dir.empty()) {
    d = std::string(xdg_runtime_dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    d += "/duolin";
  } else {
    d = "/tmp/duolin-" + std::to_string(uid);
  }
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string SocketName(int node) { return "node" + std::to_string(node) + ".sock"; }

bool ParseSocketName(std::string_view name, int* node) {
  constexpr std::string_view kPre = "node", kSuf = ".sock";
  // The strict comparison leaves room for at least one digit and keeps prefix and suffix from
  // overlapping.
  if (name.size() <= kPre.size() + kSuf.size() || name.substr(0, kPre.size()) != kPre ||
      name.substr(name.size() - kSuf.size()) != kSuf)
    return false;
  const std::string_view digits = name.substr(kPre.size(), name.size() - kPre.size() - kSuf.size());
  // Leading zeros are refused so that each node has one name, the one SocketName makes:
  // "node7.sock" is taken, "node07.sock" is not. Three digits at most also keep v from
  // overflowing.
  if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  *node = v;
  return true;
}

}  // namespace host::console
