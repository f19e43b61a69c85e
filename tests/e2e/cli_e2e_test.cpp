// The programs' own command lines, run as a user runs them: --help and
// --version answer on standard output with exit code 0; a bad option or a
// line that is no terminal is an error on standard error with exit code 2
// and says why; a run that ends on a missing file says where it looked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "host/version.h"
#include "support/session_fixture.h"

namespace {

// The version in project() of the top CMakeLists.txt, read from the file
// itself: what every --version must say.
std::string CMakeProjectVersion() {
  std::ifstream in(std::string(DUOLIN_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(project\(duolin\s+VERSION\s+([0-9.]+))"))) return "";
  return m[1];
}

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
  EXPECT_EQ(version.out, host::VersionText("duolin"));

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

// Every program but the door (whose DOS options are its own) answers the
// same way: --help and --version on standard output with exit code 0, a
// command line that is not one with what is wrong and the usage on
// standard error and exit code 2, and nothing written for either.
TEST(CommandLineEndToEnd, EveryProgramsHelpVersionAndBadArguments) {
  const std::string project = CMakeProjectVersion();
  ASSERT_FALSE(project.empty());
  for (const char* program : {"duolin-console", "duolin-send", "duolin-mksample", "duolin-replay"}) {
    SCOPED_TRACE(program);
    testing_support::TempDir dir;
    const std::string usage = std::string("usage: ") + program + " ";
    for (const char* ask : {"--help", "-h"}) {
      const Result help = RunProgram(e2e::Bin(program), {ask}, dir.path());
      EXPECT_EQ(help.code, 0) << ask;
      EXPECT_EQ(help.err, "") << ask;
      EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    }
    const Result version = RunProgram(e2e::Bin(program), {"--version"}, dir.path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string(program) + " (DUOLIN) " + project);

    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"-x", "1"}, {"--frobnicate=2", "1", "hi"}};
    for (const auto& args : bad) {
      SCOPED_TRACE(args.front());
      const Result r = RunProgram(e2e::Bin(program), args, dir.path());
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(e2e::Has(r.err, std::string(program) + ": ")) << r.err;
      EXPECT_TRUE(e2e::Has(r.err, usage)) << r.err;
    }
    // Nothing is made of an option, such as a directory named "--help".
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << dir.path();
  }
}

// A command line that lacks what the program needs is a bad one too.
TEST(CommandLineEndToEnd, MissingOperandsGiveTheUsage) {
  testing_support::TempDir dir;
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"duolin-send", {}},           {"duolin-send", {"1"}},
      {"duolin-send", {"--from"}},   {"duolin-send", {"--dir"}},
      {"duolin-mksample", {}},       {"duolin-mksample", {"a", "b/", "c"}},
      {"duolin-replay", {}},         {"duolin-replay", {"a", "b"}},
      {"duolin-replay", {"--rows"}}, {"duolin-replay", {"a", "--rows", "24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " argument(s)");
    const Result r = RunProgram(e2e::Bin(c.program), c.args, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::Has(r.err, std::string("usage: ") + c.program)) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // "--" lets a directory whose name starts with "-" be the target.
  std::filesystem::create_directory(dir / "-out");
  const Result made = RunProgram(e2e::Bin("duolin-mksample"), {"--", "-out"}, dir.path());
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-out/CONFIG.EZY"));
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
