#include "core/control.h"

#include "core/dosname.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"

namespace core {

namespace {
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kMaxKey = 20;
constexpr std::size_t kMaxValue = 100;
constexpr std::size_t kMaxPath = 60;

// A directory of the control file: a relative one is the door's home's,
// never the current directory's (that is the BBS's, often the node's).
std::string FromHome(std::string_view dir) {
  const bool absolute =
      (!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) ||
      (dir.size() >= 2 && dir[1] == ':' && ((dir[0] | 0x20) >= 'a' && (dir[0] | 0x20) <= 'z'));
  if (absolute) return std::string(dir);
  if (dir.rfind("./", 0) == 0 || dir.rfind(".\\", 0) == 0) dir.remove_prefix(2);
  return Session.HomeDir.str() + std::string(dir);
}

std::string PathValue(const std::string& value) {
  return FromHome(text::CutAt(core::AddBackslash(value), kMaxPath));
}
}  // namespace

bool SplitControlLine(std::string line, ControlLine* out) {
  out->key.clear();
  out->value.clear();
  // The length is tested before leading spaces go, so a line of three spaces still passes, with an
  // empty key and value.
  if (line.size() <= 2) return false;
  std::size_t lead = line.find_first_not_of(' ');
  line.erase(0, lead == std::string::npos ? line.size() : lead);
  // A bare key such as NOEZY gets a space to end at; its value then trims to an empty text.
  if (line.find(' ') == std::string::npos) line.push_back(' ');
  out->key = text::UpperCase(text::CutAt(line.substr(0, line.find(' ')), kMaxKey));
  // The value starts right after the (cut) key, so the tail of a key longer
  // than 20 characters becomes part of it.
  out->value = text::Trim(text::CutAt(std::string_view(line).substr(out->key.size()), kMaxValue));
  return true;
}

void ForEachSectionLine(std::string_view section, bool whole_line_comments, bool announce,
                        const std::function<void(const ControlLine&)>& apply) {
  std::string name = Session.SystemPath + "orvane.ctl";
  // SystemPath may be longer than the 79 characters FileExists keeps.
  if (!core::FileExists(name, false)) return;
  rt::TextReader in(DUOLIN_READ_TEXT_FILE(name));
  const std::string start = "[" + text::UpperCase(section) + "]";
  bool in_section = false;
  std::string line;
  while (in.ReadLine(&line, kMaxLine)) {
    if (whole_line_comments) {
      if (!line.empty() && line[0] == ';') continue;
    } else {
      std::size_t semi = line.find(';');
      if (semi != std::string::npos) line.erase(semi);
    }
    ControlLine cl;
    if (!SplitControlLine(line, &cl)) continue;
    // The start line itself reaches apply, the [END] line does not. Another section's header does
    // not close this one, only [END] does, and the same section may open again further down.
    if (cl.key == start) in_section = true;
    if (cl.key == "[END]") in_section = false;
    if (in_section) apply(cl);
    if (cl.key == start && announce) ConsoleWrite("FOUND", false);
  }
}

void ReadControlFile(std::string_view section) {
  ForEachSectionLine(section, false, true, [](const ControlLine& cl) {
    if (cl.key == "NOEZY") {
      Session.UseEzycom = false;
    } else if (cl.key == "NOPAGE") {
      Session.ForcedChat = true;
    } else if (cl.key == "PATH.ANS") {
      Session.AnsPath = PathValue(cl.value);
    } else if (cl.key == "PATH.PAGE") {
      Session.PagePath = PathValue(cl.value);
    } else if (cl.key == "PATH.ANIM") {
      Session.AnimPath = PathValue(cl.value);
    } else if (cl.key == "LOG.MAXKB") {
      // A number of kilobytes, 0 for no limit; anything else keeps the default.
      if (!cl.value.empty() && cl.value.size() <= 7 &&
          cl.value.find_first_not_of("0123456789") == std::string::npos)
        Session.LogCapBytes = static_cast<int64_t>(text::StrToInt(cl.value)) * 1024;
    } else if (cl.key == "SYSOP") {
      Session.ControlSysop = text::CutAt(text::Trim(cl.value), 35);
    } else if (cl.key == "CHARSET") {
      // The command line and the environment come first.
      if (Session.Charset.empty()) Session.Charset = cl.value;
    }
  });
}

}  // namespace core
