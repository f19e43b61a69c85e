// Fuzz target for the Ezycom reader: CONFIG.EZY and CONSTANT.EZY images of
// any content and of sizes around their record sizes, with TASK and /N from
// the input; the node stays in 1..250, strings within their fields, and a
// short file is run-time error 100 with the images left zero.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "fuzz_readers_support.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::TheEnv;

// size bytes made from the input, repeated as needed.
std::string Fill(const uint8_t* data, std::size_t n, std::size_t size) {
  std::string s(size, '\0');
  if (n > 0)
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(data[i % n]);
  return s;
}

bool AllZero(const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  auto& env = TheEnv();
  env.Begin();
  std::error_code ec;
  for (const char* f : {"CONFIG.EZY", "CONSTANT.EZY"}) std::filesystem::remove(env.Path(f), ec);

  // Header: which files exist, their sizes near the record sizes, TASK and /N.
  uint8_t flags = data[0];
  std::size_t cfg_size = bbs::kConfigSize - 64 + data[1] % 128;
  std::size_t cst_size = bbs::kConstantSize - 64 + data[2] % 128;
  std::string task(reinterpret_cast<const char*>(data + 3), data[3] % 4);
  std::string node_arg = "/N" + std::string(reinterpret_cast<const char*>(data + 4), data[4] % 4);
  const uint8_t* body = data + 8;
  std::size_t body_size = size - 8;

  std::string cfg = Fill(body, body_size, cfg_size);
  std::string cst = Fill(body, body_size, cst_size);
  if (flags & 1) env.Write("CONFIG.EZY", cfg);
  if (flags & 2) env.Write("CONSTANT.EZY", cst);
  env.sim.env["EZY"] = flags & 4 ? env.dir.path() : env.dir.path() + "/nowhere";
  if (flags & 8) env.sim.env["TASK"] = task;
  std::vector<std::string> args;
  if (flags & 16) args.push_back(node_arg);

  const bool present = (flags & 1) && (flags & 2) && (flags & 4);
  const bool whole = cfg_size >= bbs::kConfigSize && cst_size >= bbs::kConstantSize;
  try {
    bbs::LoadEzycom(args);
  } catch (const rt::RunTimeError& e) {
    Check(present && !whole && e.code == rt::code::kReadError);
    Check(!bbs::Ezy.EzycomLoaded);
    Check(AllZero(bbs::Ezy.BbsConfig.data(), bbs::kConfigSize) &&
          AllZero(bbs::Ezy.BbsConstants.data(), bbs::kConstantSize));
    return 0;
  }
  Check(bbs::Ezy.EzycomLoaded == present);
  Check(bbs::Ezy.EzyNode >= 1 && bbs::Ezy.EzyNode <= 250);
  Check(!bbs::Ezy.EzyPath.empty() && bbs::Ezy.EzyPath.size() <= 255);
  Check(bbs::Ezy.OnlinePath.size() <= 60);
  Check(bbs::BbsSysopName().size() <= 35 && bbs::BbsSysopAlias().size() <= 35 &&
        bbs::BbsLocation().size() <= 25);
  if (present) {
    Check(std::string(bbs::Ezy.BbsConfig.begin(), bbs::Ezy.BbsConfig.end()) ==
          cfg.substr(0, bbs::kConfigSize));
    Check(std::string(bbs::Ezy.BbsConstants.begin(), bbs::Ezy.BbsConstants.end()) ==
          cst.substr(0, bbs::kConstantSize));
    Check(env.sim.console.empty());
  } else {
    Check(AllZero(bbs::Ezy.BbsConfig.data(), bbs::kConfigSize));
    Check(env.sim.console.size() > 0);
  }
  for (int d = -1; d <= 7; ++d) {
    uint16_t s = bbs::PageStart(d), e = bbs::PageEnd(d);
    if (d < 0 || d > 6) Check(s == 0 && e == 0);
  }
  return 0;
}
