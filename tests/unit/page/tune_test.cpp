// Page tunes: the line reader and the command parser with bad input, the
// random pick, the pick-then-open failures, the wait on the timer ticks, and
// the sample system's tunes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/dosname.h"
#include "core/session.h"
#include "page/page.h"
#include "support/chat_unit_fixture.h"

namespace {

using page::ParseTuneLine;
using page::TuneLine;
using testing_support::RunTimeErrorOf;
using testing_support::WriteFile;

// The timer runs at 1193182 / 65536 ticks a second, about 18.2, and the factor 1000 for
// milliseconds gives 65536000. Rounding down counts whole ticks: 54 ms gives 0, 55 ms gives 1.
uint32_t TickOf(uint64_t ms) { return static_cast<uint32_t>(ms * 1193182 / 65536000); }
// The inverse, rounded up by adding the divisor less one, so the result is the first millisecond
// inside tick t: tick 1 starts at 54.9 ms and gives 55, tick 2 gives 110.
uint64_t TickStart(uint32_t t) { return (static_cast<uint64_t>(t) * 65536000 + 1193181) / 1193182; }

struct ParseCase {
  const char* name;
  std::string line;
  TuneLine::Kind kind;
  uint16_t hz;
  int16_t units;
};

// Keeps gtest from dumping the raw bytes of a case, some of which are binary.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTune : public ::testing::TestWithParam<ParseCase> {};

// All three fields are checked in every case, so a line that yields no command must also leave hz
// and units at 0.
TEST_P(ParseTune, Reads) {
  const ParseCase& c = GetParam();
  TuneLine t = ParseTuneLine(c.line);
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.hz, c.hz);
  EXPECT_EQ(t.units, c.units);
}

// A TONE duration is multiplied by 10 while a WAIT number is kept as it is. Results are cut to 16
// bits: 3277 * 10 = 32770 becomes -32766, and a frequency of 70000 becomes 4464. With a single
// number, TONE takes it as the duration and the frequency stays 0. Extra blanks are harmless only
// between the two numbers; before the frequency or after the last number they turn values into 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTune,
    ::testing::Values(ParseCase{"tone", "TONE 440 10", TuneLine::kTone, 440, 100},
                      ParseCase{"wait", "WAIT 200", TuneLine::kWait, 0, 200},
                      ParseCase{"comment", ";TONE 440 10", TuneLine::kNone, 0, 0},
                      ParseCase{"empty", "", TuneLine::kNone, 0, 0},
                      ParseCase{"lowercase_tone", "tone 440 10", TuneLine::kNone, 0, 0},
                      ParseCase{"mixed_case_wait", "Wait 200", TuneLine::kNone, 0, 0},
                      ParseCase{"keyword_alone", "TONE", TuneLine::kTone, 0, 0},
                      // Column 5 is dropped whatever it holds.
                      ParseCase{"no_space_after_keyword", "TONE440 10", TuneLine::kTone, 40, 100},
                      ParseCase{"tab_after_keyword", "WAIT\t200", TuneLine::kWait, 0, 200},
                      ParseCase{"one_number_is_a_silent_pause", "TONE 440", TuneLine::kTone, 0, 4400},
                      ParseCase{"two_spaces_before_the_duration", "TONE 440  10", TuneLine::kTone, 440, 100},
                      ParseCase{"space_before_the_frequency", "TONE  440 10", TuneLine::kTone, 0, 0},
                      ParseCase{"trailing_blank_after_duration", "TONE 440 10 ", TuneLine::kTone, 440, 0},
                      ParseCase{"trailing_blank_after_wait", "WAIT 200 ", TuneLine::kWait, 0, 0},
                      ParseCase{"wait_without_number", "WAIT", TuneLine::kWait, 0, 0},
                      ParseCase{"negative_wait", "WAIT -5", TuneLine::kWait, 0, -5},
                      ParseCase{"wait_above_16_bits_wraps", "WAIT 40000", TuneLine::kWait, 0, -25536},
                      ParseCase{"number_beyond_32_bits_is_0", "WAIT 99999999999", TuneLine::kWait, 0, 0},
                      ParseCase{"longest_proper_duration", "TONE 440 3276", TuneLine::kTone, 440, 32760},
                      ParseCase{"duration_times_10_wraps", "TONE 440 3277", TuneLine::kTone, 440, -32766},
                      ParseCase{"negative_frequency_as_16_bits", "TONE -440 10", TuneLine::kTone, 65096, 100},
                      ParseCase{"frequency_above_16_bits", "TONE 70000 10", TuneLine::kTone, 4464, 100},
                      ParseCase{"hexadecimal", "TONE $1B8 $a", TuneLine::kTone, 440, 100},
                      ParseCase{"letters_for_numbers", "TONE abc def", TuneLine::kTone, 0, 0},
                      ParseCase{"binary_junk", std::string("\x00\xFF\x1A\x1B[2J", 7), TuneLine::kNone, 0, 0},
                      ParseCase{"junk_after_keyword", std::string("WAIT \x00\xFF", 7), TuneLine::kWait, 0,
                                0}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

class TuneFileTest : public chat_unit::RemoteLineTest {
 protected:
  // Goes through a real file so that opening, buffering and end-of-file detection are tested
  // together. The cap of 100 lines ends the loop even if Eof never comes true; no case here has
  // that many.
  std::vector<std::string> Lines(const std::string& bytes) {
    WriteFile(dir_ / "T.KQP", bytes);
    page::TuneFile f;
    page::OpenTune(f, dir_.path() + "/T.KQP");
    std::vector<std::string> out;
    while (!f.Eof() && out.size() < 100) out.push_back(f.ReadLine());
    return out;
  }
};

TEST_F(TuneFileTest, LineEndsAndTheEndOfTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // With the CR this makes 1024 bytes, which puts the LF at offset 1024, the first byte of the
  // next block.
  const std::string x1023(1023, 'x');
  // A final line end does not produce an extra empty line, and text before a Ctrl-Z still counts
  // as a line. What is cut off a long line is skipped, not returned as the next line. Strings
  // holding a NUL are given their length, as they would otherwise stop there.
  const Case cases[] = {
      {"cr_lf", "TONE 1 1\r\nWAIT 2\r\n", {"TONE 1 1", "WAIT 2"}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"no_final_line_end", "a\r\nWAIT 5", {"a", "WAIT 5"}},
      {"cr_only", "a\rb\r", {"a", "b"}},
      {"ctrl_z_ends_the_file", "a\r\nb\x1a\r\nWAIT 5\r\n", {"a", "b"}},
      {"ctrl_z_first",
       "\x1a"
       "TONE 1 1\r\n",
       {}},
      {"empty", "", {}},
      {"empty_lines", "\r\n\r\n", {"", ""}},
      {"long_line_cut_to_255", std::string(300, 'y') + "\r\nWAIT 1", {std::string(255, 'y'), "WAIT 1"}},
      // CR at the end of one read, LF at the start of the next.
      {"cr_lf_across_reads", x1023 + "\r\nz", {std::string(255, 'x'), "z"}},
      {"binary", std::string("\x00\xFF\x80\n\x01", 5), {std::string("\x00\xFF\x80", 3), "\x01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.bytes), c.lines);
  }
}

TEST_F(TuneFileTest, FailuresBetweenThePickAndTheOpen) {
  struct Case {
    const char* name;
    std::function<void(const std::string& picked)> meanwhile;
    int code;
  };
  // The codes are the DOS ones: 2 file not found, 3 path not found, 5 access denied. A missing
  // file and a missing directory must therefore be told apart.
  const Case cases[] = {
      {"vanished", [](const std::string& p) { std::filesystem::remove(p); }, 2},
      {"replaced_by_a_directory",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       5},
      {"directory_gone", [this](const std::string&) { std::filesystem::remove_all(dir_ / "tunes"); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As the only match, this file is picked whatever the random numbers say.
    WriteFile(dir_ / "tunes/ONE.KQP", "WAIT 1\r\n");
    core::Session.PagePath = dir_.path() + "/tunes/";
    const std::string picked = page::PickTuneFile();
    EXPECT_EQ(picked, dir_.path() + "/tunes/ONE.KQP");
    c.meanwhile(picked);
    page::TuneFile f;
    EXPECT_EQ(RunTimeErrorOf([&] { page::OpenTune(f, picked); }), c.code);
    // A failed open must leave no handle behind in the record.
    EXPECT_EQ(f.handle, -1);
    // Clears the directory named ONE.KQP that the second case leaves, which would stand in the way
    // of writing the file again.
    std::filesystem::remove_all(dir_ / "tunes");
  }
}

TEST_F(TuneFileTest, EmptyTuneDirectoryPicksNoNameAndTheOpenFails) {
  std::filesystem::create_directory(dir_ / "none");
  core::Session.PagePath = dir_.path() + "/none/";
  const std::string picked = page::PickTuneFile();
  // Without a match the result is the directory with an empty name after it, not an empty string.
  EXPECT_EQ(picked, dir_.path() + "/none/");
  page::TuneFile f;
  EXPECT_EQ(RunTimeErrorOf([&] { page::OpenTune(f, picked); }), 2);
}

// The walk over n matches has n + 1 places (running past the last match
// keeps its name once more) and leaves each with a chance of 8 in 9.
TEST_F(TuneFileTest, RandomPickOdds) {
  // With one file both places belong to it, so its chance must come out as exactly 1.
  for (int n : {1, 2, 3, 5}) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(dir_ / "pick");
    for (int i = 0; i < n; ++i) WriteFile(dir_ / ("pick/T" + std::to_string(i) + ".KQP"), "");
    // A fixed seed for each n makes the draws repeatable, so the test cannot fail by chance from
    // run to run.
    core::SeedRandom(20240601u + static_cast<uint32_t>(n));
    const int draws = 60000;
    std::vector<int> count(n, 0);
    for (int k = 0; k < draws; ++k) {
      const std::string name = core::PickRandomFile(dir_.path() + "/pick/*.kqp");
      const std::string file = name.substr(name.find_last_of('/') + 1);
      // Names have the form T0.KQP, six characters with the file's number at index 1. This holds
      // for up to ten files.
      ASSERT_EQ(file.size(), 6u) << name;
      ++count[file[1] - '0'];
    }
    const double q = 8.0 / 9.0;
    // Scales the n + 1 places so that their chances add up to 1. For n = 2 they are 81/217, 72/217
    // and 64/217; the last two both fall to T1, which gets 136/217, about 0.63.
    const double norm = (1.0 / 9.0) / (1.0 - std::pow(q, n + 1));
    for (int i = 0; i < n; ++i) {
      double p = norm * std::pow(q, i);
      if (i == n - 1) p += norm * std::pow(q, n);  // the last name's second place
      const double seen = static_cast<double>(count[i]) / draws;
      // Standard deviation of a share seen over that many draws. For n = 1 it is 0, and the added
      // 1e-9 below leaves room for rounding in p.
      const double sd = std::sqrt(p * (1 - p) / draws);
      EXPECT_NEAR(seen, p, 4 * sd + 1e-9) << "file " << i;
    }
  }
}

// PageWait(n) ends at the (n div 60 + 1)-th tick change after it starts;
// in the first wait of a page the first check already counts one.
TEST_F(TuneFileTest, WaitsFollowTheTimerTicks) {
  struct Case {
    const char* name;
    int16_t n;
    bool first_of_page;
    uint32_t ticks;
  };
  // 200 div 60 is 3, so the wait ends at the fourth change. The formula holds from 0 upwards; a
  // negative n, including a duration that wrapped in the parser, returns without waiting for any
  // tick.
  const Case cases[] = {
      {"zero", 0, false, 1},
      {"fifty_nine", 59, false, 1},
      {"sixty", 60, false, 2},
      {"two_hundred", 200, false, 4},
      {"first_of_page", 200, true, 4},
      {"negative", -5, false, 0},
      {"wrapped_duration", -32766, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start 20 ms into a tick.
    sim_->Sleep(static_cast<uint32_t>(TickStart(sim_->BiosTicks() + 1) + 20 - sim_->now_ms()));
    page::PageState st;
    st.LastSecond = sim_->Now().second;
    // Left unset for the first wait of a page, so the first check sees a change at once and the
    // clock advances one tick less than the count in the table.
    if (!c.first_of_page) st.LastTick = sim_->BiosTicks();
    const uint32_t t0 = sim_->BiosTicks();
    const uint64_t ms0 = sim_->now_ms();
    page::PageWait(st, c.n);
    EXPECT_EQ(sim_->BiosTicks() - t0, c.first_of_page ? c.ticks - 1 : c.ticks);
    // Starting 20 ms into a tick, four changes take about 4 * 54.9 - 20 = 200 ms. The bounds are
    // three and four whole ticks. The name is compared as a std::string because two char pointers
    // would compare addresses.
    if (c.name == std::string("two_hundred")) {
      EXPECT_GE(sim_->now_ms() - ms0, 165u);
      EXPECT_LE(sim_->now_ms() - ms0, 220u);
    }
    // Ties the local tick arithmetic to the simulated clock, since the start of each wait is
    // computed with it.
    EXPECT_EQ(TickOf(sim_->now_ms()), sim_->BiosTicks());
  }
}

// The sample system's tunes: every line a comment or a command the reader
// takes, audible tones, short lines (a key is looked at between lines), and
// the lengths docs/sample-system.md gives.
TEST_F(TuneFileTest, SampleTunes) {
  struct Case {
    const char* file;
    double min_s, max_s;
  };
  const Case cases[] = {
      {"HARBOUR.KQP", 7, 11},
      {"FOGHORN.KQP", 31, 36},
      {"LIGHTHOUSE.KQP", 29, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(DUOLIN_SOURCE_DIR) + "/data/sample/" + c.file;
    page::PageState st;
    page::OpenTune(st.Tune, path);
    const uint64_t start = sim_->now_ms();
    int tones = 0, waits = 0;
    while (!st.Tune.Eof()) {
      // Marks where this line's sounds begin, so that the loop below looks only at what the line
      // itself added.
      const std::size_t before = sim_->sounds.size();
      const uint64_t t0 = sim_->now_ms();
      page::PlayTuneLine(st);
      EXPECT_LT(sim_->now_ms() - t0, 700u);
      for (std::size_t i = before; i < sim_->sounds.size(); ++i) {
        // A frequency of 0 switches the speaker off and is not counted as a tone.
        if (sim_->sounds[i].second != 0) {
          ++tones;
          EXPECT_GT(sim_->sounds[i].second, 18u);
          EXPECT_LT(sim_->sounds[i].second, 5000u);
        }
      }
      // A line that used time without touching the speaker was a wait. Comments use no time, so
      // they are counted neither here nor as tones.
      if (sim_->sounds.size() == before && sim_->now_ms() > t0) ++waits;
    }
    // Time on the simulated clock, so half a minute of music does not hold up the test.
    const double seconds = static_cast<double>(sim_->now_ms() - start) / 1000.0;
    EXPECT_GE(seconds, c.min_s);
    EXPECT_LE(seconds, c.max_s);
    EXPECT_GT(tones, 5);
    // The last thing sent to the speaker must be silence, or a tone would sound on after the tune.
    // The check for an empty list comes first because back() needs an element.
    EXPECT_EQ(sim_->sounds.empty() ? 0u : sim_->sounds.back().second, 0u);
    // Every line is a comment, a TONE or a WAIT.
    std::string text = testing_support::ReadFile(path);
    std::size_t pos = 0;
    // The last line needs its CR LF too. The assertion has to stop the test when none is found, as
    // npos + 2 wraps round to 1 and the scan would start over.
    while (pos < text.size()) {
      std::size_t end = text.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "a line without CR LF";
      std::string line = text.substr(pos, end - pos);
      // The parser gives kNone for comments and for unknown text alike, so the semicolon is tested
      // separately. An empty line or a lowercase keyword fails here.
      EXPECT_TRUE(line.rfind(";", 0) == 0 || ParseTuneLine(line).kind != TuneLine::kNone) << line;
      EXPECT_LE(line.size(), 72u) << line;
      pos = end + 2;
    }
    if (std::string(c.file) == "FOGHORN.KQP") {
      EXPECT_GT(waits, tones);  // the WAIT-heavy one
    }
  }
}

}  // namespace
