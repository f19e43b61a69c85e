// Sessions on a full disk and with a read-only record: the logs keep whole
// lines only, error.kq is never left torn or empty, the original error still
// reaches the console when error.kq cannot take it, and a read-only
// exitinfo is refused as DOS refuses it. The full disk is a file-size limit
// in a child process (it holds for root too), with SIGXFSZ ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/session_fixture.h"

namespace {

using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

const std::string kDateHeader = "_ __ __ __ DATE: 5.3.1997\r\n";

// Whole old lines, `n` bytes of them.
std::string OldLines(std::size_t n) {
  std::string s;
  while (s.size() + 10 <= n) s += "old line\r\n";
  return s + std::string(n - s.size(), 'x');
}

class FullDiskTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    WriteFile(dir_ / "ONLINE.BBS", std::string(128, '\0'));
    WriteFile(dir_ / "duolin0.cfg",
              "test layout\r\n1\r\n3\r\n79\r\n10\r\n1\r\n14\r\n79\r\n21\r\n14\r\n10\r\n11\r\n3\r\n-\r\n"
              "0\r\n0\r\n0\r\n0\r\n-\r\n0\r\n");
  }

  // Runs the session in a child whose files may grow to `limit` bytes; its
  // exit code, and its console lines in *console.
  int RunLimited(rlim_t limit, const std::vector<std::string>& args, std::string* console) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(250);
      const int code = Run(args);
      const std::string& c = sim_->console;
      for (std::size_t off = 0; off < c.size();) {
        const ssize_t w = ::write(out[1], c.data() + off, c.size() - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
      ::_exit(code);
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;)
      console->append(buf, static_cast<std::size_t>(r));
    ::close(out[0]);
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  }
};

constexpr std::size_t kOld = 4000;

// The node log: its date header fits, the session line does not and is cut
// back off; the write error is logged in error.kq, which has room.
TEST_F(FullDiskTest, NodeLogKeepsOnlyWholeLines) {
  WriteFile(dir_ / "KQLOG.1", OldLines(kOld));
  std::string console;
  EXPECT_EQ(RunLimited(kOld + kDateHeader.size() + 10, {}, &console), 101);
  EXPECT_EQ(File("KQLOG.1"), OldLines(kOld) + kDateHeader);
  EXPECT_TRUE(std::regex_search(File("error.kq"), std::regex(" CODE:101@WRITE ERROR\r\n$")))
      << File("error.kq");
}

// The chat log the same, in a forced chat.
TEST_F(FullDiskTest, ChatLogKeepsOnlyWholeLines) {
  WriteFile(dir_ / "DUOLIN1.LOG", OldLines(kOld));
  std::string console;
  EXPECT_EQ(RunLimited(kOld + kDateHeader.size() + 10, {"/F"}, &console), 101);
  EXPECT_EQ(File("DUOLIN1.LOG"), OldLines(kOld) + kDateHeader);
  EXPECT_TRUE(std::regex_search(File("error.kq"), std::regex(" CODE:101@WRITE ERROR\r\n$")))
      << File("error.kq");
  const std::string log = File("KQLOG.1");
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

// A paste's chat-log lines go to the disk together; a disk that takes only
// some of them keeps every whole line that fitted, in order, and no torn one.
TEST_F(FullDiskTest, APastesChatLinesKeepEveryWholeLineThatFits) {
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  WriteFile(dir_ / "DUOLIN1.LOG", OldLines(kOld));
  std::string paste;
  for (int i = 0; i < 200; ++i) paste += "line " + std::to_string(i) + " of a paste\r";
  sim_->CallerTypes(1003, paste);
  std::string console;
  EXPECT_EQ(RunLimited(kOld + 2000, {"/F"}, &console), 101);
  const std::string log = File("DUOLIN1.LOG");
  ASSERT_EQ(log.compare(0, kOld, OldLines(kOld)), 0);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The pasted lines that are there are the first ones, whole and in order.
  const std::regex pasted("> \\d\\d:\\d\\d:\\d\\d [^\r\n]*: line (\\d+) of a paste\r\n");
  int expected = 0;
  const auto end = std::sregex_iterator();
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pasted); it != end; ++it, ++expected)
    EXPECT_EQ(std::stoi((*it)[1].str()), expected);
  EXPECT_GT(expected, 10) << "the lines that fitted were dropped with the rest of the paste";
  EXPECT_LT(expected, 200);
  EXPECT_LE(log.size(), kOld + 2000);
  EXPECT_GT(log.size() + 64, kOld + 2000) << "room for another whole line was left";
}

// error.kq cannot take the line of a short exitinfo's read error: it keeps
// what it had (or is not made at all), and the error's line reaches the
// console before the runtime's own line for the write error.
TEST_F(FullDiskTest, ErrorLogThatIsFullStillShowsTheOriginalError) {
  struct Case {
    const char* name;
    bool existed;
    rlim_t limit;
  };
  for (const Case& c : {Case{"existing", true, kOld + 10}, Case{"new", false, 20}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteFile(dir_ / "exitinfo.1", std::string(100, 'x'));
    if (c.existed) WriteFile(dir_ / "error.kq", OldLines(kOld));
    std::string console;
    EXPECT_EQ(RunLimited(c.limit, {}, &console), 101);
    if (c.existed) {
      EXPECT_EQ(File("error.kq"), OldLines(kOld));
    } else {
      EXPECT_FALSE(Has("error.kq")) << "no empty error.kq is left";
    }
    const std::regex expect("DUOLIN version 0\\.20\n> 05\\.03\\.1997  21:04:09  [0-9A-F]{4}:[0-9A-F]{4} in " +
                            dir_.path() +
                            "/duolin CODE:100@READ ERROR\nRuNTiMe eRRoR 101 aT [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
    EXPECT_TRUE(std::regex_match(console, expect)) << console;
  }
}

// A read-only exitinfo in a writable directory: the write-back is refused
// with error 5 and the file stays as it was, mode included.
TEST_F(FullDiskTest, ReadOnlyExitInfoIsRunTimeErrorFiveAndStaysAsItIs) {
  InstallExitInfo(RemoteCaller());
  const std::string before = File("exitinfo.1");
  ASSERT_EQ(::chmod((dir_ / "exitinfo.1").c_str(), 0444), 0);
  ConnectCaller();
  sim_->DropCarrier(5000);
  EXPECT_EQ(Run({"/F"}), 5);
  EXPECT_EQ(File("exitinfo.1"), before);
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "exitinfo.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_TRUE(std::regex_search(File("error.kq"), std::regex(" CODE:5@ACCESS ERROR \\(SHARE\\)\r\n$")))
      << File("error.kq");
  const std::string log = File("KQLOG.1");
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[SYS\\] user dropped carrier\r\n$"))) << log;
}

}  // namespace
