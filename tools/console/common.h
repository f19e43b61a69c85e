// What the modes of duolin-console share: the signals that end or resize
// it, the door's socket (connect, send, receive) and the text it prints.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/codec/console_proto.h"

namespace console_client {

namespace console = host::console;

// Set by the handlers, which also wake the wait through host::signal_pipe.
extern volatile sig_atomic_t g_winch;
extern volatile sig_atomic_t g_quit;  // the signal that ends the console
// The handlers and the pipe (once: the wait for a node and the attach after
// it share them).
void InstallSignals();

uint64_t NowMs();
std::string Utf8(const std::string& cp437);
void Say(FILE* f, const std::string& s);

// A connected socket, non-blocking; -1 with *why and errno on failure.
int Connect(const std::string& path, std::string* why);
bool SendAll(int fd, const std::vector<uint8_t>& b, int timeout_ms);
enum class Got { kMessage, kClosed, kTimeout, kBad };
// The next message from the door, waiting at most until deadline_ms.
Got Receive(int fd, console::Reader& r, console::Message* m, uint64_t deadline_ms);

std::string Pad(std::string s, std::size_t w);
std::string PageMark(const console::Page& p);

}  // namespace console_client
