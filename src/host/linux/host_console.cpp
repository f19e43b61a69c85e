// The real host's use of its console server: the socket served once the
// node is known, the screen pushed at every wait, the consoles' keys and
// lock flags taken into the key queue, the page and its command.
#include <time.h>

#include <string>

#include "host/codec/cp437.h"
#include "host/linux/console_dir.h"
#include "host/linux/real_host.h"
#include "host/linux/spawn.h"

namespace host {

// The node is known: serve its console socket.
void RealHost::SetNodeInfo(uint8_t node, std::string_view caller, std::string_view activity) {
  node_ = node;
  caller_ = std::string(caller);
  if (!console_.Running()) {
    ConsoleServer::Options opt;
    const ConsoleDirChoice place = ChooseConsoleDir("", true);
    if (!place.note.empty()) {
      ConsoleEcho("duolin: " + place.note, true);
      log_notes_.push_back(place.note);
    }
    opt.dir = place.dir;
    std::string why;
    if (!place.dir.empty() && !console_.Start(opt, node, screen_.Rows(), &why)) {
      ConsoleEcho("duolin: no sysop console: " + why, true);
      log_notes_.push_back("no sysop console: " + why);
    }
    console_.SetLocks(key_flags_);
  }
  // Since the session began, whatever the node does now.
  if (since_ == 0) since_ = time(nullptr);
  console_.SetInfo(std::string(caller), std::string(activity), since_);
  UpdateLine();
}

void RealHost::PageNotice(bool paging, int seconds_left) {
  console_.SetPage(paging, seconds_left);
  if (paging && !paging_) RunPageCommand();
  paging_ = paging;
  seconds_left_ = seconds_left;
  UpdateLine();
}

// The sysop's page command, once per page: the node and the caller's
// name as two arguments, no shell, not waited for.
void RealHost::RunPageCommand() {
  const std::string cmd = EnvOr("DUOLIN_PAGE_COMMAND");
  if (cmd.empty()) return;
  std::string name;
  for (char c : caller_) name += Cp437ToUtf8(static_cast<uint8_t>(c));
  std::string why;
  const pid_t pid = SpawnDetached(cmd, {std::to_string(node_), name}, &why);
  if (pid > 0) {
    page_children_.push_back(pid);
  } else {
    ConsoleEcho("duolin: page command: " + why, true);
  }
}

// Where the presenter draws, the consoles get their changes too: a key
// echoed by the system reaches them before the next wait begins.
void RealHost::Draw() {
  if (presenter_) presenter_->Draw(screen_);
  console_.Push(screen_, MonotonicMs());
}

void RealHost::TakeConsole(const ConsoleServer::Events& ev) {
  for (std::size_t i = 0; i < ev.keys.size(); ++i) {
    keys_.push_back(keys::ApplyLocks(ev.keys[i], key_flags_));
    from_.push_back(i < ev.key_from.size() ? ev.key_from[i] : kFromTerminal + 1);
  }
  if (ev.LocksAsked()) SetLocks(ev.LocksFrom(key_flags_));
}

}  // namespace host
