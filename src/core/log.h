// The node log KQLOG.<node>, the chat log DUOLIN<node>.LOG and the shared
// date-time record `Now`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

struct DateTimeRec {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;

  void Reset() { *this = DateTimeRec{}; }
};

extern DateTimeRec Now;

struct LogState {
  int node_log = -1;  // handle while open
  int chat_log = -1;
  // Bytes each log has grown by in this session, and whether it was cut.
  int64_t node_written = 0, chat_written = 0;
  bool node_cut = false, chat_cut = false;
  // Chat-log lines of the turn not yet written: a paste's lines go out
  // together when its echoes do (FlushChatLog).
  std::string chat_pending;

  void Reset() { *this = LogState{}; }
};
extern LogState Logs;

void GetNow();
// Packed DOS date-time of `Now` (high word date, low word time).
uint32_t PackedNow();

void OpenNodeLog();  // ends the run when the log cannot be created
void LogLine(std::string_view text);
void CloseNodeLog();

void OpenChatLog();
// The line joins the turn's chat-log lines; FlushChatLog writes them.
void ChatLogLine(std::string_view text);
// The turn's chat-log lines in one write; on a disk that takes only part,
// line by line, so that every whole line that fits is kept.
void FlushChatLog();
void CloseChatLog();  // writes what is pending first, errors left out

// "> HH:MM:SS text" of `Now`.
std::string StampedLine(std::string_view text);

// The line a log ends with once its session has used up Session.LogCapBytes.
std::string LogCutText();

}  // namespace core
