// Forced chats of the real duolin on the sample system: the caller's screen
// (libvterm playing a CP437 terminal) and the sysop's terminal (the door's
// presenter on a pty, also read by libvterm) agree cell by cell above the
// status bar; two nodes chatting at once keep their ONLINE.BBS slots apart.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::CollectUntil;
using e2e::Door;
using e2e::DoorEnv;
using e2e::Send;
using e2e::Source;
using e2e::WaitExit;
using testing_support::ReadFile;
using testing_support::TempDir;

// Pumps until the file holds the text (a chat-log line is written when its
// Enter has been handled).
bool PumpUntilLogged(const std::vector<Source>& sinks, const std::string& file, const std::string& text) {
  // The whole file is read again on each check, so text written before the wait began counts too.
  const auto logged = [&] { return e2e::Has(ReadFile(file), text); };
  return CollectUntil(sinks, logged, 300);
}

TEST(ChatEndToEnd, CallerAndSysopSeeTheSameChatScreen) {
  // With SIGPIPE ignored, writing to a door that has already gone gives an error instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir, {1});
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int master = -1;
  // The pty has 25 rows of 80 columns, which leaves rows 24 and 25 for the sysop's status bar
  // below the 23 rows compared later.
  winsize ws{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The copy on descriptor 3 does not inherit close-on-exec, so it survives execl while both
    // original ends close.
    dup2(sv[1], 3);
    DoorEnv(dir);
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", "/F", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The test must drop its copy of the door's end, or the caller's side would never see end of
  // file when the door exits.
  close(sv[1]);
  const int caller = sv[0];
  std::string to_caller, to_sysop;
  // Both strings gather everything since the start, because the screens below are rebuilt by
  // replaying the full streams.
  const std::vector<Source> both = {{caller, &to_caller}, {master, &to_sysop}};
  ASSERT_TRUE(CollectUntil(both, to_caller, "D U O L I N", 300));
  ASSERT_TRUE(CollectUntil(both, to_sysop, "N0DE [001]", 300));

  const std::string log = dir / "DUOLIN1.LOG";
  Send(caller, "Hello sysop, the caller is typing into the chat\r");
  // The caller's line must be logged before the sysop types, which fixes the order of the
  // conversation.
  ASSERT_TRUE(PumpUntilLogged(both, log, "USER : Hello sysop, the caller is typing into the chat"));
  Send(master, "Hi there, and the sysop answers in the other window\r");
  ASSERT_TRUE(PumpUntilLogged(both, log, "SYSOP: Hi there, and the sysop answers in the other window"));

  e2e::Screen caller_view, sysop_view;
  caller_view.FeedCp437(to_caller);
  sysop_view.Feed(to_sysop);
  int differing = 0;
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (caller_view.Glyph(row, col) != sysop_view.Glyph(row, col)) ++differing;
    }
    EXPECT_EQ(caller_view.Row(row, '#'), sysop_view.Row(row, '#')) << "row " << row;
  }
  EXPECT_EQ(differing, 0);
  // The conversation stands in the two windows on both screens.
  std::string all;
  // The newline after each row keeps a match from running across two rows, so the 47 and 51
  // character sentences must each stand unbroken in one row.
  for (int row = 1; row <= 23; ++row) all += caller_view.Row(row, '#') + "\n";
  EXPECT_NE(all.find("Hello sysop, the caller is typing into the chat"), std::string::npos) << all;
  EXPECT_NE(all.find("Hi there, and the sysop answers in the other window"), std::string::npos) << all;

  Send(master, "\x1b");  // the sysop ends the chat
  EXPECT_EQ(WaitExit(pid, both), 0);
  close(caller);
  close(master);
  std::string chat_log = ReadFile(dir / "DUOLIN1.LOG");
  // Here the line ending is required as well, which the earlier wait did not check.
  EXPECT_NE(chat_log.find("USER : Hello sysop, the caller is typing into the chat\r\n"), std::string::npos)
      << chat_log;
  EXPECT_NE(chat_log.find("SysOp.chars: "), std::string::npos);
}

TEST(ChatEndToEnd, TwoNodesChattingAtOnceKeepTheirOwnSlots) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir, {1, 2});
  const std::string before = ReadFile(dir / "ONLINE.BBS");
  ASSERT_EQ(before.size(), 4u * 128u);

  struct Node {
    int caller = -1;
    pid_t pid = -1;
    std::string received;
  } nodes[2];
  for (int i = 0; i < 2; ++i) {
    int sv[2];
    // Close-on-exec also matters between nodes: the second child inherits the first caller's
    // socket at fork and loses it at exec.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      e2e::LineAsFd3(sv[1]);
      DoorEnv(dir);
      std::string node = "/N" + std::to_string(i + 1);
      execl(Door().c_str(), Door().c_str(), "--line=fd:3", "/F", node.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    nodes[i].caller = sv[0];
    nodes[i].pid = pid;
  }
  // Both nodes must have shown their banner before ONLINE.BBS is read, so that the two sessions
  // overlap.
  for (Node& n : nodes) ASSERT_TRUE(CollectUntil({{n.caller, &n.received}}, n.received, "D U O L I N", 300));

  // Slots count from 0, so node 2 is slot 1, bytes 128 to 255.
  auto slot = [](const std::string& file, int k) {
    return file.substr(static_cast<std::size_t>(k) * 128, 128);
  };
  // The first byte holds the length: for "Ada Lovelace" it is 12, and the name is bytes 1 to 12.
  auto name = [](const std::string& s) { return s.substr(1, static_cast<unsigned char>(s[0])); };
  std::string during = ReadFile(dir / "ONLINE.BBS");
  ASSERT_EQ(during.size(), before.size());
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(name(slot(during, k)), "Ada Lovelace");
    EXPECT_EQ(static_cast<unsigned char>(slot(during, k)[72]), 7);  // chatting
  }
  EXPECT_EQ(during.substr(256), before.substr(256));  // slots of nodes 3 and 4 untouched

  // Node 1's caller leaves; node 2 is still chatting.
  Send(nodes[0].caller, "\x11");
  EXPECT_EQ(WaitExit(nodes[0].pid, {{nodes[0].caller, &nodes[0].received}}), 0);
  std::string after_one = ReadFile(dir / "ONLINE.BBS");
  // Without the cast, a signed char would make 253 compare as -3.
  EXPECT_EQ(static_cast<unsigned char>(slot(after_one, 0)[72]), 253);
  EXPECT_EQ(slot(after_one, 1), slot(during, 1));
  EXPECT_EQ(after_one.substr(256), before.substr(256));

  Send(nodes[1].caller, "\x11");
  EXPECT_EQ(WaitExit(nodes[1].pid, {{nodes[1].caller, &nodes[1].received}}), 0);
  std::string after = ReadFile(dir / "ONLINE.BBS");
  EXPECT_EQ(static_cast<unsigned char>(slot(after, 1)[72]), 253);
  // Slot 0 is compared with the state after node 1 left, since its status byte has changed from 7
  // to 253 since both were chatting.
  EXPECT_EQ(slot(after, 0), slot(after_one, 0));
  EXPECT_EQ(after.substr(256), before.substr(256));
  for (Node& n : nodes) close(n.caller);
}

}  // namespace
