/*
 * Holds the current host and turns failed host calls into thrown RunTimeError values that carry
 * the error code and the caller's place. SetHost must run before TheHost, which dereferences the
 * pointer unchecked. Text files are read whole into memory and then split by TextReader.
 */
#include "core/runtime.h"

#include <cstring>

namespace rt {

namespace {
host::Host* g_host = nullptr;

// A stable 16-bit number for a source file, so a location reads as
// file:line in two hex words.
uint16_t FileId(const char* file) {
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  uint16_t h = 0x5A5A;
  for (const char* p = base; *p; ++p) h = static_cast<uint16_t>(h * 31 + static_cast<unsigned char>(*p));
  return h;
}
}  // namespace

host::Host& TheHost() { return *g_host; }
void SetHost(host::Host* h) { g_host = h; }

void RaiseAt(int code, const char* file, int line) {
  throw RunTimeError{code, FileId(file), static_cast<uint16_t>(line)};
}

int64_t CheckAt(const host::Res& r, const char* file, int line) {
  if (!r.ok()) RaiseAt(r.err, file, line);
  return r.value;
}

void ReadRecordAt(int handle, void* buf, std::size_t n, const char* file, int line) {
  host::Res r = TheHost().files().Read(handle, buf, n);
  if (!r.ok()) RaiseAt(r.err, file, line);
  // A short read succeeds as far as the host is concerned, so the count is compared separately.
  if (static_cast<std::size_t>(r.value) != n) RaiseAt(code::kReadError, file, line);
}

bool TextReader::Eof() const { return pos_ >= data_.size() || data_[pos_] == '\x1a'; }

bool TextReader::ReadLine(std::string* line, std::size_t max_len) {
  line->clear();
  if (Eof()) return false;
  while (pos_ < data_.size()) {
    char c = data_[pos_];
    // The ^Z is left unread, so text before it is still returned as a line and the next call
    // reports the end.
    if (c == '\x1a') break;
    ++pos_;
    if (c == '\n') break;
    if (c == '\r') {
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
      break;
    }
    // Bytes beyond max_len are consumed but dropped; they do not spill into the next line.
    if (line->size() < max_len) line->push_back(c);
  }
  return true;
}

std::string ReadWholeFileAt(std::string_view dos_name, const char* file, int line) {
  host::Files& f = TheHost().files();
  int h = static_cast<int>(CheckAt(f.Open(dos_name, host::Access::Read, host::Share::DenyNone), file, line));
  std::string out;
  char buf[8192];
  for (;;) {
    host::Res r = f.Read(h, buf, sizeof buf);
    if (!r.ok()) {
      // Raising throws, so the handle is closed first.
      f.Close(h);
      RaiseAt(r.err, file, line);
    }
    if (r.value == 0) break;
    out.append(buf, static_cast<std::size_t>(r.value));
  }
  f.Close(h);
  return out;
}

}  // namespace rt
