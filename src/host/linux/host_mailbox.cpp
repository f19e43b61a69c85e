// The real host's part in online messages: the kernel watches the node's
// mailbox where it can, and its notices end a wait.
#include <cstdlib>
#include <cstring>

#include "host/linux/real_host.h"

namespace host {

void RealHost::WatchMailbox(std::string_view dos_name) {
  if (mailbox_name_ == dos_name) return;
  mailbox_name_ = std::string(dos_name);
  // A test aid: DUOLIN_MAILBOX_INTERVAL=1 looks at the interval, as on a
  // network file system, whatever the mailbox's directory is on.
  const char* v = std::getenv("DUOLIN_MAILBOX_INTERVAL");
  if (v != nullptr && std::strcmp(v, "1") == 0) {
    mailbox_.Stop();
    return;
  }
  mailbox_.Start(files_.Resolve(dos_name));
}

}  // namespace host
