// The caller record: EXITINFO codec at its byte offsets, the local defaults,
// reading EXITINFO and DORINFO, and the atomic write-back.
#include "core/caller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "bbs/ezycom.h"
#include "support/readers_fixture.h"

namespace {

using core::Caller;
using core::CallerRecord;
using core::kExitInfoSize;
using readers_test::ReadersTest;
using Record = std::array<uint8_t, kExitInfoSize>;

// Copies by iterator range, so zero bytes inside a record survive and the result can be compared
// directly with file contents, which are strings too.
std::string Bytes(const Record& r) { return std::string(r.begin(), r.end()); }

// A record of noise whose string length bytes all fit their fields.
Record Noise(uint32_t seed) {
  // The C++ standard fixes the sequence of mt19937, so a seed gives the same record on each run
  // and a failure can be repeated from its seed.
  std::mt19937 rng(seed);
  Record r;
  for (auto& b : r) b = static_cast<uint8_t>(rng());
  // Each pair is the offset of a length byte and the capacity of its field. The remainder by n + 1
  // brings a random byte into 0 to n: with n = 35, a byte of 200 becomes 200 % 36 = 20. Without
  // this, a length beyond the field would be clamped on the way through the codec and the
  // byte-for-byte comparisons would fail. The pairs must agree with the rows in StrFields.
  for (auto [o, n] :
       {std::pair{9, 35}, {45, 35}, {81, 15}, {107, 14}, {122, 14}, {137, 25}, {457, 35}, {493, 86}})
    r[o] = static_cast<uint8_t>(r[o] % (n + 1));
  return r;
}

// Every numeric field: offset, width in bytes, and how to reach it.
struct NumField {
  const char* name;
  std::size_t offset;
  int width;
  // Widens to 64 bits so that fields of one, two and four bytes share one signature and compare
  // directly with the result of LittleEndian.
  std::function<uint64_t(const CallerRecord&)> get;
  std::function<void(CallerRecord&, uint64_t)> set;
};

// Builds one table row from a member name: the name becomes the trace text, and two lambdas
// without captures become the getter and the setter. The cast through decltype cuts the 64-bit
// value to the member's own type, so one macro serves different widths. Offset and width are given
// by hand rather than taken from CallerRecord, so the table is an independent statement of the
// layout and a shifted field shows up as a mismatch.
#define NUM(field, off, w)                                                                                 \
  NumField {                                                                                               \
#field, off, w,                                                                                        \
        [](const CallerRecord& c)                                                                          \
             -> uint64_t { return c.field; },                                                              \
                                           [](CallerRecord & c,                                            \
                                              uint64_t v) { c.field = static_cast<decltype(c.field)>(v); } \
  }

// A row's width has to be 1, 2 or 4, because the offset test picks its bit pattern by width. The
// vector is built on the first call and handed out by reference afterwards, so callers may keep
// iterating over it.
const std::vector<NumField>& NumFields() {
  static const std::vector<NumField> f = {
      NUM(Baud, 0, 2),
      NUM(ComPort, 4, 1),
      NUM(Security, 97, 2),
      NUM(Attribute1, 99, 1),
      NUM(Attribute2, 100, 1),
      NUM(Attribute3, 101, 1),
      NUM(FileListFlags, 102, 1),
      NUM(LastCall, 163, 4),
      NUM(Calls, 173, 2),
      NUM(Uploads, 175, 2),
      NUM(Downloads, 181, 2),
      NUM(UploadK, 183, 4),
      NUM(DownloadK, 187, 4),
      NUM(FSET_ListLines, 199, 1),
      NUM(FSET_StartRow, 200, 1),
      NUM(BirthYear, 259, 2),
      NUM(BirthMonth, 261, 1),
      NUM(BirthDay, 262, 1),
      NUM(TimeLeft, 274, 2),
      NUM(CarrierDrops, 336, 4),
      NUM(SecondsLeft, 584, 4),
      NUM(RatioCount, 590, 1),
      NUM(CreditCount, 591, 2),
      NUM(RatioK, 593, 1),
      NUM(CreditK, 594, 2),
      NUM(Paged, 826, 1),
      NUM(TimeOn, 929, 4),
  };
  return f;
}
#undef NUM

struct StrField {
  const char* name;
  std::size_t offset;
  // Capacity in characters, not counting the length byte, so a field takes size + 1 bytes.
  // UserName starts at 9 and holds 35, which puts its last character at 44 and the length byte of
  // Handle at 45.
  std::size_t size;
  std::function<std::string(const CallerRecord&)> get;
  std::function<void(CallerRecord&, const std::string&)> set;  // null: never written
};

// The setter uses the member's own string assignment, so the cut to the field's capacity is part
// of what the tests exercise.
#define STR(field, off, n)                                                                             \
  StrField {                                                                                           \
#field, off, n,                                                                                    \
        [](const CallerRecord& c) { return c.field.str(); }, [](CallerRecord & c,                      \
                                                                const std::string& s) { c.field = s; } \
  }

// SysopAlias is written out by hand because STR would give it a setter. Its null setter tells the
// string tests to skip the store and to expect the length byte unchanged.
const std::vector<StrField>& StrFields() {
  static const std::vector<StrField> f = {
      STR(UserName, 9, 35),
      STR(Handle, 45, 35),
      STR(Password, 81, 15),
      STR(DataPhone, 107, 14),
      STR(VoicePhone, 122, 14),
      STR(Location, 137, 25),
      STR(SysopName, 457, 35),
      StrField{"SysopAlias", 493, 86, [](const CallerRecord& c) { return c.SysopAlias.str(); }, nullptr},
  };
  return f;
}
#undef STR

// Starts at the highest byte and shifts down to the lowest, so the bytes 10 27 (hex) give 0x27,
// then 0x2710, which is 10000. It works on the raw array and shares no code with the codec, so
// both cannot be wrong in the same way. The offset plus the width must stay inside the record.
uint64_t LittleEndian(const Record& r, std::size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | r[off + static_cast<std::size_t>(i)];
  return v;
}

// Noise also fills the bytes between the named fields, so this holds only if the record carries
// the bytes it has no member for. A codec that rebuilt the record from its members alone would
// fail here.
TEST(CallerRecordCodec, RoundTripKeepsEveryByte) {
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    Record r = Noise(seed);
    CallerRecord c;
    c.Decode(r.data());
    ASSERT_EQ(Bytes(c.Encode()), Bytes(r)) << "seed " << seed;
    // Decoding in place from its own raw bytes is the same.
    CallerRecord d = c;
    // Source and destination are the same memory here. A Decode that cleared raw before reading
    // its argument would lose the record.
    d.Decode(d.raw.data());
    ASSERT_EQ(Bytes(d.Encode()), Bytes(r));
  }
}

TEST(CallerRecordCodec, EachNumberSitsAtItsOffset) {
  Record r = Noise(7);
  CallerRecord c;
  c.Decode(r.data());
  for (const NumField& f : NumFields()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.get(c), LittleEndian(r, f.offset, f.width));
    // Writing a new value changes exactly that field's bytes.
    CallerRecord m = c;
    // The pattern has no zero byte at any width, so each byte of the field changes and a byte that
    // was not stored cannot pass by chance. For a two-byte field 0x00FF becomes 0x00FF ^ 0xA55A =
    // 0xA5A5.
    uint64_t v = f.get(c) ^ (f.width == 1 ? 0xA5 : f.width == 2 ? 0xA55A : 0xA55A5AA5u);
    f.set(m, v);
    Record out = m.Encode();
    EXPECT_EQ(LittleEndian(out, f.offset, f.width), v);
    // Checks the rest of the record against the original noise, so a store that is too wide or
    // lands one byte off is caught in the neighbouring field. ASSERT stops at the first wrong byte
    // instead of reporting up to a whole record of them.
    for (std::size_t i = 0; i < kExitInfoSize; ++i)
      if (i < f.offset || i >= f.offset + static_cast<std::size_t>(f.width)) {
        ASSERT_EQ(out[i], r[i]) << "byte " << i;
      }
  }
}

// A stored string is a length byte followed by its characters, and whatever lies after the text
// within the field is leftover from earlier contents. Encode has to leave that leftover alone,
// otherwise an unrelated store would alter bytes that other programs may compare or read.
TEST(CallerRecordCodec, StringsKeepTheBytesAfterTheirText) {
  Record r = Noise(11);
  CallerRecord c;
  c.Decode(r.data());
  for (const StrField& f : StrFields()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.get(c), std::string(reinterpret_cast<const char*>(&r[f.offset + 1]), r[f.offset]));
    // A std::function made from nullptr tests false, so the SysopAlias row is checked for reading
    // only.
    if (!f.set) continue;
    CallerRecord m = c;
    f.set(m, "Bo");
    Record out = m.Encode();
    EXPECT_EQ(out[f.offset], 2);
    EXPECT_EQ(out[f.offset + 1], 'B');
    EXPECT_EQ(out[f.offset + 2], 'o');
    // Storing a two-letter text may touch three bytes, the length and the two letters. For
    // UserName these are 9, 10 and 11, and from 12 on the old noise has to remain even though it
    // lies inside the field.
    for (std::size_t i = 0; i < kExitInfoSize; ++i)
      if (i < f.offset || i > f.offset + 2) {
        ASSERT_EQ(out[i], r[i]) << "byte " << i;
      }
    // A text longer than the field is cut on store and never spills over.
    f.set(m, std::string(200, 'x'));
    out = m.Encode();
    // 200 characters exceed the largest field, 86, so the cut applies to each row. The byte looked
    // at next is the first one behind the field: for UserName that is 9 + 35 + 1 = 45, the length
    // byte of Handle, which a spill would overwrite first.
    EXPECT_EQ(out[f.offset], f.size);
    EXPECT_EQ(out[f.offset + f.size + 1], r[f.offset + f.size + 1]);
  }
}

// The member can be assigned in memory, but Encode leaves its bytes as Decode found them. The
// whole record is compared, so neither the length byte nor the text of the alias may change.
TEST(CallerRecordCodec, SysopAliasIsNeverWritten) {
  Record r = Noise(3);
  CallerRecord c;
  c.Decode(r.data());
  c.SysopAlias = "Somebody Else";
  EXPECT_EQ(Bytes(c.Encode()), Bytes(r));
}

TEST(CallerRecordCodec, OverlongLengthBytesAreClampedToTheField) {
  // 87 is one more than the largest capacity in StrFields, so each of the three lengths is too
  // long for each field. The explicit uint8_t keeps the element type of the list equal to that of
  // the record bytes.
  for (uint8_t len : {uint8_t{87}, uint8_t{200}, uint8_t{255}}) {
    Record r = Noise(5);
    // Overwrites the lengths that Noise had made fit, which is the one property of a noise record
    // this test must not have.
    for (const StrField& f : StrFields()) r[f.offset] = len;
    CallerRecord c;
    c.Decode(r.data());
    Record out = c.Encode();
    for (const StrField& f : StrFields()) {
      SCOPED_TRACE(std::string(f.name) + " length " + std::to_string(len));
      // The text read is the full capacity of the field and stops there, so it never runs into the
      // next field.
      EXPECT_EQ(f.get(c), std::string(reinterpret_cast<const char*>(&r[f.offset + 1]), f.size));
      // Written back with a length that fits; the BBS's own alias stays as it was.
      EXPECT_EQ(out[f.offset], f.set ? f.size : len);
    }
    // Nothing but the length bytes changed.
    for (const StrField& f : StrFields()) out[f.offset] = r[f.offset];
    EXPECT_EQ(Bytes(out), Bytes(r));
  }
}

class CallerFiles : public ReadersTest {
 protected:
  // Places a constants block in the global bbs::Ezy, from which SetLocalDefaults takes the sysop's
  // name, alias and town. It has to run before SetLocalDefaults, as the strings are picked up at
  // that call.
  void InstallSysop() {
    std::string img = testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town");
    std::copy(img.begin(), img.end(), bbs::Ezy.BbsConstants.begin());
  }
  // Overwrites the global Caller as a side effect, so calling it both puts the defaults in place
  // and returns the bytes to compare with later. A test that needs sysop strings in them calls
  // InstallSysop first.
  std::string LocalDefaultsBytes() {
    bbs::SetLocalDefaults();
    return Bytes(Caller.Encode());
  }
};

TEST_F(CallerFiles, LocalDefaultsDescribeTheSysop) {
  InstallSysop();
  // A value other than the default, so the later check for 5 proves that SetLocalDefaults assigns
  // it. The expected record below has no place for these minutes, which is why they are checked on
  // the member.
  Caller.InactivityMinutes = 9;
  bbs::SetLocalDefaults();
  EXPECT_EQ(Caller.UserName, "Mara Quill");
  EXPECT_EQ(Caller.SysopName, "Mara Quill");
  EXPECT_EQ(Caller.Handle, "Sysop");
  EXPECT_EQ(Caller.Location, "Harbour Town");
  EXPECT_EQ(Caller.InactivityMinutes, 5);

  // Starts as all zeros, so the final comparison also demands that bytes not set below are zero in
  // the defaults.
  Record expect{};
  // Writes the length byte at off and the characters behind it. A name of 10 letters at offset 9
  // gives byte 9 the value 10 and puts the text in bytes 10 to 19.
  auto put = [&](std::size_t off, const std::string& s) {
    expect[off] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), expect.begin() + static_cast<long>(off) + 1);
  };
  put(9, "Mara Quill");
  put(45, "Sysop");
  put(137, "Harbour Town");
  put(457, "Mara Quill");
  text::PutU16(&expect[97], 60000);
  // Offsets 325, 273, 191 and 580 have no row in NumFields, so their default values are pinned by
  // position here.
  expect[325] = 1;
  expect[273] = 90;
  expect[191] = 24;
  text::PutU32(&expect[580], 6000);
  text::PutU16(&expect[274], 100);
  EXPECT_EQ(Bytes(Caller.Encode()), Bytes(expect));
}

TEST_F(CallerFiles, LocalDefaultsClampOverlongConstantsStrings) {
  bbs::Ezy.BbsConstants[50] = 255;
  bbs::Ezy.BbsConstants[86] = 255;
  bbs::Ezy.BbsConstants[122] = 255;
  for (std::size_t i = 51; i < 160; ++i) bbs::Ezy.BbsConstants[i] = 'a';
  bbs::SetLocalDefaults();
  // Each text comes out at the capacity of its Caller field, 35, 35 and 25, and not at the longer
  // length stored in the constants.
  EXPECT_EQ(Caller.UserName.size(), 35u);
  EXPECT_EQ(Caller.Handle.size(), 35u);
  EXPECT_EQ(Caller.Location.size(), 25u);
}

TEST_F(CallerFiles, ExitInfoIsReadWholeAndOnlyTheFirstRecord) {
  Record r = Noise(21);
  Record second = Noise(22);
  struct Case {
    std::string file_name;
    std::string bytes;
  };
  // Covers both spellings of the name, a second record behind the first and a single stray byte.
  // Extra bytes are no error; they are neither decoded nor removed, as the last check in the loop
  // reads the file back.
  for (const Case& c : {Case{"exitinfo.1", Bytes(r)}, Case{"EXITINFO.1", Bytes(r)},
                        Case{"exitinfo.1", Bytes(r) + Bytes(second)}, Case{"exitinfo.1", Bytes(r) + "x"}}) {
    SCOPED_TRACE(c.file_name + " of " + std::to_string(c.bytes.size()));
    Fresh();
    Write(c.file_name, c.bytes);
    core::ReadExitInfo();
    EXPECT_EQ(Bytes(Caller.Encode()), Bytes(r));
    EXPECT_EQ(Read(c.file_name), c.bytes);
  }
}

TEST_F(CallerFiles, ExitInfoNameFollowsTheNode) {
  Record r = Noise(23);
  Write("exitinfo.12", Bytes(r));
  // A decoy under the name for node 1, with different noise. Cutting the node number 12 to its
  // first digit would read this one.
  Write("exitinfo.1", Bytes(Noise(24)));
  core::Session.Node = 12;
  core::ReadExitInfo();
  EXPECT_EQ(Bytes(Caller.Encode()), Bytes(r));
}

TEST_F(CallerFiles, MissingExitInfoKeepsTheLocalDefaultsSilently) {
  InstallSysop();
  std::string defaults = LocalDefaultsBytes();
  core::ReadExitInfo();
  EXPECT_EQ(Bytes(Caller.Encode()), defaults);
  // A local start without a drop file is normal, so nothing may be printed.
  EXPECT_TRUE(sim_->console.empty());
}

// A short record is the runtime's read error; a record that cannot be
// opened at all ends the run before the session starts (no session, exit
// code 66), as a missing DORINFO file does.
TEST_F(CallerFiles, ShortExitInfoIsARunTimeErrorAndAnUnreadableOneNoSession) {
  struct Case {
    std::size_t size;
    bool directory;
    int code;
  };
  // A file of 1027 bytes still counts as short. Code 100 is taken from the run-time error and code
  // 66 from the end of the process, so the expected number also tells which of the two ways out
  // was used.
  for (Case c : {Case{0, false, 100}, Case{1, false, 100}, Case{1027, false, 100}, Case{0, true, 66}}) {
    SCOPED_TRACE(c.size);
    Fresh();
    InstallSysop();
    std::string defaults = LocalDefaultsBytes();
    std::string bytes(c.size, '\x42');
    if (c.directory) {
      std::filesystem::create_directory(Path("exitinfo.1"));
    } else {
      Write("exitinfo.1", bytes);
    }
    // Stays -1 when nothing is thrown, so a quiet return fails the comparison in each case.
    int code = -1;
    try {
      core::ReadExitInfo();
    } catch (const rt::RunTimeError& e) {
      code = e.code;
    } catch (const rt::ProcessEnd& e) {
      code = e.exit_code;
      EXPECT_EQ(e.why, rt::EndWhy::kUnreadable);
      // DOS error 5 is access denied, here the result of finding a directory where a file should
      // be opened.
      EXPECT_EQ(e.dos_error, 5);
      EXPECT_EQ(e.file, Path("exitinfo.1"));
    }
    EXPECT_EQ(code, c.code);
    // Caller must still hold the defaults after a failed read. This requires that the record is
    // complete before it is decoded into Caller; reading straight into it would leave a mixture of
    // both.
    EXPECT_EQ(Bytes(Caller.Encode()), defaults);  // nothing half-read
    if (!c.directory) {
      EXPECT_EQ(Read("exitinfo.1"), bytes);
    }
  }
}

TEST_F(CallerFiles, ExitInfoInALongSystemPathIsFound) {
  // Longer than the 79 characters the optional-file test looks at.
  std::string deep = std::string(60, 'd') + "/" + std::string(30, 'e');
  std::filesystem::create_directories(Path(deep));
  core::Session.SystemPath = Path(deep) + "/";
  // Guards the setup: 10 is the length of the name exitinfo.1. The two directory names alone make
  // 60 + 1 + 30 = 91 characters, so the full path passes 79 wherever the fixture's directory lies.
  ASSERT_GT(core::Session.SystemPath.size() + 10, 79u);
  Record r = Noise(31);
  Write(deep + "/exitinfo.1", Bytes(r));
  core::ReadExitInfo();
  EXPECT_EQ(Bytes(Caller.Encode()), Bytes(r));
}

// ------------------------------------------------------------- DORINFO

struct DorCase {
  // The text for the trace, the file to write and the values expected in Caller after reading it.
  const char* what;
  std::string file;
  uint8_t com;
  uint16_t baud;
  std::string name;
  std::string location;
  uint16_t security;
  uint16_t time;
};

// Puts the line end after the last line too. The case without a final line end is therefore
// written out by hand in the table.
std::string Lines(const std::vector<std::string>& l, const char* eol = "\r\n") {
  std::string s;
  for (const auto& x : l) s += x + eol;
  return s;
}

std::vector<std::string> Std(std::string l4, std::string l6, std::string first, std::string last,
                             std::string loc, std::string sec, std::string time) {
  return {"HARBOUR BBS", "MARA", "QUILL", l4, "38400 BAUD,N,8,1", l6, first, last, loc, "1", sec, time};
}

TEST_F(CallerFiles, DorinfoLineTable) {
  // 30 letters, a blank and 10 letters make 41 characters. The cut to 35 leaves 30 + 1 + 4, hence
  // the expected four B.
  const std::string a30(30, 'A'), b10(10, 'B');
  // The port is the single digit after COM, so COM10 gives 1. Numbers are read as 32 bits and keep
  // the low 16: 70000 - 65536 = 4464, 131132 - 131072 = 60, and -65535 gives 1. A leading blank is
  // accepted, but a trailing one makes the text no number, which counts as 0. Lines that are
  // missing read as empty and still replace the defaults, so a file of four lines leaves an empty
  // name and security 0.
  const std::vector<DorCase> cases = {
      {"ordinary", Lines(Std("COM1", "38400", "Ada", "Lovelace", "London", "100", "60")), 1, 38400,
       "Ada Lovelace", "London", 100, 60},
      {"LF only", Lines(Std("COM2", "2400", "Ada", "Lovelace", "London", "10", "5"), "\n"), 2, 2400,
       "Ada Lovelace", "London", 10, 5},
      {"CR only", Lines(Std("COM3", "9600", "Ada", "B", "X", "1", "2"), "\r"), 3, 9600, "Ada B", "X", 1, 2},
      {"no line end at the end", "A\r\nB\r\nC\r\nCOM4\r\nx\r\n1200\r\nAda\r\nL\r\nLoc\r\n1\r\n7\r\n8", 4,
       1200, "Ada L", "Loc", 7, 8},
      {"speed on line 6, not 5", Lines(Std("COM2", "0", "Ada", "L", "X", "1", "1")), 2, 0, "Ada L", "X", 1,
       1},
      {"COM10", Lines(Std("COM10", "1", "A", "B", "C", "1", "1")), 1, 1, "A B", "C", 1, 1},
      {"COM0", Lines(Std("COM0", "1", "A", "B", "C", "1", "1")), 0, 1, "A B", "C", 1, 1},
      {"COM", Lines(Std("COM", "1", "A", "B", "C", "1", "1")), 0, 1, "A B", "C", 1, 1},
      {"COMx", Lines(Std("COMx", "1", "A", "B", "C", "1", "1")), 0, 1, "A B", "C", 1, 1},
      {"huge numbers keep the low 16 bits", Lines(Std("COM1", "70000", "A", "B", "C", "65537", "131132")), 1,
       4464, "A B", "C", 1, 60},
      {"negative and hex", Lines(Std("COM1", "-1", "A", "B", "C", "$FFFF", "-65535")), 1, 65535, "A B", "C",
       65535, 1},
      {"beyond 32 bits is no number", Lines(Std("COM1", "99999999999", "A", "B", "C", "4294967296", "x")), 1,
       0, "A B", "C", 0, 0},
      {"non-numbers", Lines(Std("COM1", "fast", "A", "B", "C", "12 ", "1.5")), 1, 0, "A B", "C", 0, 0},
      {"leading blanks", Lines(Std("COM1", "  300", "A", "B", "C", " 20", " 30")), 1, 300, "A B", "C", 20,
       30},
      {"30 + 10 name is cut to 35", Lines(Std("COM1", "1", a30, b10, "C", "1", "1")), 1, 1, a30 + " BBBB",
       "C", 1, 1},
      {"40-letter first name", Lines(Std("COM1", "1", std::string(40, 'F'), "L", "C", "1", "1")), 1, 1,
       std::string(35, 'F'), "C", 1, 1},
      {"empty last name leaves no blank", Lines(Std("COM1", "1", "Ada", "", "C", "1", "1")), 1, 1, "Ada", "C",
       1, 1},
      {"trailing blanks trimmed", Lines(Std("COM1", "1", "Ada  ", "  ", "C", "1", "1")), 1, 1, "Ada", "C", 1,
       1},
      {"long location", Lines(Std("COM1", "1", "A", "B", std::string(40, 'L'), "1", "1")), 1, 1, "A B",
       std::string(25, 'L'), 1, 1},
      {"only four lines", Lines({"BBS", "S", "Q", "COM2"}), 2, 0, "", "", 0, 0},
      {"empty file", "", 0, 0, "", "", 0, 0},
      {"^Z ends the file", Lines({"BBS", "S", "Q", "COM2", "x", "2400", "Ada\x1a", "Lovelace", "London"}), 2,
       2400, "Ada", "", 0, 0},
      {"lines after the twelfth are not read",
       Lines(Std("COM1", "1", "A", "B", "C", "1", "2")) + Lines({"999", "junk"}), 1, 1, "A B", "C", 1, 2},
  };
  for (const DorCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    InstallSysop();
    // Fills the fields before reading, so the cases that expect an empty name or zero prove that
    // ReadDorinfo overwrites the defaults rather than skipping absent lines.
    bbs::SetLocalDefaults();
    Write("DORINFO1.DEF", c.file);
    core::ReadDorinfo();
    EXPECT_EQ(Caller.ComPort, c.com);
    EXPECT_EQ(Caller.Baud, c.baud);
    EXPECT_EQ(Caller.UserName, c.name);
    EXPECT_EQ(Caller.Location, c.location);
    EXPECT_EQ(Caller.Security, c.security);
    EXPECT_EQ(Caller.TimeLeft, c.time);
    // The rest stays as the local defaults left it.
    EXPECT_EQ(Caller.Handle, "Sysop");
    EXPECT_EQ(Caller.SysopName, "Mara Quill");
    EXPECT_TRUE(Caller.Password.empty());
    // The byte that the local defaults set to 1. DORINFO has no line for it, so reading must not
    // reset the raw record.
    EXPECT_EQ(Caller.raw[325], 1);
  }
}

TEST_F(CallerFiles, DorinfoNameFollowsTheNodeOrTheOption) {
  Write("dorinfo7.def", Lines(Std("COM2", "1", "Node", "Seven", "C", "1", "1")));
  // A decoy for node 1, present while the node is 7.
  Write("dorinfo1.DEF", Lines(Std("COM1", "1", "Node", "One", "C", "1", "1")));
  Write("other/drop.txt", Lines(Std("COM3", "1", "By", "Option", "C", "1", "1")));
  core::Session.Node = 7;
  core::ReadDorinfo();
  EXPECT_EQ(Caller.UserName, "Node Seven");
  // The node stays 7 and its file still exists, so this shows that the option takes precedence.
  // The path is given in capitals while the file is in lower case, so an explicit path is matched
  // without regard to case as well.
  core::Session.DorinfoPath = Path("other/DROP.TXT");
  core::ReadDorinfo();
  EXPECT_EQ(Caller.UserName, "By Option");
}

TEST_F(CallerFiles, MissingDorinfoEndsTheRunQuietly) {
  struct Case {
    std::string option;  // /D path, or empty for the node's own file
    std::string shown;
  };
  for (const Case& c : {Case{"", "dorinfo1.DEF"}, Case{"missing.def", "missing.def"}}) {
    SCOPED_TRACE(c.shown);
    Fresh();
    // With /D a dorinfo1.DEF in the system directory does not count.
    if (!c.option.empty()) Write("dorinfo1.DEF", "x\r\n");
    core::Session.DorinfoPath = c.option;
    // The node's own file is reported with its directory in front, while a path given by option is
    // shown exactly as it was entered.
    std::string expect = "dorinfo not found: " + (c.option.empty() ? Dir() + c.shown : c.shown);
    int code = -1;
    try {
      core::ReadDorinfo();
    } catch (const rt::ProcessEnd& e) {
      code = e.exit_code;
    }
    EXPECT_EQ(code, 66);
    EXPECT_EQ(sim_->console, expect + "\n");
  }
}

// A drop file that is there but cannot be opened (here a directory; as root
// a file's mode would not keep the test out) is no session either, for a
// DORINFO and for a DOOR32.SYS.
TEST_F(CallerFiles, UnreadableDropFileEndsTheRunBeforeItStarts) {
  // The empty name stands for the node's own file, reached without an option; door32.sys is
  // reached through DorinfoPath. Both go through ReadDorinfo and must end in the same way.
  for (const std::string& name : {std::string(), std::string("door32.sys")}) {
    SCOPED_TRACE(name);
    Fresh();
    const std::string file = name.empty() ? Path("dorinfo1.DEF") : Path(name);
    std::filesystem::create_directory(file);
    core::Session.DorinfoPath = name.empty() ? "" : file;
    int code = -1;
    try {
      core::ReadDorinfo();
    } catch (const rt::ProcessEnd& e) {
      code = e.exit_code;
      EXPECT_EQ(e.why, rt::EndWhy::kUnreadable);
      EXPECT_EQ(e.dos_error, 5);
      EXPECT_EQ(e.file, file);
    }
    EXPECT_EQ(code, 66);
  }
}

// ----------------------------------------------------------- write-back

TEST_F(CallerFiles, WriteBackReplacesTheRecordUnderItsOwnName) {
  Record old = Noise(41);
  Write("EXITINFO.1", Bytes(old));
  core::ReadExitInfo();
  Caller.TimeLeft = 17;
  Caller.Paged = 0;
  Caller.UserName = "Changed";
  core::WriteBackExitInfo();
  // Builds the expected bytes from the old record with a second object, so the comparison covers
  // the untouched bytes as well as the three changed fields.
  CallerRecord expect;
  expect.Decode(old.data());
  expect.TimeLeft = 17;
  expect.Paged = 0;
  expect.UserName = "Changed";
  EXPECT_EQ(Read("EXITINFO.1"), Bytes(expect.Encode()));
  // No second spelling, no temporary file left behind.
  std::vector<std::string> names;
  // Lists the directory rather than asking for certain names, so a leftover under any name fails
  // the test, as would a second file in lower case beside the original.
  for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"EXITINFO.1"});
}

TEST_F(CallerFiles, WriteBackWithoutAFileWritesTheLocalDefaults) {
  InstallSysop();
  std::string defaults = LocalDefaultsBytes();
  core::Session.Node = 3;
  // With no existing file there is no spelling to keep, so the name is the lower-case one with the
  // node number, exitinfo.3.
  core::WriteBackExitInfo();
  EXPECT_EQ(Read("exitinfo.3"), defaults);
}

TEST_F(CallerFiles, WriteBackIsAtomic) {
  // A reader that opened the old record (here: a second link to it) keeps
  // a whole old record; the new one arrives whole under the name.
  Record old = Noise(51);
  Write("exitinfo.1", Bytes(old));
  // A hard link is a second name for the same file data. Writing into the existing file would
  // change what is read through held, while putting a new file under the old name leaves held with
  // the old record.
  ASSERT_EQ(::link(Path("exitinfo.1").c_str(), Path("held").c_str()), 0);
  core::ReadExitInfo();
  Caller.TimeOn = 9;
  core::WriteBackExitInfo();
  EXPECT_EQ(Read("held"), Bytes(old));
  EXPECT_EQ(Read("exitinfo.1"), Bytes(Caller.Encode()));
}

TEST_F(CallerFiles, FailedWriteBackIsARunTimeErrorAndLeavesTheOldFile) {
  // A directory where the record should be, and a missing system directory.
  std::filesystem::create_directory(Path("exitinfo.1"));
  // DOS error 5 is access denied and 3 is path not found, so the two causes stay distinguishable
  // to the caller. The directory must still be there afterwards, as a failed write-back may not
  // clear the way by removing what it finds.
  EXPECT_EQ(ErrorOf(core::WriteBackExitInfo), 5);
  EXPECT_TRUE(std::filesystem::is_directory(Path("exitinfo.1")));
  core::Session.SystemPath = Path("gone/");
  EXPECT_EQ(ErrorOf(core::WriteBackExitInfo), 3);
}

TEST_F(CallerFiles, WriteBackIntoAReadOnlyDirectoryKeepsTheOldRecord) {
  // Permission bits do not stop root, so the write would succeed and the expectation below would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  Record old = Noise(61);
  std::filesystem::create_directory(Path("ro"));
  Write("ro/exitinfo.1", Bytes(old));
  // Mode 0555 still allows the record to be found and read but forbids creating or renaming
  // entries. The record itself stays writable, so a fallback that wrote into it directly would
  // succeed, and the last check would notice.
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  core::Session.SystemPath = Path("ro/");
  core::ReadExitInfo();
  Caller.TimeOn = 5;
  EXPECT_EQ(ErrorOf(core::WriteBackExitInfo), 5);
  ::chmod(Path("ro").c_str(), 0755);
  EXPECT_EQ(Read("ro/exitinfo.1"), Bytes(old));
}

}  // namespace
