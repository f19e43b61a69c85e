// Fuzz target for the console protocol as the door and a console read it.
// Invariants: the reader never keeps more than one message's worth beyond
// what it was given, a refused screen diff leaves the frame as it was, an
// accepted one keeps the frame's size and a cursor inside it, and every
// decoded message encodes back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/codec/console_proto.h"

namespace console = host::console;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Reencode(const console::Message& m) {
  std::vector<uint8_t> again;
  console::Hello h;
  console::Welcome w;
  console::NodeInfo n;
  std::vector<host::Key> keys;
  uint8_t u = 0;
  bool b = false;
  uint16_t hz = 0;
  console::Page page;
  if (console::DecodeHello(m, &h) && h.version == console::kVersion) {
    console::EncodeHello(h, &again);
  } else if (console::DecodeWelcome(m, &w)) {
    console::EncodeWelcome(w, &again);
  } else if (console::DecodeNodeInfo(m, &n)) {
    console::EncodeNodeInfo(n, &again);
  } else if (console::DecodeKeys(m, &keys)) {
    console::EncodeKeys(keys.data(), keys.size(), &again);
  } else if (console::DecodeLocks(m, &u)) {
    console::EncodeLocks(u, &again);
  } else if (console::DecodeLockToggle(m, &u)) {
    console::EncodeLockToggle(u, &again);
  } else if (console::DecodeKeyboard(m, &b)) {
    console::EncodeKeyboard(b, &again);
  } else if (console::DecodeBye(m, &u)) {
    console::EncodeBye(u, &again);
  } else if (console::DecodeTone(m, &hz)) {
    console::EncodeTone(hz, &again);
  } else if (console::DecodePage(m, &page)) {
    console::EncodePage(page, &again);
  } else if (console::ShellSize sz; console::DecodeShellSize(m, &sz)) {
    console::EncodeShellSize(sz, &again);
  } else if (std::vector<uint8_t> bytes; console::DecodeShellBytes(m, m.type, &bytes)) {
    console::EncodeShellBytes(m.type, bytes.data(), bytes.size(), &again);
  } else {
    return;
  }
  Check(again.size() == console::kHeaderSize + m.payload.size() && again[0] == m.type);
  Check(std::equal(m.payload.begin(), m.payload.end(), again.begin() + console::kHeaderSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  for (std::size_t limit : {console::kMaxToDoor, console::kMaxToClient}) {
    console::Reader r;
    r.max_payload = limit;
    console::Frame f = console::BlankFrame(25);
    console::Message m;
    // Fed in pieces of 7 bytes, as a socket may hand them over.
    for (std::size_t at = 0; at < size; at += 7) {
      r.buf.insert(r.buf.end(), data + at, data + std::min(size, at + 7));
      console::ReadResult res;
      while ((res = console::Next(r, &m)) == console::ReadResult::kMessage) {
        Check(m.payload.size() <= limit);
        Reencode(m);
        const console::Frame before = f;
        uint8_t bells = 0;
        if (console::ApplyScreen(m, &f, &bells)) {
          Check(f.rows == 25 && f.cells.size() == 2000u);
          Check(f.cursor_col >= 1 && f.cursor_col <= 80 && f.cursor_row >= 1 && f.cursor_row <= 25);
        } else {
          Check(f == before);
        }
      }
      if (res == console::ReadResult::kMalformed) break;
      Check(r.buf.size() < console::kHeaderSize + limit);
    }
  }
  return 0;
}
