/*
 * Reads a whole screen file into memory before showing any of it, so a failed or short read raises
 * an error with nothing drawn or sent.
 */
#include "term/ansifile.h"

#include <string>

#include "core/runtime.h"
#include "term/output.h"

namespace term {

bool ShowAnsiFile(std::string_view dos_name) {
  host::Files& f = rt::TheHost().files();
  host::Res o = f.Open(dos_name, host::Access::Read, host::Share::DenyNone);
  if (!o.ok()) return false;
  int h = static_cast<int>(o.value);
  host::Res sz = f.Size(h);
  if (!sz.ok()) {
    f.Close(h);
    DUOLIN_RAISE(sz.err);
  }
  if (sz.value > kMaxAnsiFile) {
    f.Close(h);
    return false;
  }
  std::string buf(static_cast<std::size_t>(sz.value), '\0');
  host::Res r = f.Read(h, buf.data(), buf.size());
  // Closed ahead of both checks, so neither raise leaves the handle open.
  f.Close(h);
  if (!r.ok()) DUOLIN_RAISE(r.err);
  if (static_cast<std::size_t>(r.value) != buf.size()) DUOLIN_RAISE(rt::code::kReadError);
  if (!core::Flags.LocalMode)
    SendBlock(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<uint32_t>(buf.size()));
  // Independent of the send above: with LocalMode and LocalScreen both set, the file is only drawn
  // here.
  if (core::Flags.LocalScreen) RenderLocalText(buf);
  return true;
}

}  // namespace term
