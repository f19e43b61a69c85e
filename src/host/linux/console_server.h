// The door's side of duolin-console: a Unix socket per node in a 0700
// directory (socket mode 0600), peer credentials checked at accept (only
// the door's own user or root), the whole screen once and then its changes
// to every attached client, keys and lock flags back from the client that
// types. Nothing here blocks: sockets are non-blocking, each client has a
// bounded queue; a client that falls behind is reset with a whole screen,
// one that takes nothing for too long is dropped, a malformed message drops
// that client. The session never waits for a console.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/codec/console_proto.h"
#include "host/host.h"
#include "host/screen.h"

namespace host {

class ConsoleServer {
 public:
  struct Options {
    std::string dir;                      // where the socket goes (made 0700 when missing)
    std::size_t queue_limit = 64 * 1024;  // bytes queued per client before it is reset
    uint64_t stall_ms = 10000;            // a client that takes nothing this long is dropped
    uint64_t hello_ms = 5000;             // time a new client has to say who it is
    std::size_t max_clients = 16;         // clients past the greeting
    // New connections that have not greeted yet, at most this many a second:
    // silent ones cannot crowd out a console that greets at once.
    std::size_t hellos_per_second = 16;
  };
  // What came from the clients in one round.
  struct Events {
    std::vector<Key> keys;           // from the client that types, in order
    std::vector<uint64_t> key_from;  // for each key: the id of the client it came from
    bool locks_set = false;
    uint8_t locks = 0;
    uint8_t locks_toggle = 0;  // flags to flip after any set above
    bool LocksAsked() const { return locks_set || locks_toggle != 0; }
    // The flags the clients asked for, from the host's current ones.
    uint8_t LocksFrom(uint8_t current) const {
      return static_cast<uint8_t>((locks_set ? locks : current) ^ locks_toggle);
    }
    // From the client a shell runs for:
    bool shell_size_set = false;
    console::ShellSize shell_size;
    std::vector<uint8_t> shell_input;
  };

  ConsoleServer() = default;
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;
  ~ConsoleServer() { Stop(); }

  // Serves node's socket; rows: the screen's. False and *error when the
  // directory is not safe (not ours, open to others, a symlink), another
  // live door has the node, or the socket cannot be made.
  bool Start(const Options& opt, int node, int rows, std::string* error);
  // Says goodbye to every client, closes them and removes the socket.
  void Stop();
  bool Running() const { return listen_fd_ >= 0; }
  const std::string& SocketPath() const { return path_; }

  // The listing's data (caller name and activity in CP437).
  void SetInfo(const std::string& caller, const std::string& activity, int64_t since);
  // The lock flags the host keeps; told to every client when they change.
  void SetLocks(uint8_t flags);

  // The speaker's tone (0: silence), told to every console that can hear it.
  void SetTone(unsigned hz);
  // Whether the node pages and the seconds left, told to every console.
  void SetPage(bool paging, int seconds_left);
  // Consoles that are told the tones (version 2, attached or notified).
  std::size_t Hearing() const;

  // The end of the door's turn: every attached client gets the screen's
  // diff, and all it was told since the last push (locks, node data, the
  // page, tones), in one send as far as its socket takes it. The other
  // calls only queue. With nobody watching the screen is not looked at.
  void Push(const Screen& screen, uint64_t now_ms);

  // For the host's one poll(): appends the descriptors to watch.
  // accept_keys: false while the host's key queue is full (the typing
  // client's socket then waits in the kernel).
  void AddPollFds(std::vector<pollfd>* fds, bool accept_keys) const;
  // After poll(): handles the events of the descriptors AddPollFds added
  // (fds points at the first of them, n as many as it added).
  void HandlePoll(const pollfd* fds, std::size_t n, uint64_t now_ms, Events* ev);
  // One poll() of its own (tests; a look between waits).
  void PollOnce(int timeout_ms, uint64_t now_ms, bool accept_keys, Events* ev);

  // A shell for the client with this id (ids start at 1 and are never
  // reused): false when it is not attached. While it runs, the client's
  // kShellSize and kShellInput messages come as events, and its keys stop.
  bool ShellStart(uint64_t id);
  // The shell's output for that client (queued as it is; the caller keeps
  // ShellQueued low so that it never falls behind).
  void ShellOutput(const uint8_t* data, std::size_t n);
  std::size_t ShellQueued() const;
  // The shell ended (or never started): the client takes the screen back.
  void ShellEnd();
  // Whether the client the shell runs for is still there.
  bool ShellClientAlive() const;

  std::size_t Clients() const { return clients_.size(); }
  // The first moment (the clock Push is told) at which a client's limit
  // runs out: a greeting not said in time, a queue the client takes nothing
  // of; UINT64_MAX when none can. A host's wait need not end before it.
  uint64_t NextDeadlineMs() const;
  // Clients past the handshake, watching or typing.
  std::size_t Attached() const;
  // Bytes waiting for the client with this index (tests).
  std::size_t Queued(std::size_t i) const { return i < clients_.size() ? clients_[i]->out.size() : 0; }

 private:
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    console::Reader in;
    std::vector<uint8_t> out;       // bytes not yet taken by the socket
    std::deque<std::size_t> sizes;  // what is left of each queued message
    bool front_started = false;     // the first of them is partly sent
    int strikes = 0;                // resets since the client last took a byte
    bool hello = false;
    uint8_t mode = 0;
    uint16_t version = 0;
    bool reset = false;    // fell behind: the whole screen once the queue is empty
    bool closing = false;  // say nothing more; close once the queue is sent
    bool dead = false;
    console::Frame sent;  // what this client has been sent
    uint64_t since_ms = 0;
    uint64_t progress_ms = 0;  // the last time the socket took bytes (or the queue was empty)
  };

  Client* Find(uint64_t id) const;
  void Accept(uint64_t now_ms, Events* ev);
  std::size_t Greeted() const;
  void Read(Client& c, uint64_t now_ms, Events* ev);
  // One message of a client, by the phase it is in: not yet greeted (only a
  // Hello counts), listening (list and notify: nothing it says counts), or
  // attached (watch and type).
  void Handle(Client& c, const console::Message& m, uint64_t now_ms, Events* ev);
  void HandleGreeting(Client& c, const console::Message& m, uint64_t now_ms);
  void HandleAttached(Client& c, const console::Message& m, Events* ev);
  void Greet(Client& c, const console::Hello& h, uint64_t now_ms);
  void Queue(Client& c, const std::vector<uint8_t>& bytes, uint64_t now_ms);
  void Flush(Client& c, uint64_t now_ms);
  void SendScreen(Client& c, uint8_t bells, uint64_t now_ms);
  void SendState(Client& c, uint64_t now_ms);
  void Drop(Client& c, uint8_t reason);
  void SetTyping(Client* c);
  void Reap(uint64_t now_ms);
  // Tells every client of at least `version` that is not just listing.
  void Tell(const std::vector<uint8_t>& m, uint16_t version, bool screens_only);
  void AddNews(const Client& c, std::vector<uint8_t>* out) const;

  Options opt_;
  int listen_fd_ = -1;
  std::string path_;
  dev_t sock_dev_ = 0;
  ino_t sock_ino_ = 0;
  uid_t own_uid_ = 0;
  int node_ = 0;
  console::Frame current_;
  const Screen* pushed_ = nullptr;  // the screen the last push was given
  uint64_t version_ = ~0ull;
  uint64_t bells_ = 0;
  uint64_t now_ms_ = 0;  // the clock as last told
  console::NodeInfo info_;
  uint8_t locks_ = 0;
  uint16_t tone_ = 0;
  console::Page page_;
  std::vector<std::unique_ptr<Client>> clients_;
  Client* typing_ = nullptr;
  uint64_t next_id_ = 1;
  uint64_t hello_second_ms_ = 0;  // when the current second of new connections began
  std::size_t hello_count_ = 0;   // connections taken in it that had not greeted
  uint64_t shell_id_ = 0;         // the client a shell runs for, 0 none
};

}  // namespace host
