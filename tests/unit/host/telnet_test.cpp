// Telnet input parser: command stripping, IAC IAC, CR NUL / CR LF, and the
// answers a listener gives; every case also fed split at every byte.
#include "host/codec/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::telnet::TelnetState;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Feeds the pieces one after another into one parser.
std::string FeedPieces(TelnetState st, const std::vector<std::string>& pieces, std::string* reply = nullptr) {
  std::string out;
  std::vector<uint8_t> rep;
  for (const std::string& p : pieces) {
    std::vector<uint8_t> buf(p.size() + 1);
    const std::size_t n = host::telnet::Feed(st, reinterpret_cast<const uint8_t*>(p.data()), p.size(),
                                             buf.data(), reply ? &rep : nullptr);
    EXPECT_LE(n, p.size());
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  if (reply) reply->assign(rep.begin(), rep.end());
  return out;
}

struct StripCase {
  const char* name;
  std::string in;
  std::string out;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class TelnetStrip : public ::testing::TestWithParam<StripCase> {};

TEST_P(TelnetStrip, WholeAndSplitAtEveryByte) {
  const StripCase& c = GetParam();
  EXPECT_EQ(FeedPieces(host::telnet::StripOnly(), {c.in}), c.out) << "whole";
  for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
    EXPECT_EQ(FeedPieces(host::telnet::StripOnly(), {c.in.substr(0, cut), c.in.substr(cut)}), c.out)
        << "split at " << cut;
  }
  std::vector<std::string> single;
  for (char ch : c.in) single.emplace_back(1, ch);
  EXPECT_EQ(FeedPieces(host::telnet::StripOnly(), single), c.out) << "byte by byte";
  // A stripping parser never answers, whatever it is asked.
  std::string reply;
  FeedPieces(host::telnet::StripOnly(), {c.in}, &reply);
  EXPECT_EQ(reply, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelnetStrip,
    ::testing::Values(
        StripCase{"plain", "hello", "hello"},
        StripCase{"iac_iac_is_ff", Bytes({'a', 255, 255, 'b'}), Bytes({'a', 255, 'b'})},
        StripCase{"two_escaped_ff", Bytes({255, 255, 255, 255}), Bytes({255, 255})},
        StripCase{"will", Bytes({'a', 255, 251, 1, 'b'}), "ab"},
        StripCase{"wont_do_dont", Bytes({255, 252, 3, 255, 253, 24, 255, 254, 31, 'x'}), "x"},
        StripCase{"option_byte_ff_is_not_data", Bytes({255, 251, 255, 'z'}), "z"},
        StripCase{"subnegotiation", Bytes({'a', 255, 250, 31, 0, 80, 0, 24, 255, 240, 'b'}), "ab"},
        StripCase{"subneg_with_escaped_ff", Bytes({255, 250, 24, 255, 255, 1, 255, 240, 'q'}), "q"},
        StripCase{"subneg_without_se_ends_at_next_command",
                  Bytes({255, 250, 24, 'x', 'y', 255, 251, 1, 'o', 'k'}), "ok"},
        StripCase{"subneg_then_iac_iac_inside_stays_stripped", Bytes({255, 250, 255, 255, 255, 240}), ""},
        StripCase{"other_commands", Bytes({'a', 255, 241, 255, 249, 255, 246, 255, 244, 'b'}), "ab"},
        StripCase{"stray_se", Bytes({'a', 255, 240, 'b'}), "ab"},
        StripCase{"cr_nul", Bytes({'a', 13, 0, 'b'}), Bytes({'a', 13, 'b'})},
        StripCase{"cr_lf", "a\r\nb", "a\rb"}, StripCase{"lone_cr_at_end", "a\r", "a\r"},
        StripCase{"cr_then_other", "\rx", "\rx"}, StripCase{"cr_cr_lf", "\r\r\n", "\r\r"},
        StripCase{"lf_alone_stays", "a\nb", "a\nb"},
        StripCase{"nul_alone_stays", Bytes({'a', 0, 'b'}), Bytes({'a', 0, 'b'})},
        StripCase{"cr_lf_lf", "\r\n\n", "\r\n"},
        StripCase{"cr_command_lf", Bytes({13, 255, 241, 10, 'x'}), "\rx"},
        StripCase{"cr_then_escaped_ff", Bytes({13, 255, 255, 10}), Bytes({13, 255, 10})},
        StripCase{"command_at_end", Bytes({'a', 255, 253}), "a"}),
    [](const ::testing::TestParamInfo<StripCase>& i) { return std::string(i.param.name); });

TEST(Telnet, LongSubnegotiationUsesNoMemoryAndEndsCleanly) {
  // A megabyte inside one subnegotiation: the state struct is all there is.
  TelnetState st = host::telnet::StripOnly();
  std::vector<uint8_t> in = {255, 250, 24};
  in.resize(1 << 20, 'x');
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(host::telnet::Feed(st, in.data(), in.size(), out.data(), nullptr), 0u);
  const uint8_t tail[] = {255, 240, 'o', 'k'};
  EXPECT_EQ(host::telnet::Feed(st, tail, sizeof tail, out.data(), nullptr), 2u);
  EXPECT_EQ(out[0], 'o');
  EXPECT_EQ(out[1], 'k');
}

struct AnswerCase {
  const char* name;
  std::string in;
  std::string reply;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TelnetAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TelnetAnswer, RepliesOnceAndNeverLoops) {
  const AnswerCase& c = GetParam();
  std::string reply;
  EXPECT_EQ(FeedPieces(host::telnet::Answering(), {c.in + "ok"}, &reply), "ok");
  EXPECT_EQ(reply, c.reply);
  for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
    FeedPieces(host::telnet::Answering(), {c.in.substr(0, cut), c.in.substr(cut)}, &reply);
    EXPECT_EQ(reply, c.reply) << "split at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelnetAnswer,
    ::testing::Values(
        // Refusals of options this side does not know.
        AnswerCase{"do_unknown", Bytes({255, 253, 24}), Bytes({255, 252, 24})},
        AnswerCase{"will_unknown", Bytes({255, 251, 31}), Bytes({255, 254, 31})},
        // Agreement, and no second answer when the peer repeats itself.
        AnswerCase{"do_echo", Bytes({255, 253, 1}), Bytes({255, 251, 1})},
        AnswerCase{"do_echo_twice", Bytes({255, 253, 1, 255, 253, 1}), Bytes({255, 251, 1})},
        AnswerCase{"will_sga", Bytes({255, 251, 3}), Bytes({255, 253, 3})},
        AnswerCase{"will_sga_twice", Bytes({255, 251, 3, 255, 251, 3}), Bytes({255, 253, 3})},
        // Switching off what is on is acknowledged once; off stays off quietly.
        AnswerCase{"do_then_dont_echo", Bytes({255, 253, 1, 255, 254, 1}), Bytes({255, 251, 1, 255, 252, 1})},
        AnswerCase{"dont_while_off", Bytes({255, 254, 1}), ""},
        AnswerCase{"wont_while_off", Bytes({255, 252, 3}), ""},
        AnswerCase{"will_then_wont_sga", Bytes({255, 251, 3, 255, 252, 3}),
                   Bytes({255, 253, 3, 255, 254, 3})},
        // Commands other than negotiation need no answer.
        AnswerCase{"nop_and_subneg", Bytes({255, 241, 255, 250, 24, 0, 255, 240}), ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

TEST(Telnet, OwnRequestsAreNotAnsweredAgainWhenConfirmedOrRefused) {
  TelnetState st = host::telnet::Answering();
  std::vector<uint8_t> reply;
  host::telnet::Request(st, true, host::telnet::kOptEcho, true, &reply);
  host::telnet::Request(st, false, host::telnet::kOptSga, true, &reply);
  host::telnet::Request(st, true, host::telnet::kOptEcho, true, &reply);  // already asked: nothing more
  EXPECT_EQ(std::string(reply.begin(), reply.end()), Bytes({255, 251, 1, 255, 253, 3}));
  reply.clear();
  // The peer confirms echo and refuses go-ahead suppression: both settle silently.
  const uint8_t in[] = {255, 253, 1, 255, 252, 3};
  uint8_t out[sizeof in];
  EXPECT_EQ(host::telnet::Feed(st, in, sizeof in, out, &reply), 0u);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(st.local[host::telnet::kOptEcho], host::telnet::OptState::kYes);
  EXPECT_EQ(st.remote[host::telnet::kOptSga], host::telnet::OptState::kNo);
  // Switching echo off goes out once and its acknowledgement is not answered.
  host::telnet::Request(st, true, host::telnet::kOptEcho, false, &reply);
  const uint8_t ack[] = {255, 254, 1};
  host::telnet::Feed(st, ack, sizeof ack, out, &reply);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), Bytes({255, 252, 1}));
  EXPECT_EQ(st.local[host::telnet::kOptEcho], host::telnet::OptState::kNo);
}

TEST(Telnet, TwoAnsweringParsersSettleWithoutLooping) {
  // Two ends that both run this parser: whatever one asks, the exchange dies
  // out after a few rounds.
  TelnetState a = host::telnet::Answering(), b = host::telnet::Answering();
  std::vector<uint8_t> to_b, to_a;
  for (uint8_t opt : {host::telnet::kOptEcho, host::telnet::kOptSga, uint8_t{24}, uint8_t{31}}) {
    host::telnet::Request(a, true, opt, true, &to_b);
    host::telnet::Request(a, false, opt, true, &to_b);
  }
  int rounds = 0;
  while (!to_b.empty() || !to_a.empty()) {
    ASSERT_LT(++rounds, 10) << "negotiation does not settle";
    std::vector<uint8_t> out(to_b.size() + to_a.size() + 1), next_b, next_a;
    host::telnet::Feed(b, to_b.data(), to_b.size(), out.data(), &next_a);
    host::telnet::Feed(a, to_a.data(), to_a.size(), out.data(), &next_b);
    to_b = next_b;
    to_a = next_a;
  }
  // Each end performs echo and go-ahead suppression but lets the peer only
  // suppress go-ahead: that is where both ends agree to stand.
  EXPECT_EQ(a.remote[host::telnet::kOptEcho], host::telnet::OptState::kYes);
  EXPECT_EQ(b.local[host::telnet::kOptEcho], host::telnet::OptState::kYes);
  EXPECT_EQ(a.local[host::telnet::kOptEcho], host::telnet::OptState::kNo);
  EXPECT_EQ(b.remote[host::telnet::kOptEcho], host::telnet::OptState::kNo);
  EXPECT_EQ(a.local[host::telnet::kOptSga], host::telnet::OptState::kYes);
  EXPECT_EQ(a.remote[host::telnet::kOptSga], host::telnet::OptState::kYes);
  EXPECT_EQ(a.local[24], host::telnet::OptState::kNo);
  EXPECT_EQ(a.remote[31], host::telnet::OptState::kNo);
}

}  // namespace
