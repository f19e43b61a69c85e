// messnode_taker DIR NODE COUNT: the door's own TakeNewestMessage on the real
// host, emptying DIR/MESSNODE.<NODE> as fast as it can until COUNT messages
// came out and the mailbox was found empty once more (and deleted). Each
// message text is written as one line to standard output. For the tests and
// benchmarks of the mailbox across processes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "core/caller.h"
#include "core/dosname.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/linux/host.h"
#include "term/input.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: messnode_taker DIR NODE COUNT\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<host::Host> h = host::MakeRealHost({"--terminal=none"}, &error);
  if (!h) {
    std::fprintf(stderr, "messnode_taker: %s\n", error.c_str());
    return 2;
  }
  rt::SetHost(h.get());
  app::ResetAll();
  core::Session.Node = static_cast<uint8_t>(std::atoi(argv[2]));
  bbs::Ezy.OnlinePath = std::string(argv[1]) + "/";
  // The watchdogs run while the mailbox is held by a sender: no time limit
  // or inactivity may end this run.
  core::Caller.TimeLeft = 30000;
  const long want = std::atol(argv[3]);
  long taken = 0, empty_looks = 0;
  try {
    for (;;) {
      term::Watch.InactivitySeconds = 30000;
      bbs::OnlineMessage m;
      if (bbs::TakeNewestMessage(&m)) {
        std::fwrite(m.Text.view().data(), 1, m.Text.size(), stdout);
        std::fputc('\n', stdout);
        ++taken;
        continue;
      }
      ++empty_looks;
      if (taken >= want && !core::FileExists(bbs::MailboxName(core::Session.Node), false)) break;
      ::usleep(100);
    }
  } catch (const rt::RunTimeError& e) {
    std::fprintf(stderr, "messnode_taker: run-time error %d\n", e.code);
    return 1;
  } catch (const rt::ProcessEnd&) {
    std::fprintf(stderr, "messnode_taker: the watchdogs ended the run\n");
    return 1;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "messnode_taker: %ld taken, %ld empty looks\n", taken, empty_looks);
  return 0;
}
