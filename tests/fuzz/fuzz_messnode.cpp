// Fuzz target for the node's mailbox: a MESSNODE file of any bytes and
// length is emptied record by record, newest first; every record comes out
// once with its texts inside their fields, a torn tail is never read as a
// record, and the empty file is deleted at the end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "core/caller.h"
#include "fuzz_readers_support.h"

using fuzz_readers::Check;
using fuzz_readers::TheEnv;

namespace {
std::string Printable(const uint8_t* field, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    if (field[i] >= 0x20 && field[i] != 0x7F) out.push_back(static_cast<char>(field[i]));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 16 * bbs::kOnlineMessageSize) return 0;
  auto& env = TheEnv();
  env.Begin();
  core::Session.Node = 7;
  core::Caller.TimeLeft = 60;
  bbs::Ezy.OnlinePath = env.dir.path() + "/";
  env.Write("MESSNODE.7", data, size);
  const std::size_t records = size / bbs::kOnlineMessageSize;
  for (std::size_t k = records; k > 0; --k) {
    bbs::OnlineMessage m;
    Check(bbs::TakeNewestMessage(&m));
    uint8_t rec[bbs::kOnlineMessageSize];
    std::copy(data + (k - 1) * bbs::kOnlineMessageSize, data + k * bbs::kOnlineMessageSize, rec);
    const bbs::OnlineMessage want = bbs::DecodeOnlineMessage(rec);
    Check(m.Sender.view() == want.Sender.view() && m.Text.view() == want.Text.view() &&
          m.SenderNode == want.SenderNode);
    Check(m.Sender.size() <= 35 && m.Text.size() <= 81);
    // A field keeps its bytes but for the control bytes another program put in.
    Check(m.Sender.view() == Printable(rec + 1, std::min<std::size_t>(rec[0], 35)) &&
          m.Text.view() == Printable(rec + 39, std::min<std::size_t>(rec[38], 81)));
    Check(std::filesystem::file_size(env.Path("MESSNODE.7")) == (k - 1) * bbs::kOnlineMessageSize);
  }
  bbs::OnlineMessage m;
  Check(!bbs::TakeNewestMessage(&m));
  Check(!std::filesystem::exists(env.Path("MESSNODE.7")));
  Check(env.sim.now_ms() == 0);  // nobody held it: no wait
  return 0;
}
