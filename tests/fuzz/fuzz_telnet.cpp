// Fuzz target for the telnet input parser. Invariants: data is never longer
// than its input; a 0xFF in the data comes only from IAC IAC; any split of
// the input gives the same data and the same answers; answers are whole
// WILL/WONT/DO/DONT commands, never more than the input asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/codec/telnet.h"

namespace {

struct Result {
  std::vector<uint8_t> data;
  std::vector<uint8_t> reply;
};

// Feeds data[0..n) in pieces whose lengths come from the split bytes.
Result Run(host::telnet::TelnetState st, const uint8_t* in, std::size_t n, const uint8_t* splits,
           std::size_t nsplits) {
  Result r;
  std::size_t pos = 0, k = 0;
  std::vector<uint8_t> out;
  while (pos < n) {
    std::size_t len = nsplits ? 1 + splits[k++ % nsplits] % 17 : n;
    if (len > n - pos) len = n - pos;
    out.resize(len);
    const std::size_t got = host::telnet::Feed(st, in + pos, len, out.data(), &r.reply);
    if (got > len) std::abort();  // data longer than the piece it came from
    r.data.insert(r.data.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    pos += len;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first bytes choose the splits, the rest is the stream.
  const std::size_t nsplits = size > 0 ? data[0] % 8 : 0;
  if (size < 1 + nsplits) return 0;
  const uint8_t* splits = data + 1;
  const uint8_t* in = data + 1 + nsplits;
  const std::size_t n = size - 1 - nsplits;

  const Result whole = Run(host::telnet::StripOnly(), in, n, nullptr, 0);
  const Result split = Run(host::telnet::StripOnly(), in, n, splits, nsplits);
  const Result bytewise = Run(host::telnet::StripOnly(), in, n, reinterpret_cast<const uint8_t*>("\0"), 1);
  if (whole.data.size() > n) std::abort();
  if (split.data != whole.data || bytewise.data != whole.data) std::abort();
  if (!whole.reply.empty()) std::abort();  // a stripping parser never answers

  std::size_t iac_pairs = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (in[i] == 0xFF && in[i + 1] == 0xFF) {
      ++iac_pairs;
      ++i;
    }
  }
  std::size_t ff_out = 0;
  for (uint8_t b : whole.data) ff_out += b == 0xFF;
  if (ff_out > iac_pairs) std::abort();

  const Result ans = Run(host::telnet::Answering(), in, n, nullptr, 0);
  const Result ans_split = Run(host::telnet::Answering(), in, n, splits, nsplits);
  if (ans.data != whole.data) std::abort();  // answering changes nothing in the data
  if (ans_split.reply != ans.reply) std::abort();
  if (ans.reply.size() > n || ans.reply.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < ans.reply.size(); i += 3) {
    if (ans.reply[i] != host::telnet::kIac || ans.reply[i + 1] < host::telnet::kWill) std::abort();
  }
  return 0;
}
