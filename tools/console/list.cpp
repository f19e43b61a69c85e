/*
 * Collects node numbers from the socket names in the directory, asks the nodes one after another
 * in number order, and prints a single table at the end. Each node gets its own connection, Reader
 * and deadline, so a silent one delays the listing but does not stop it. A directory that fails
 * the trust check makes the result 1, while a directory that cannot be opened or has no nodes
 * gives 0.
 */
#include "console/list.h"

#include <dirent.h>
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/common.h"
#include "host/linux/console_dir.h"

namespace console_client {

namespace {

std::string SinceText(int64_t since) {
  if (since <= 0) return "-";
  const time_t t = static_cast<time_t>(since);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int List(const std::string& dir) {
  std::string why;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    Say(stdout, "No running nodes (" + dir + ": " + std::strerror(errno) + ").\n");
    return 0;
  }
  std::vector<int> nodes;
  while (dirent* e = readdir(d)) {
    int node;
    if (console::ParseSocketName(e->d_name, &node)) nodes.push_back(node);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  // Comes after opendir, so a missing directory counts as no running nodes, and before the first
  // Connect, so no socket in a refused directory is contacted.
  if (!host::ConsoleDirTrusted(dir, &why)) {
    Say(stderr, "duolin-console: " + why + "\n");
    return 1;
  }
  std::string table;
  for (int node : nodes) {
    const int fd = Connect(dir + "/" + console::SocketName(node), &why);
    if (fd < 0 && errno == EAGAIN) table += Pad(std::to_string(node), 6) + "(not answering)\n";
    if (fd < 0) continue;  // else a socket left behind by a door that died
    std::vector<uint8_t> hello;
    console::EncodeHello(console::Hello{console::kVersion, console::kModeList}, &hello);
    console::Reader r;
    r.max_payload = console::kMaxToClient;
    console::Message m;
    console::Welcome w;
    console::NodeInfo info;
    console::Page page;
    bool have_welcome = false, have_info = false;
    uint8_t reason = 0;
    // Shared by all messages of this node, not renewed for each one.
    const uint64_t deadline = NowMs() + 2000;
    if (SendAll(fd, hello, 2000)) {
      // The door says all it has to say and closes.
      bool bye = false;
      while (!bye && Receive(fd, r, &m, deadline) == Got::kMessage) {
        switch (m.type) {
          case console::kWelcome:
            // A later welcome that fails to decode leaves an earlier success standing.
            have_welcome = console::DecodeWelcome(m, &w) || have_welcome;
            break;
          case console::kNodeInfo:
            have_info = console::DecodeNodeInfo(m, &info) || have_info;
            break;
          case console::kPage:
            console::DecodePage(m, &page);
            break;
          case console::kBye:
            bye = console::DecodeBye(m, &reason);
            break;
          default:
            break;  // the listing needs nothing else
        }
      }
    }
    close(fd);
    std::string row = Pad(std::to_string(node), 6);
    // A full row needs both messages. Otherwise a nonzero reason from the bye chooses the text,
    // and 0 counts as not answering.
    if (have_welcome && have_info) {
      row += Pad(Utf8(info.caller), 26) + Pad(Utf8(info.activity), 22) + SinceText(info.since);
      if (page.paging) row += "  " + PageMark(page);
    } else {
      row += reason != 0 ? console::ByeText(reason) : "(not answering)";
    }
    table += row + "\n";
  }
  // A socket that refuses the connection adds no row, so this can be empty although socket names
  // were found.
  if (table.empty()) {
    Say(stdout, "No running nodes in " + dir + ".\n");
    return 0;
  }
  Say(stdout, Pad("Node", 6) + Pad("Caller", 26) + Pad("Activity", 22) + "Since\n" + table);
  return 0;
}

}  // namespace console_client
