// Short strings and the text helpers every subsystem uses. Texts are bytes
// of code page 437; in memory they are std::string of at most 255 bytes, and
// ShortStr<N> holds a field of at most N bytes (cut on store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/codec/bytes.h"

namespace text {

constexpr std::size_t kMaxText = 255;

template <std::size_t N>
class ShortStr {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");

 public:
  ShortStr() = default;
  ShortStr(std::string_view s) { assign(s); }  // NOLINT: cut on store
  ShortStr& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  void assign(std::string_view s) {
    len_ = static_cast<uint8_t>(s.size() < N ? s.size() : N);
    std::memcpy(data_, s.data(), len_);
  }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::string str() const { return std::string(data_, len_); }
  std::string_view view() const { return std::string_view(data_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT
  bool operator==(std::string_view o) const { return view() == o; }

  // Record form: length byte then N bytes. A length byte above N is taken
  // as N, so nothing past the field is ever read.
  void Decode(const uint8_t* field) {
    std::size_t n = field[0] <= N ? field[0] : N;
    assign(std::string_view(reinterpret_cast<const char*>(field + 1), n));
  }
  // Writes the length byte and the text; bytes after the text become 0.
  void Encode(uint8_t* field) const {
    field[0] = len_;
    std::memcpy(field + 1, data_, len_);
    std::memset(field + 1 + len_, 0, N - len_);
  }
  // Writes length and text only; the rest of the field keeps its bytes.
  void EncodeKeep(uint8_t* field) const {
    field[0] = len_;
    std::memcpy(field + 1, data_, len_);
  }

 private:
  uint8_t len_ = 0;
  char data_[N] = {};
};

// Cuts a text to the 255 bytes of a short string.
std::string Cut255(std::string s);

int32_t StrToInt(std::string_view s);
std::string IntToStr(int64_t v);
std::string IntToStrZero(int64_t v, std::size_t width);
std::string PadRight(std::string_view s, std::size_t width);
std::string CutAt(std::string_view s, std::size_t n);
std::string Center(std::string_view s, std::size_t width);
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string ReplaceText(std::string_view s, std::string_view search, std::string_view repl);
// A text from the caller or another program as a log or a terminal may take
// it: the control bytes (below 20h, and 7Fh) dropped, CP437 from 80h up kept.
std::string WithoutControls(std::string_view s);
inline int32_t MinLong(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t MaxLong(int32_t a, int32_t b) { return a > b ? a : b; }

// The little-endian helpers live with the codecs; records use them as text::.
using bytes::GetU16;
using bytes::GetU32;
using bytes::PutU16;
using bytes::PutU32;

}  // namespace text
