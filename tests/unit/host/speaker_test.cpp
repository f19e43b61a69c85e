// The real host's speaker, lights and page command: the choice of backend
// (and auto following the consoles as they come and go, silence moving with
// it), the virtual console's requests, the pcspkr device's events, silence
// at every end of the process (exit, a crash, a fatal signal) seen from a
// child process, the lights given back, and the page command started once
// per page with its two arguments, nothing of the door inherited.
#include "host/linux/speaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/sound.h"
#include "host/linux/ends.h"
#include "host/linux/host.h"
#include "host/linux/spawn.h"
#include "host/linux/vt.h"
#include "support/session_fixture.h"

namespace {

using host::SpeakerChoice;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct ChoiceCase {
  const char* name;
  const char* text;
  bool ok;
  SpeakerChoice::Kind kind;
  const char* path;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, Parses) {
  const ChoiceCase& c = GetParam();
  SpeakerChoice got;
  std::string err;
  ASSERT_EQ(host::ParseSpeakerChoice(c.text, &got, &err), c.ok) << err;
  if (!c.ok) {
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    return;
  }
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.path, c.path);
}

using K = SpeakerChoice::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    ::testing::Values(
        ChoiceCase{"unset", "", true, K::kAuto, ""}, ChoiceCase{"auto", "auto", true, K::kAuto, ""},
        ChoiceCase{"console", "console", true, K::kConsole, ""}, ChoiceCase{"vt", "vt", true, K::kVt, ""},
        ChoiceCase{"pcspkr", "pcspkr", true, K::kPcspkr, ""},
        ChoiceCase{"pcspkr_device", "pcspkr:/dev/input/event3", true, K::kPcspkr, "/dev/input/event3"},
        ChoiceCase{"wav", "wav:/tmp/a b.wav", true, K::kWav, "/tmp/a b.wav"},
        ChoiceCase{"none", "none", true, K::kNone, ""},
        ChoiceCase{"wav_without_file", "wav:", false, K::kNone, ""},
        ChoiceCase{"capitals", "AUTO", false, K::kNone, ""},
        ChoiceCase{"other", "beeper", false, K::kNone, ""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

// The requests a virtual console was sent.
struct FakeVt {
  std::vector<std::pair<unsigned long, unsigned long>> calls;
  char leds = 0, flags = 0;  // what KDGETLED and KDGKBLED answer
  host::VtIoctl Io() {
    return [this](int, unsigned long req, unsigned long arg) {
      if (req == KDGETLED) {
        *reinterpret_cast<char*>(arg) = leds;
      } else if (req == KDGKBLED) {
        *reinterpret_cast<char*>(arg) = flags;
      } else {
        calls.emplace_back(req, arg);
      }
      return 0;
    };
  }
};

TEST(VtSpeaker, TonesEndByThemselvesAndAreKeptUpWhileTheyLast) {
  FakeVt vt;
  {
    host::VtSpeaker sp(3, vt.Io(), false);
    sp.Tone(440, 1000);
    sp.Refresh(1000 + host::VtSpeaker::kRearmMs - 1);
    sp.Refresh(1000 + host::VtSpeaker::kRearmMs);
    sp.Tone(0, 40000);
    sp.Tone(0, 40001);   // silence twice: said once
    sp.Tone(10, 40002);  // below what the counter holds: silence
    sp.Tone(2000, 50000);
  }  // the end silences
  const unsigned long arm = host::VtSpeaker::kArmMs << 16;
  const std::vector<std::pair<unsigned long, unsigned long>> want = {{KDMKTONE, arm | (1193180 / 440)},
                                                                     {KDMKTONE, arm | (1193180 / 440)},
                                                                     {KIOCSOUND, 0},
                                                                     {KDMKTONE, arm | (1193180 / 2000)},
                                                                     {KIOCSOUND, 0}};
  EXPECT_EQ(vt.calls, want);
  EXPECT_EQ(host::VtCount(18), 0u);
  EXPECT_EQ(host::VtCount(19), 1193180u / 19);
}

TEST(VtLeds, LightsFollowTheLocksAndAreGivenBack) {
  struct Case {
    char leds, flags;
    unsigned long back;
  };
  // Lights that showed the keyboard go back to it (above 7); lights set by
  // hand are set back as they were.
  for (Case c : {Case{2, 2, 0xFF}, Case{5, 0, 5}}) {
    FakeVt vt;
    vt.leds = c.leds;
    vt.flags = c.flags;
    {
      host::VtLeds leds(3, vt.Io(), false);
      leds.Show(host::kbflag::kNumLock);
      leds.Show(host::kbflag::kCapsLock | host::kbflag::kScrollLock);
    }
    const std::vector<std::pair<unsigned long, unsigned long>> want = {
        {KDSETLED, LED_NUM}, {KDSETLED, LED_CAP | LED_SCR}, {KDSETLED, c.back}};
    EXPECT_EQ(vt.calls, want) << int(c.leds);
  }
}

// What a pcspkr device (here a plain file) was told: the tones in order.
std::vector<int> PcspkrTones(const std::string& path) {
  const std::string b = ReadFile(path);
  std::vector<int> out;
  for (std::size_t i = 0; i + sizeof(input_event) <= b.size(); i += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, b.data() + i, sizeof ev);
    EXPECT_EQ(ev.type, EV_SND);
    EXPECT_EQ(ev.code, SND_TONE);
    out.push_back(ev.value);
  }
  return out;
}

TEST(Speaker, AutoFollowsTheConsolesAndSilenceGoesWhereTheToneWent) {
  TempDir dir;
  const std::string dev = dir / "pcspkr";
  WriteFile(dev, "");
  bool hear = false;
  std::vector<unsigned> to_consoles;
  host::Speaker::Outputs out;
  out.consoles = [&](unsigned hz) { to_consoles.push_back(hz); };
  out.consoles_hear = [&] { return hear; };
  std::string note;
  SpeakerChoice auto_choice{K::kAuto, dev};
  {
    host::Speaker sp(auto_choice, out, &note);
    EXPECT_EQ(note, "");
    sp.Sound(440, 0);  // nobody at a console: the device
    sp.Sound(0, 10);
    hear = true;
    sp.Sound(880, 20);  // a console came: the console
    hear = false;       // and went while the tone sounds
    sp.Sound(0, 30);    // the silence goes to where the tone went
    sp.Sound(660, 40);
    hear = true;
    sp.Sound(770, 50);  // the next tone moves: the device falls silent first
  }
  EXPECT_EQ(PcspkrTones(dev), (std::vector<int>{440, 0, 660, 0}));
  EXPECT_EQ(to_consoles, (std::vector<unsigned>{880, 0, 770, 0})) << "the end silences the consoles";
}

TEST(Speaker, AChoiceThatCannotBeHadIsSaidAndMakesNoSound) {
  TempDir dir;
  struct Case {
    SpeakerChoice choice;
    const char* note;
  };
  for (const Case& c :
       {Case{{K::kVt, ""}, "not a Linux virtual console"}, Case{{K::kPcspkr, dir / "missing"}, "missing"},
        Case{{K::kNone, ""}, ""}, Case{{K::kConsole, ""}, ""}}) {
    std::string note;
    int told = 0;
    host::Speaker::Outputs out;
    out.consoles = [&](unsigned) { ++told; };
    out.consoles_hear = [] { return true; };
    host::Speaker sp(c.choice, out, &note);
    if (*c.note == 0) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
    sp.Sound(440, 0);
    sp.Sound(0, 1);
    EXPECT_EQ(told, c.choice.kind == K::kConsole ? 2 : 0);
  }
}

// A child that sounds a tone on a pcspkr "device" and then ends as `how`
// says; the device must have been told silence last.
void EndsSilent(const char* name, void (*how)()) {
  SCOPED_TRACE(name);
  TempDir dir;
  const std::string dev = dir / "pcspkr";
  WriteFile(dev, "");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);  // the sanitizer's report of the crash is expected
    host::InstallEndHandlers();
    std::string note;
    auto* sp = new host::Speaker({K::kPcspkr, dev}, {}, &note);  // never destroyed: the end must do it
    sp->Sound(440, 0);
    how();
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(PcspkrTones(dev), (std::vector<int>{440, 0}));
}

TEST(Speaker, SilenceAtEveryEndOfTheProcess) {
  EndsSilent("exit", [] { std::exit(3); });
  EndsSilent("abort", [] { std::abort(); });
  EndsSilent("segv", [] { raise(SIGSEGV); });
  EndsSilent("interrupt", [] { raise(SIGINT); });
}

TEST(ConsoleSound, TheBellRingsOncePerToneStartAtMostOnceASecond) {
  int bells = 0;
  console_client::ConsoleSound s(console_client::SoundWay::kBell, -1, [&] { ++bells; });
  EXPECT_EQ(s.Way(), console_client::SoundWay::kBell);
  s.Tone(440, 1000);
  s.Tone(880, 1100);  // the same tone going on: no new start
  s.Tone(0, 1200);
  s.Tone(440, 1300);  // a new start within the second
  s.Tone(0, 1400);
  s.Tone(440, 2000);
  s.Tone(0, 2100);
  s.PageStarted(2500);
  s.PageStarted(3600);
  EXPECT_EQ(bells, 3);
}

TEST(ConsoleSound, OffMakesNoSoundAndAVirtualConsoleGetsTheTones) {
  int bells = 0;
  console_client::ConsoleSound off(console_client::SoundWay::kOff, -1, [&] { ++bells; });
  off.Tone(440, 0);
  off.PageStarted(0);
  EXPECT_EQ(bells, 0);
  EXPECT_EQ(off.Way(), console_client::SoundWay::kOff);
  console_client::ConsoleSound notty(console_client::SoundWay::kVt, -1, [&] { ++bells; });
  EXPECT_NE(notty.Way(), console_client::SoundWay::kVt) << "no virtual console: another way";

  FakeVt vt;
  {
    console_client::ConsoleSound s(std::make_unique<host::VtSpeaker>(3, vt.Io(), false), nullptr);
    s.Tone(1000, 0);
  }  // ends silent
  ASSERT_EQ(vt.calls.size(), 2u);
  EXPECT_EQ(vt.calls[0].first, static_cast<unsigned long>(KDMKTONE));
  EXPECT_EQ(vt.calls[1], (std::pair<unsigned long, unsigned long>{KIOCSOUND, 0}));
}

// The page command: a script that writes its arguments and the descriptors
// it has open to a file of its own, log.<pid>.
std::vector<std::string> Runs(const TempDir& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.path().c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n.rfind("log.", 0) == 0 && n.find(".tmp") == std::string::npos) out.push_back(ReadFile(dir / n));
  }
  if (d) closedir(d);
  return out;
}

TEST(PageCommand, RunsOncePerPageWithNodeAndNameAndNothingOfTheDoor) {
  TempDir dir;
  const std::string script = dir / "notify";
  const std::string log = dir / "log";
  // Each run writes a file of its own: the two pages' commands may overlap.
  // The descriptors are listed by a plain command, not a pipeline: while a
  // pipeline starts, the shell itself holds its pipe for a moment.
  WriteFile(script, "#!/bin/sh\nout=" + log + ".$$\nprintf '%s|' \"$#\" \"$1\" \"$2\" > $out.tmp\n" +
                        "ls /proc/$$/fd > $out.fd.tmp\nsort -n $out.fd.tmp | tr '\\n' ' ' >> $out.tmp\n" +
                        "rm $out.fd.tmp\nmv $out.tmp $out\n");
  chmod(script.c_str(), 0755);
  setenv("DUOLIN_CONSOLE_DIR", (dir / "run").c_str(), 1);
  setenv("DUOLIN_PAGE_COMMAND", script.c_str(), 1);
  setenv("DUOLIN_SPEAKER", "none", 1);
  {
    std::string err;
    std::unique_ptr<host::Host> h = host::MakeRealHost({"--terminal=none"}, &err);
    ASSERT_TRUE(h) << err;
    h->SetNodeInfo(3, "Ren\x82 O'Neil; rm -rf", "Paging");
    h->PageNotice(true, 29);
    h->PageNotice(true, 28);
    h->PageNotice(false, 28);
    h->PageNotice(true, 29);  // a second page
    h->PageNotice(false, 20);
    for (int i = 0; i < 3000 && Runs(dir).size() < 2; ++i) h->Sleep(10);  // a loaded machine is slow
  }
  unsetenv("DUOLIN_PAGE_COMMAND");
  unsetenv("DUOLIN_SPEAKER");
  unsetenv("DUOLIN_CONSOLE_DIR");
  const std::vector<std::string> runs = Runs(dir);
  ASSERT_EQ(runs.size(), 2u) << "once per page";
  for (const std::string& got : runs) {
    // Two arguments, the name in UTF-8 as it stands; descriptors 0-2 and
    // the shell's own reading of its script only.
    const std::string args = "2|3|Ren\xC3\xA9 O'Neil; rm -rf|";
    ASSERT_EQ(got.substr(0, args.size()), args) << got;
    // 0-2, and any the shell opened for itself (it keeps its script at 10 or above).
    const std::string fds = got.substr(args.size());
    ASSERT_EQ(fds.substr(0, 6), "0 1 2 ") << fds;
    std::size_t at = 6;
    while (at < fds.size()) {
      const std::size_t sp = fds.find(' ', at);
      EXPECT_GE(std::stoi(fds.substr(at, sp - at)), 10) << fds;
      at = sp == std::string::npos ? fds.size() : sp + 1;
    }
  }
}

TEST(PageCommand, AProgramWithoutAPathIsRefused) {
  std::string err;
  EXPECT_LT(host::SpawnDetached("sh", {"-c", "true"}, &err), 0);
  EXPECT_NE(err.find("path"), std::string::npos) << err;
}

}  // namespace
