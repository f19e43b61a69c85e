// The programs' own command lines, run as a user runs them: --help and
// --version answer on standard output with exit code 0; a bad option or a
// line that is no terminal is an error on standard error with exit code 2
// and says why; a run that ends on a missing file says where it looked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs a program of the build with its arguments in dir (no terminal).
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Result r;
  bool out_end = false, err_end = false;
  e2e::Collect({{out[0], &r.out, &out_end}, {err[0], &r.err, &err_end}}, 2000, 20000,
               [&] { return out_end && err_end; });
  r.code = e2e::WaitExit(pid, 2000);
  close(out[0]);
  close(err[0]);
  return r;
}

TEST(CommandLineEndToEnd, DoorHelpVersionAndBadOptions) {
  testing_support::TempDir dir;
  const Result help = RunProgram(e2e::Door(), {"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"usage: duolin", "/N<node>", "--line=LINE", "--terminal=none", "EZY", "DUOLIN_LINE"})
    EXPECT_TRUE(e2e::Has(help.out, part)) << part;

  const Result version = RunProgram(e2e::Door(), {"/N2", "--version"}, dir.path());
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "DUOLIN version 0.20\n");

  testing_support::WriteFile(dir / "plain.txt", "x");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {{{"--bogus"}, "unknown option --bogus"},
             {{"/F", "--terminal=fancy"}, "--terminal=none"},
             {{"--line=nonsense"}, "bad line"},
             {{"--line=" + (dir / "plain.txt")}, "not a terminal device"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunProgram(e2e::Door(), c.args, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::Has(r.err, c.says)) << r.err;
  }
  EXPECT_TRUE(e2e::Has(RunProgram(e2e::Door(), {"--bogus"}, dir.path()).err, "duolin --help"));
  // A line device that is not there: the path, and what sets the line.
  const Result gone = RunProgram(e2e::Door(), {"--line=" + (dir / "ttyGone")}, dir.path());
  EXPECT_EQ(gone.code, 2);
  EXPECT_TRUE(e2e::Has(gone.err, "line " + (dir / "ttyGone") + ": No such file")) << gone.err;
  EXPECT_TRUE(e2e::Has(gone.err, "set by --line=LINE, else DUOLIN_LINE")) << gone.err;
}

TEST(CommandLineEndToEnd, ConsoleHelpAndNodeNumbers) {
  testing_support::TempDir dir;
  const Result help = RunProgram(e2e::Bin("duolin-console"), {"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(e2e::Has(help.out, "usage: duolin-console")) << help.out;
  for (const char* node : {"256", "1000"}) {
    const Result r = RunProgram(e2e::Bin("duolin-console"), {"--dir=" + dir.path(), node}, dir.path());
    EXPECT_EQ(r.code, 2) << node;
    EXPECT_TRUE(e2e::Has(r.err, std::string("node number ") + node + " is out of range")) << r.err;
  }
}

// A local run on a system without its drop file ends early (exit code 0, as
// its console line says) and adds one line on where the file was looked for.
TEST(CommandLineEndToEnd, AMissingDropFileSaysWhereItWasLookedFor) {
  testing_support::TempDir dir;
  const Result r = RunProgram(e2e::Door(), {"/L", "--terminal=none"}, dir.path(), {"EZY=" + dir.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(e2e::Has(r.err, "duolin: dorinfo1.DEF: not found in " + dir.path() + "/ (set by EZY=")) << r.err;
}

}  // namespace
