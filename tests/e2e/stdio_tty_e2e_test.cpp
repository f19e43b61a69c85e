// The door on --line=stdio when standard input and output are a pty, as an
// ssh session gives them: the line is raw while the door runs (the caller's
// arrows and Ctrl-C are keys, nothing waits for Enter, nothing is echoed by
// the terminal), and the pty's settings are back exactly as they were after
// every end: orderly, SIGTERM, SIGINT, SIGHUP, a run-time error and a crash.
// The caller's side going away is a lost carrier with the record written
// back. Every end but the crash leaves the node's ONLINE.BBS slot as it was
// before the chat. SIGINT during a page ends the session in order too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::Collect;
using e2e::CollectUntil;
using e2e::Has;
using e2e::Send;
using testing_support::ReadFile;
using testing_support::TempDir;

// What an ssh session's pty looks like to the program it runs: cooked, with
// echo, signals, CR to LF and XON/XOFF; and two marks of its own (a changed
// erase character, IUTF8) that only a faithful give-back keeps.
struct termios SshLikeModes(int master) {
  struct termios t;
  tcgetattr(master, &t);
  t.c_iflag |= ICRNL | IXON | IUTF8;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ISIG | IEXTEN;
  t.c_cc[VERASE] = 0x08;
  t.c_cc[VINTR] = 0x03;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

// Every field of the settings; the message names the ones that differ.
std::string Differences(const struct termios& a, const struct termios& b) {
  std::string d;
  if (a.c_iflag != b.c_iflag) d += " iflag";
  if (a.c_oflag != b.c_oflag) d += " oflag";
  if (a.c_cflag != b.c_cflag) d += " cflag";
  if (a.c_lflag != b.c_lflag) d += " lflag";
  if (a.c_line != b.c_line) d += " line";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) d += " cc";
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) d += " speed";
  return d;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The door as an ssh session runs it: a session of its own whose
// controlling terminal is the pty, which is its standard input and output.
pid_t StartDoor(const TempDir& dir, const std::string& slave_path, bool forced_chat = true) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int slave = open(slave_path.c_str(), O_RDWR);  // becomes the controlling terminal
  if (slave < 0) _exit(125);
  ioctl(slave, TIOCSCTTY, 0);
  const int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(err, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  e2e::DoorEnv(dir);
  const std::string door = e2e::Door();
  execl(door.c_str(), door.c_str(), "--line=stdio", "--terminal=none", "--charset=cp437",
        forced_chat ? "/F" : "/N1", static_cast<char*>(nullptr));
  _exit(127);
}

struct EndCase {
  const char* name;
  // Ends the session; may close the caller's side (then sets it to -1).
  std::function<void(pid_t, int* master)> end;
  bool orderly;         // exit code 0, "Closing Session", the record written back
  bool modes_readable;  // the pty is still there to read its settings from
  bool slot_restored;   // ONLINE.BBS back at 253
  const char* logged;   // a line the node log ends with (or "")
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StdioTtyTest : public testing::TestWithParam<EndCase> {};

TEST_P(StdioTtyTest, RawWhileTheDoorRunsAndGivenBackAtItsEnd) {
  const EndCase& c = GetParam();
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir);
  if (std::string(c.name) == "run_time_error") {
    // The chat's slot update finds no ONLINE.BBS: run-time error 2 while the
    // chat starts.
    unlink((dir / "ONLINE.BBS").c_str());
  }
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string slave_path = ptsname(master);
  const struct termios set = SshLikeModes(master);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &set), 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  const ino_t record_before = Inode(dir / "exitinfo.1");

  const pid_t pid = StartDoor(dir, slave_path);
  ASSERT_GT(pid, 0);
  std::string seen;
  bool gone = false;
  const std::vector<e2e::Source> src = {{master, &seen, &gone}};
  // Held until the door has its own: a pty with no side open reads as hung up.
  EXPECT_TRUE(CollectUntil(
      src, [&] { return Has(ReadFile(dir / "KQLOG.1"), "Starting Session"); }, 0));
  close(slave);
  if (std::string(c.name) != "run_time_error") {
    ASSERT_TRUE(CollectUntil(
        src, [&] { return Has(ReadFile(dir / "KQLOG.1"), "[DUOLIN] SysOp forced chat"); }, 300))
        << ReadFile(dir / "KQLOG.1");

    // Raw while the door has it.
    struct termios during;
    ASSERT_EQ(tcgetattr(master, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // An arrow and Ctrl-C are keys: not echoed as ^[[D by the terminal, no
    // signal; the typed text reaches the door before Enter and is echoed
    // once, by the door.
    Send(master, "ab\x1b[Dc\x03");
    ASSERT_TRUE(CollectUntil(src, seen, "c", 200)) << seen;
    Send(master, "xyz\r");
    ASSERT_TRUE(CollectUntil(
        src, [&] { return Has(ReadFile(dir / "DUOLIN1.LOG"), "xyz\r\n"); }, 200))
        << ReadFile(dir / "DUOLIN1.LOG");
    EXPECT_FALSE(Has(seen, "^[")) << seen;
    EXPECT_FALSE(Has(seen, "^C")) << seen;
    EXPECT_EQ(seen.find("xyz"), seen.rfind("xyz")) << "echoed once";
    const std::string chat_log = ReadFile(dir / "DUOLIN1.LOG");
    EXPECT_TRUE(Has(chat_log, "USER : abc")) << chat_log;
    EXPECT_FALSE(Has(ReadFile(dir / "KQLOG.1"), "Closing Session")) << "Ctrl-C ended nothing";
    EXPECT_EQ(ReadFile(dir / "ONLINE.BBS")[72], '\x07') << "in chat";

    c.end(pid, &master);
  }
  const int code = master >= 0 ? e2e::WaitExit(pid, src) : e2e::WaitExit(pid, 2000);
  const std::string log = ReadFile(dir / "KQLOG.1");
  if (c.orderly) {
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(Has(log, "Closing Session\r\n")) << log;
    EXPECT_NE(Inode(dir / "exitinfo.1"), record_before) << "the record is written back";
  } else {
    EXPECT_NE(code, 0) << log;
  }
  if (*c.logged) {
    EXPECT_TRUE(Has(log, c.logged)) << log;
  }
  if (c.modes_readable) {
    struct termios after;
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(Differences(before, after), "");
  }
  // (The caller's side gone, the kernel has hung the pty up and dropped its
  // settings with it: there is nothing left to read them from.)
  if (std::string(c.name) != "run_time_error") {
    const std::string slot = ReadFile(dir / "ONLINE.BBS");
    ASSERT_GE(slot.size(), 128u);
    EXPECT_EQ(static_cast<uint8_t>(slot[72]), c.slot_restored ? 253 : 7);
  }
  if (master >= 0) close(master);
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, StdioTtyTest,
    testing::Values(EndCase{"orderly", [](pid_t, int* m) { Send(*m, "\x11"); }, true, true, true, ""},
                    EndCase{"sigterm", [](pid_t p, int*) { kill(p, SIGTERM); }, true, true, true,
                            "[SYS] user dropped carrier"},
                    EndCase{"sigint", [](pid_t p, int*) { kill(p, SIGINT); }, true, true, true,
                            "[SYS] user dropped carrier"},
                    EndCase{"sighup", [](pid_t p, int*) { kill(p, SIGHUP); }, true, true, true,
                            "[SYS] user dropped carrier"},
                    EndCase{"caller_hangs_up",
                            [](pid_t, int* m) {
                              close(*m);
                              *m = -1;
                            },
                            true, false, true, "[SYS] user dropped carrier"},
                    EndCase{"crash", [](pid_t p, int*) { kill(p, SIGSEGV); }, false, true, false, ""},
                    EndCase{"run_time_error", [](pid_t, int*) {}, false, true, true, ""}),
    [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// SIGINT during a page on the pty: an end like SIGTERM. The record is
// written back, "Closing Session" logged, and the pty's settings are back.
TEST(StdioTtyPage, SigintDuringThePageEndsTheSessionInOrder) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::EzycomSystem(dir, e2e::AdaLovelace());
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string slave_path = ptsname(master);
  const struct termios set = SshLikeModes(master);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &set), 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  const ino_t record_before = Inode(dir / "exitinfo.1");

  const pid_t pid = StartDoor(dir, slave_path, false);
  ASSERT_GT(pid, 0);
  std::string seen;
  bool gone = false;
  const std::vector<e2e::Source> src = {{master, &seen, &gone}};
  ASSERT_TRUE(CollectUntil(src, seen, "nothing important", 50)) << seen;
  close(slave);
  Send(master, "\r");
  // The page runs: its countdown has begun on the caller's screen.
  ASSERT_TRUE(CollectUntil(src, seen, "28", 0)) << seen;
  EXPECT_FALSE(Has(ReadFile(dir / "KQLOG.1"), "Closing Session"));
  kill(pid, SIGINT);
  EXPECT_EQ(e2e::WaitExit(pid, src), 0);
  const std::string log = ReadFile(dir / "KQLOG.1");
  EXPECT_TRUE(Has(log, "[DUOLIN] Paged SysOp")) << log;
  EXPECT_TRUE(Has(log, "[SYS] user dropped carrier\r\n")) << log;
  EXPECT_TRUE(Has(log, "Closing Session\r\n")) << log;
  EXPECT_NE(Inode(dir / "exitinfo.1"), record_before) << "the record is written back";
  struct termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_EQ(Differences(before, after), "");
  close(master);
}

}  // namespace

namespace {

std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// kill -9 in a chat leaves the slot at 7; the mark the dead door held went
// with it, so the next door on the node writes the slot as its own at once.
TEST(StdioTtySlot, TheNextDoorRepairsTheSlotOfADoorKilledInAChat) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the door that is killed" : "the next door");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = StartDoor(dir, ptsname(master), round == 0);
    ASSERT_GT(pid, 0);
    std::string seen;
    const std::vector<e2e::Source> src = {{master, &seen}};
    const std::size_t starts = static_cast<std::size_t>(round + 1);
    EXPECT_TRUE(CollectUntil(
        src, [&] { return Count(ReadFile(dir / "KQLOG.1"), "Starting Session") >= starts; }, 0));
    close(slave);
    if (round == 0) {
      ASSERT_TRUE(CollectUntil(
          src, [&] { return ReadFile(dir / "ONLINE.BBS")[72] == '\x07'; }, 0));
      kill(pid, SIGKILL);
      EXPECT_EQ(e2e::WaitExit(pid, src), 128 + SIGKILL);
      EXPECT_EQ(ReadFile(dir / "ONLINE.BBS")[72], '\x07') << "nothing could give it back";
    } else {
      // The next door pages (no chat of its own touches the slot): it has
      // repaired the slot by the time it asks for the reason.
      ASSERT_TRUE(CollectUntil(src, seen, "nothing important", 0)) << seen;
      const std::string slot = ReadFile(dir / "ONLINE.BBS");
      EXPECT_EQ(static_cast<uint8_t>(slot[72]), 253);
      kill(pid, SIGTERM);
      EXPECT_EQ(e2e::WaitExit(pid, src), 0);
      EXPECT_EQ(ReadFile(dir / "ONLINE.BBS"), slot) << "nothing else wrote it";
    }
    close(master);
  }
}

}  // namespace
