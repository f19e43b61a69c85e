// The console protocol between the door and duolin-console, as data: the
// message numbers (never reused), the handshake with its version, and pure
// encoders and decoders that check every length before reading. Screens go
// as diffs: RenderScreen(last_sent, current) gives the bytes that bring a
// client from what it was sent to what the door shows now; the whole screen
// is the diff against a blank one. No system calls here.
//
// Every message: type (u8), payload length (u32, little-endian), payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/key.h"
#include "host/screen.h"

namespace host::console {

// Version 2 added the speaker's tones, the page notice and the notify mode;
// version 3 the lock toggles. The door still serves version 1 clients, and
// sends them nothing newer.
constexpr uint16_t kVersion = 3;
constexpr uint16_t kMinVersion = 1;
constexpr char kMagic[4] = {'D', 'U', 'O', 'C'};
constexpr std::size_t kHeaderSize = 5;

// Message numbers. A number once used keeps its meaning for ever; new
// messages take new numbers.
enum MsgType : uint8_t {
  kHello = 1,         // client -> door: magic, version, mode
  kWelcome = 2,       // door -> client: version, node, rows, columns
  kNodeInfo = 3,      // door -> client: since, process, caller, activity
  kScreen = 4,        // door -> client: a screen diff
  kKeys = 5,          // client -> door: BIOS (character, scan code) pairs
  kLocks = 6,         // both ways: Scroll/Num/Caps Lock flags
  kTakeKeyboard = 7,  // client -> door: this client types from now on
  kKeyboard = 8,      // door -> client: whether this client types
  kBye = 9,           // door -> client: why the door closes the connection
  kTone = 10,         // door -> client (version 2): the speaker's tone in Hz, 0 silence
  kPage = 11,         // door -> client (version 2): whether the node pages, seconds left
  // The sysop's shell, run for the console that asked for it:
  kShellStart = 20,   // door -> client: step aside for a shell; answer with kShellSize
  kShellSize = 21,    // client -> door: its terminal's rows, columns and type (again on a resize)
  kShellInput = 22,   // client -> door: bytes typed on its terminal
  kShellOutput = 23,  // door -> client: bytes the shell wrote
  kShellEnd = 24,     // door -> client: the shell ended; take the screen back
  // Version 3: a lock key pressed on a console flips the door's own flags,
  // so toggles sent together all count (not computed from a stale copy).
  kLockToggle = 30,  // client -> door: the lock flags to flip
};
// Whether this version knows the number. The console skips a message it
// does not know by its length: a newer door may say more than it reads.
bool KnownType(uint8_t type);

// Largest payload each side accepts; a longer length is a malformed message.
constexpr std::size_t kMaxToDoor = 1024;
constexpr std::size_t kMaxToClient = 256 * 1024;
constexpr std::size_t kMaxKeysPerMessage = kMaxToDoor / 2;

enum Mode : uint8_t {
  kModeList = 1,    // Welcome and NodeInfo, then the door closes
  kModeWatch = 2,   // the screen, read-only until TakeKeyboard
  kModeType = 3,    // the screen, and this client takes the keyboard
  kModeNotify = 4,  // version 2: no screen; NodeInfo, Page and Tone as they change
};

enum ByeReason : uint8_t {
  kByeSessionEnded = 1,
  kByeRefused = 2,  // another user's process
  kByeVersion = 3,
  kByeTooSlow = 4,
  kByeMalformed = 5,
  kByeFull = 6,  // too many clients
};
const char* ByeText(uint8_t reason);

constexpr uint8_t kLockMask = kbflag::kScrollLock | kbflag::kNumLock | kbflag::kCapsLock;

struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

// Splits a byte stream into messages. Bytes are appended to buf; Next takes
// one complete message off its front.
struct Reader {
  std::vector<uint8_t> buf;
  std::size_t max_payload = kMaxToDoor;
};
enum class ReadResult { kNeedMore, kMessage, kMalformed };
ReadResult Next(Reader& r, Message* out);

struct Hello {
  uint16_t version = kVersion;
  uint8_t mode = kModeType;
};
struct Welcome {
  uint16_t version = kVersion;
  uint8_t node = 0;
  uint8_t rows = 25;
  uint8_t cols = Screen::kCols;
};
struct NodeInfo {
  int64_t since = 0;  // seconds since 1970, UTC
  uint32_t pid = 0;
  std::string caller;    // CP437, at most 255 bytes
  std::string activity;  // CP437, at most 255 bytes
};

void EncodeHello(const Hello& h, std::vector<uint8_t>* out);
void EncodeWelcome(const Welcome& w, std::vector<uint8_t>* out);
void EncodeNodeInfo(const NodeInfo& n, std::vector<uint8_t>* out);
void EncodeKeys(const Key* keys, std::size_t n, std::vector<uint8_t>* out);  // n <= kMaxKeysPerMessage
void EncodeLocks(uint8_t flags, std::vector<uint8_t>* out);
void EncodeLockToggle(uint8_t flags, std::vector<uint8_t>* out);
void EncodeTakeKeyboard(std::vector<uint8_t>* out);
void EncodeKeyboard(bool typing, std::vector<uint8_t>* out);
void EncodeBye(uint8_t reason, std::vector<uint8_t>* out);
void EncodeTone(uint16_t hz, std::vector<uint8_t>* out);
struct Page {
  bool paging = false;
  int16_t seconds_left = 0;  // below 0 when a tune line plays past the end
};
void EncodePage(const Page& p, std::vector<uint8_t>* out);

struct ShellSize {
  uint16_t rows = 25;
  uint16_t cols = Screen::kCols;
  std::string term;  // letters, digits and ".+-_" only, at most 63
};
constexpr std::size_t kMaxTermName = 63;
void EncodeShellStart(std::vector<uint8_t>* out);
void EncodeShellSize(const ShellSize& s, std::vector<uint8_t>* out);
// n bytes in as many messages as their limit needs.
void EncodeShellBytes(uint8_t type, const uint8_t* data, std::size_t n, std::vector<uint8_t>* out);
void EncodeShellEnd(std::vector<uint8_t>* out);
bool DecodeShellSize(const Message& m, ShellSize* s);
// kShellInput or kShellOutput: its bytes appended (never empty).
bool DecodeShellBytes(const Message& m, uint8_t type, std::vector<uint8_t>* bytes);

// Decoders: false for a message of another type or a payload that is not
// exactly what the type allows. A Hello of a version the door does not
// serve decodes (with its version) so that the door can answer it properly.
bool DecodeHello(const Message& m, Hello* h);
bool DecodeWelcome(const Message& m, Welcome* w);
bool DecodeNodeInfo(const Message& m, NodeInfo* n);
bool DecodeKeys(const Message& m, std::vector<Key>* keys);
bool DecodeLocks(const Message& m, uint8_t* flags);
// At least one lock flag, and nothing else.
bool DecodeLockToggle(const Message& m, uint8_t* flags);
bool DecodeKeyboard(const Message& m, bool* typing);
bool DecodeBye(const Message& m, uint8_t* reason);
bool DecodeTone(const Message& m, uint16_t* hz);
bool DecodePage(const Message& m, Page* p);

// What a client shows: the cells, the cursor (absolute, 1-based).
struct Frame {
  int rows = 0;
  std::vector<Cell> cells;  // rows * 80
  uint8_t cursor_col = 1, cursor_row = 1;
  bool cursor_visible = true;
  bool operator==(const Frame& o) const = default;
};
// A blank screen: spaces in light grey on black, cursor at the top left.
Frame BlankFrame(int rows);
Frame FrameOf(const Screen& s);

// Appends the kScreen message that turns last into cur (nothing when they
// are equal and no bell rang). from_blank: the client starts over from a
// blank frame first (last must then be the blank frame). Frames of
// different sizes are rendered as the whole of cur from blank.
void RenderScreen(const Frame& last, const Frame& cur, uint8_t bells, bool from_blank,
                  std::vector<uint8_t>* out);
// Applies a kScreen message to f; false (f untouched) when it does not fit f.
bool ApplyScreen(const Message& m, Frame* f, uint8_t* bells);

// Where the sockets live: the setting (DUOLIN_CONSOLE_DIR) when given, else
// $XDG_RUNTIME_DIR/duolin, else /tmp/duolin-<uid>.
std::string ConsoleDir(std::string_view setting, std::string_view xdg_runtime_dir, unsigned uid);
std::string SocketName(int node);  // "node<N>.sock"
// The node of a socket's file name; false for any other name.
bool ParseSocketName(std::string_view name, int* node);

}  // namespace host::console
