// duolin-web's server: HTTP and WebSocket with Boost.Beast on one
// single-threaded io_context; the door's side is the console protocol over
// each node's Unix socket, through the same codec duolin-console uses.
#include "web/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "host/codec/console_proto.h"
#include "host/codec/cp437.h"
#include "host/linux/console_dir.h"
#include "host/linux/spawn.h"
#include "host/version.h"
#include "web/access.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol::socket;
namespace console = host::console;

namespace {

// Monotonic, so setting the system clock neither refills nor drains the buckets that Failed keeps.
// Only differences between two values mean something.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Flushed at once, so a program reading the address from a pipe gets it while the server runs on.
void Say(FILE* f, const std::string& s) {
  std::fputs(s.c_str(), f);
  std::fflush(f);
}

// Callers' names and activities arrive from the door in CP437 and must become UTF-8 before they go
// into JSON or to the page command.
std::string Utf8(const std::string& cp437) {
  std::string s;
  for (char c : cp437) s += host::Cp437ToUtf8(static_cast<uint8_t>(c));
  return s;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What the browser pages are made of, read once at the start.
struct Asset {
  std::string type;
  std::string body;
};

// Also decides which files are served at all: RunWebServer skips a name for which this returns
// null.
const char* TypeOf(const std::string& name) {
  auto ends = [&](const char* e) {
    const std::size_t n = std::strlen(e);
    return name.size() >= n && name.compare(name.size() - n, n, e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json") || ends(".webmanifest")) return "application/json";
  return nullptr;
}

// *out is written only when the file opened. An empty file gives an empty string and true.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// The code page as a script the pages load: one table, the door's own.
std::string Cp437Script() {
  std::string s = "\"use strict\";\nconst CP437 = [";
  const char32_t* t = host::Cp437ToUnicode();
  // The position in the array is the CP437 byte and the number there its Unicode code point, so a
  // page finds a character by indexing with the byte.
  for (int i = 0; i < 256; ++i) s += (i ? "," : "") + std::to_string(static_cast<uint32_t>(t[i]));
  return s + "];\n";
}

// Returns a connected, non-blocking descriptor that the caller must close or hand to a socket
// object, or -1 when the door can't be reached at once.
int ConnectUnix(const std::string& path) {
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // The length must stay below the field's size: the memset above then leaves at least one null
  // after the copied path.
  if (path.size() >= sizeof sa.sun_path) return -1;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Empty strings mean not given. RunWebServer fills in dir, token_file and assets before the Server
// gets its copy; an empty url leaves Run to build the base from the listening address.
struct Options {
  std::string listen = "127.0.0.1:8437";
  std::string dir;
  std::string token_file;
  std::string cert, key;
  std::string url;  // the public base address, when not the listening one
  std::string assets;
  std::string on_page;
  bool allow_shell = false;
};

// The token file: made with a new token when missing, refused when others
// may read it (or it is not the sysop's own file).
bool LoadToken(const std::string& path, std::string* token, std::string* why) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is not followed here and fails the
  // regular-file test below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = path + ": " + std::strerror(errno);
      return false;
    }
    // The directories on the way are private too.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      // Makes each parent in turn: for "/a/b/t" first "/a", then "/a/b". The search starts at 1 to
      // pass over the root, and a directory that exists is left as it is.
      const std::string up = path.substr(0, at);
      if (mkdir(up.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = up + ": " + std::strerror(errno);
        return false;
      }
    }
    // O_EXCL makes the call fail if something appeared under this name since the lstat, so an
    // existing file is not overwritten. Mode 0600 gives group and others no access from the first
    // moment.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *why = path + ": " + std::strerror(errno);
      return false;
    }
    const std::string t = NewToken() + "\n";
    const bool ok = write(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size());
    const bool closed = close(fd) == 0;
    if (!ok || !closed) {
      // A cut-off token must not stay behind: with 32 digits or more left, the next start would
      // accept it as a shorter token.
      unlink(path.c_str());
      *why = path + ": the new token could not be written";
      return false;
    }
    Say(stderr, "duolin-web: a new token in " + path + "\n");
    // Goes through the function again now that the file exists, so a new token passes the same
    // owner, mode and format checks as an old one.
    return LoadToken(path, token, why);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *why = path + " is not a file of this user's own";
    return false;
  }
  // Any group or other bit refuses the file: 0600 passes, while 0640 leaves 040 after the mask and
  // is refused.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " may be read by others (mode " + mode + "): chmod 600 it, or remove it for a new token";
    return false;
  }
  std::string text;
  if (!ReadWhole(path, &text)) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  *token = TokenFromFileText(text);
  if (token->empty()) {
    *why = path + " does not hold a token of at least 32 hexadecimal digits";
    return false;
  }
  return true;
}

// XDG_CONFIG_HOME counts only as an absolute path; a relative or empty one is passed over for the
// home directory.
std::string DefaultTokenFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/duolin/web-token";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/") + "/.config/duolin/web-token";
}

// The installed browser files: where the install put them relative to the
// program's directory (a prefix of its own may hold the programs at its
// top), or the build tree's copy next to the program.
std::string DefaultAssets() {
  char exe[4096];
  // readlink writes no closing null, so the string below is made from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<std::size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  struct stat st;
  const std::string build = dir + "/web-assets";
  // The copy next to the program wins over the installed one. For a program in /usr/bin that is
  // /usr/bin/web-assets, and only without it the path fixed at build time is used.
  if (stat(build.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return build;
  return dir + "/" DUOLIN_WEB_ASSETS_FROM_BIN;
}

// ---------------------------------------------------------------------------
// A browser's WebSocket, whatever the stream under it.

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  virtual ~Peer() = default;
  virtual void Send(bool binary, std::string data) = 0;
  // Closes after what is queued has gone.
  virtual void Close(websocket::close_code code) = 0;
  // Closes at once (a malformed message).
  virtual void Drop() = 0;
  // Payload bytes taken by Send and not yet written. ConsoleLink reads this to decide when to stop
  // reading from the door.
  std::size_t queued = 0;
  std::function<void(bool binary, std::string& data)> on_message;
  std::function<void()> on_drained;  // the queue went empty
  std::function<void()> on_closed;
};

// One body for plain and TLS streams, so Server and ConsoleLink deal with a Peer only. At most one
// write or close is under way at a time, guarded by writing_; further messages wait in q_.
template <class Stream>
class Ws : public Peer {
 public:
  explicit Ws(Stream&& s) : ws_(std::move(s)) {}

  void Start(http::request<http::string_body> req) {
    req_ = std::move(req);
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // A ping every half minute of silence keeps proxies from closing an
    // idle chat; a browser that answers nothing for a minute is gone.
    t.idle_timeout = std::chrono::seconds(60);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // A longer message makes the read fail, which ends the connection in Closed.
    ws_.read_message_max(kMaxBrowserMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::cache_control, "no-store"); }));
    // The handlers hold this pointer, and so the object lives as long as an operation is pending.
    // The cast is needed because shared_from_this comes from Peer.
    auto self = std::static_pointer_cast<Ws>(shared_from_this());
    ws_.async_accept(req_, [self](beast::error_code ec) {
      if (ec) return self->Closed();
      // Send and Close may be called before the handshake is done, and the server does call Send
      // right after Start. They only queue until now; the Write below starts what has gathered.
      self->accepted_ = true;
      self->Read();
      self->Write();
    });
  }

  void Send(bool binary, std::string data) override {
    if (closed_ || closing_) return;
    // Counted when queued, not when written, so queued also covers the message being sent. After
    // Close or the end, new messages are dropped silently.
    queued += data.size();
    q_.emplace_back(binary, std::move(data));
    if (accepted_) Write();
  }
  void Close(websocket::close_code code) override {
    if (closed_ || closing_) return;
    // Blocks further Send calls, while Write empties the queue before it starts the closing
    // handshake. A second Close changes nothing, so the first code stands.
    closing_ = true;
    close_code_ = code;
    if (accepted_) Write();
  }
  void Drop() override {
    if (closed_) return;
    beast::error_code ec;
    // Cuts the TCP connection under the WebSocket, without a closing handshake; operations still
    // pending finish with an error. Errors here are ignored, as the connection is given up either
    // way.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    Closed();
  }

 private:
  void Read() {
    auto self = std::static_pointer_cast<Ws>(shared_from_this());
    ws_.async_read(in_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->Closed();
      std::string data = beast::buffers_to_string(self->in_.data());
      // The message was copied out, so the buffer is emptied for the next one; otherwise the next
      // read would append to it.
      self->in_.consume(self->in_.size());
      if (self->on_message) self->on_message(self->ws_.got_binary(), data);
      // The handler may have dropped this connection, so reading goes on only if it is still open.
      // Just one read is pending at a time.
      if (!self->closed_) self->Read();
    });
  }
  void Write() {
    // Called from several places without harm: while a write is under way this returns, and that
    // write's handler calls Write again.
    if (writing_ || closed_) return;
    if (q_.empty()) {
      if (closing_) {
        // Keeps a second close from starting while this one is under way. The peer's answer is not
        // examined: Drop ends the connection whatever the result.
        writing_ = true;
        auto self = std::static_pointer_cast<Ws>(shared_from_this());
        ws_.async_close(close_code_, [self](beast::error_code) {
          self->writing_ = false;
          self->Drop();
        });
      }
      return;
    }
    writing_ = true;
    // The text or binary setting belongs to the stream, not to the message, so it is set before
    // each write.
    ws_.binary(q_.front().first);
    auto self = std::static_pointer_cast<Ws>(shared_from_this());
    // The buffer points into the queue's first element. A deque keeps references to its elements
    // valid when more are added at the end, so Send may run during the write; the element must not
    // be removed before the handler.
    ws_.async_write(asio::buffer(q_.front().second), [self](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->closed_) {
        self->q_.clear();  // kept while the write that used it was under way
        return;
      }
      // Must come after the closed_ test above: Closed sets queued to 0, and subtracting from that
      // would wrap round to a huge value.
      self->queued -= self->q_.front().second.size();
      self->q_.pop_front();
      if (ec) return self->Drop();
      // The callback may queue more and so start a write itself; the Write call below then finds
      // writing_ set and returns.
      if (self->q_.empty() && self->on_drained) self->on_drained();
      self->Write();
    });
  }
  void Closed() {
    // Reached from failed reads, a failed accept and Drop, possibly one after another; only the
    // first call tells the owner.
    if (closed_) return;
    closed_ = true;
    if (!writing_) q_.clear();
    queued = 0;
    // The callbacks hold the other side; let it go.
    auto cb = std::move(on_closed);
    on_message = nullptr;
    on_drained = nullptr;
    on_closed = nullptr;
    // Run from the local copy and after the fields are cleared: ConsoleLink::End resets on_closed
    // itself, which would otherwise destroy the function while it runs.
    if (cb) cb();
  }

  websocket::stream<Stream> ws_;
  http::request<http::string_body> req_;
  beast::flat_buffer in_;
  std::deque<std::pair<bool, std::string>> q_;
  bool accepted_ = false, writing_ = false, closing_ = false, closed_ = false;
  websocket::close_code close_code_ = websocket::close_code::normal;
};

// ---------------------------------------------------------------------------

class Server;

// What a browser may have waiting for a door that is not reading: past it,
// its keys and its shell typing are dropped.
constexpr std::size_t kMaxToDoorQueued = 64 * 1024;

// One browser's console of one node: its own connection to the door, in
// type mode, as `duolin-console N` has.
class ConsoleLink : public std::enable_shared_from_this<ConsoleLink> {
 public:
  ConsoleLink(Server& s, std::shared_ptr<Peer> peer, int node);
  void Start();

 private:
  void FromBrowser(bool binary, std::string& data);
  void Consume();
  void ReadDoor();
  void WriteDoor();
  void End(const std::string& why, bool error);
  void Note(const std::string& text) { peer_->Send(false, "{\"t\":\"note\",\"text\":" + Json(text) + "}"); }

  Server& s_;
  std::shared_ptr<Peer> peer_;
  const int node_;
  unix_socket door_;
  console::Reader in_;
  // The door's screen as it stands, kept so that ApplyScreen can apply each screen message to it
  // before the message goes on to the browser.
  console::Frame frame_;
  bool welcomed_ = false;
  // New messages gather in out_ while sending_ is being written; the buffer of a pending write
  // must not be changed.
  std::vector<uint8_t> out_, sending_;
  // paused_ means that reading from the door has stopped for a slow browser. shelled_ is true
  // between the door's shell start and end, the only time shell typing is passed on.
  bool writing_ = false, reading_ = false, paused_ = false, ended_ = false, shelled_ = false;
  std::array<uint8_t, 16384> buf_;
};

// A node of the list: its socket in notify mode.
struct Node {
  // Null once the node has sent a reason to stop or something unreadable; the entry then stays in
  // the list only to show its trouble text.
  std::unique_ptr<unix_socket> sock;
  console::Reader in;
  console::NodeInfo info;
  console::Page page;
  std::string trouble;
  uint64_t paged_since = 0;
  // A pending read writes here. The nodes live in a std::map, which doesn't move its elements, so
  // the address holds while others are added or removed.
  std::array<uint8_t, 4096> buf;
};

class Server {
 public:
  Server(const Options& o, std::string token, std::map<std::string, Asset> assets)
      : o_(o),
        token_(std::move(token)),
        cookie_(CookieValue(token_)),
        assets_(std::move(assets)),
        ioc_(1),
        ssl_(ssl::context::tls_server),
        acceptor_(ioc_),
        signals_(ioc_, SIGINT, SIGTERM),
        children_(ioc_, SIGCHLD),
        inotify_(ioc_),
        rescan_(ioc_) {}

  int Run();

  const Options& opt() const { return o_; }
  asio::io_context& ioc() { return ioc_; }
  const std::string& dir() const { return dir_; }
  bool tls() const { return tls_; }
  // Decides the cookie's Secure mark. With an https public address a proxy does the TLS, so the
  // mark is right although this server speaks plain HTTP.
  bool secure() const { return tls_ || o_.url.rfind("https://", 0) == 0; }
  const std::string& base() const { return base_; }
  FailLimiter& limiter() { return limiter_; }
  const std::string& token() const { return token_; }
  const std::string& cookie() const { return cookie_; }
  const std::map<std::string, Asset>& assets() const { return assets_; }
  const std::string& cp437() const { return cp437_; }

  // Kept as a weak pointer: the browser's connection lives by its own pending operations, and
  // Changed clears out the ones that have ended. The newcomer gets the whole list at once.
  void AddListPeer(const std::shared_ptr<Peer>& p) {
    list_peers_.push_back(p);
    p->Send(false, ListJson());
  }
  // The link is not stored here. It lives through the callbacks it puts into the peer and through
  // its pending door operations, until End lets go of both.
  void OpenConsole(const std::shared_ptr<Peer>& p, int node) {
    std::make_shared<ConsoleLink>(*this, p, node)->Start();
  }
  bool NodeRunning(int node) const { return nodes_.count(node) != 0; }

 private:
  void Accept();
  void Rescan();
  void WatchDirectory();
  void ReadNode(int node);
  void NodeMessages(int node);
  void DropNode(int node);
  // Sends the complete list and no differences, so a page needs no earlier message to be right.
  // Ended connections are removed on the way.
  void Changed() {
    const std::string j = ListJson();
    for (auto it = list_peers_.begin(); it != list_peers_.end();) {
      if (auto p = it->lock()) {
        p->Send(false, j);
        ++it;
      } else {
        it = list_peers_.erase(it);
      }
    }
  }
  void ToList(const std::string& j) {
    for (auto& w : list_peers_)
      if (auto p = w.lock()) p->Send(false, j);
  }
  std::string ListJson() const;
  void Paged(int node);
  void WaitSignals();
  void WaitChildren();

  const Options o_;
  // The order of declaration is the order of initialisation: cookie_ is computed from token_, so
  // token_ has to come first.
  const std::string token_, cookie_;
  const std::map<std::string, Asset> assets_;
  const std::string cp437_ = Cp437Script();
  // Declared before the acceptor, timers and sockets, which are built on it and, in reverse order,
  // are destroyed before it.
  asio::io_context ioc_;
  ssl::context ssl_;
  bool tls_ = false;
  tcp::acceptor acceptor_;
  asio::signal_set signals_, children_;
  asio::posix::stream_descriptor inotify_;
  asio::steady_timer rescan_;
  bool watching_ = false;
  std::array<char, 4096> ino_buf_;
  std::string dir_, dir_trouble_, base_;
  FailLimiter limiter_;
  std::map<int, Node> nodes_;
  std::vector<std::weak_ptr<Peer>> list_peers_;
  std::vector<pid_t> page_children_;
};

// ---------------------------------------------------------------------------
// HTTP: every request is checked before anything is served.

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server& s, Stream&& stream, std::string address)
      : s_(s), stream_(std::move(stream)), address_(std::move(address)), hold_(s.ioc()) {}

  void Start() {
    auto self = this->shared_from_this();
    // Only the TLS stream has a handshake, hence the choice at compile time. It gets 20 seconds;
    // if it fails, nothing holds the session any longer and the connection goes with it.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(20));
      stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->Read();
      });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A parser serves one request, so a fresh one is made each time. buf_ stays, because it may
    // already hold the beginning of the next request.
    parser_.emplace();
    parser_->header_limit(8192);
    parser_->body_limit(4096);
    // Covers a slow request and also an idle kept-alive connection, because it is set anew before
    // each read.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    auto self = this->shared_from_this();
    http::async_read(stream_, buf_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->Shut();
      self->Handle(self->parser_->release());
    });
  }

  void Shut() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream_).close();
  }

  using Response = http::response<http::string_body>;

  Response Make(http::status st, const std::string& type, std::string body, bool keep_alive) {
    Response r{st, 11};
    r.set(http::field::content_type, type);
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
    r.set("X-Frame-Options", "DENY");
    // Allows scripts and styles from this server's own files only, so inline ones in a page don't
    // run. Images and media may also be data: addresses.
    r.set(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
        "media-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    r.keep_alive(keep_alive);
    r.body() = std::move(body);
    // Sets the length from the body, so the body must be in place before this call.
    r.prepare_payload();
    return r;
  }

  // Title and text go into the page unescaped. The callers here pass fixed text; anything from a
  // request would have to be escaped first.
  static std::string Page(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width\"><title>" +
           title + "</title></head><body><h1>" + title + "</h1><p>" + text + "</p></body></html>\n";
  }

  void Send(Response r) {
    // Kept in the session because the write refers to it until its handler runs.
    res_ = std::make_shared<Response>(std::move(r));
    auto self = this->shared_from_this();
    http::async_write(stream_, *res_, [self](beast::error_code ec, std::size_t) {
      const bool again = self->res_->keep_alive();
      self->res_.reset();
      if (ec || !again) return self->Shut();
      self->Read();
    });
  }

  // A wrong token or cookie: answered at once while the address has
  // attempts left, else late, else not at all.
  void Refuse(bool keep_alive) {
    // Counts the failure as well as choosing the answer, so it must run once for each refused
    // request.
    const FailAnswer a = Failed(s_.limiter(), address_, NowMs());
    if (a == FailAnswer::kDrop) return Shut();
    if (a == FailAnswer::kAtOnce) {
      Say(stderr, "duolin-web: a wrong token or cookie from " + address_ + "\n");
      return Send(Make(http::status::forbidden, "text/html; charset=utf-8",
                       Page("Wrong token", "This is not the address duolin-web gave."), keep_alive));
    }
    hold_.expires_after(std::chrono::milliseconds(kFailHoldMs));
    auto self = this->shared_from_this();
    hold_.async_wait([self, keep_alive](beast::error_code) {
      // Gives back the place Failed took for this answer. The timer's result is ignored, so this
      // happens on a cancelled wait too.
      Released(self->s_.limiter(), self->address_);
      self->Send(self->Make(
          http::status::too_many_requests, "text/html; charset=utf-8",
          Page("Too many wrong tokens", "Too many wrong tokens came from your address; wait a minute."),
          keep_alive));
    });
  }

  // Accepts the prefix and one to three digits up to 255: "/node/7" gives 7, "/node/256" and
  // "/node/7/x" fail. *node may be written even when the result is false.
  static bool NodePath(const std::string& path, const std::string& prefix, int* node) {
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string n = path.substr(prefix.size());
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    *node = std::atoi(n.c_str());
    return *node <= 255;
  }

  // The order decides who gets what: first the method, then a token in the address, then the
  // cookie, and only after these a WebSocket or a page.
  void Handle(http::request<http::string_body> req) {
    const bool keep = req.keep_alive();
    const Target t = ParseTarget(std::string(req.target()));
    const std::string cookie = CookieFrom(std::string(req[http::field::cookie]), kCookieName);
    const bool upgrade = websocket::is_upgrade(req);
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return Send(Make(http::status::method_not_allowed, "text/plain", "GET only\n", false));
    }
    if (t.has_token) {
      // A token in the address is judged before the cookie, so a wrong one is refused and counted
      // even from a browser that holds a good cookie.
      if (!SameSecret(t.token, s_.token())) return Refuse(keep);
      // The token leaves the address bar (and the history) at once.
      Response r = Make(http::status::see_other, "text/plain", "", keep);
      r.set(http::field::location, t.without_token.empty() ? "/" : t.without_token);
      r.set(http::field::set_cookie, SetCookieHeader(s_.token(), s_.secure()));
      r.prepare_payload();
      return Send(std::move(r));
    }
    // Only a wrong cookie counts as a failed attempt. A missing one is handled below without
    // touching the limiter.
    if (!cookie.empty() && !SameSecret(cookie, s_.cookie())) return Refuse(keep);
    if (cookie.empty()) {
      // A link followed from another site comes without a SameSite=Strict
      // cookie; the same address asked again from here has it.
      if (!upgrade && !t.again && (t.path == "/" || t.path.rfind("/node/", 0) == 0)) {
        // The page asks for the same address with again=1. If that request has no cookie either,
        // t.again is set and the 401 below follows, so the browser doesn't go round in circles.
        return Send(Make(http::status::ok, "text/html; charset=utf-8", AskAgainPage(t.without_token), keep));
      }
      return Send(Make(http::status::unauthorized, "text/html; charset=utf-8",
                       Page("duolin-web",
                            "Open the address that duolin-web printed when it started (the one with "
                            "its token) once in this browser; after that its links open here."),
                       keep));
    }
    // The holder of the cookie.
    if (upgrade) {
      // Browsers let a page of any site open a WebSocket to another, so the cookie alone doesn't
      // show that the request comes from this server's page.
      const bool ok = OriginAllowed(std::string(req[http::field::origin]),
                                    std::string(req[http::field::host]), s_.tls(), s_.opt().url);
      if (!ok) {
        Say(stderr, "duolin-web: a WebSocket from " + address_ + " with a foreign origin was refused\n");
        return Send(Make(http::status::forbidden, "text/plain", "Foreign origin\n", false));
      }
      int node = -1;
      const bool list = t.path == "/ws/list";
      // Must be settled before the stream is moved below; after that this session can send no
      // answer.
      if (!list && !NodePath(t.path, "/ws/node/", &node)) {
        return Send(Make(http::status::not_found, "text/plain", "Not found\n", false));
      }
      // The WebSocket brings its own timeouts; the deadline set for reading the request would
      // otherwise cut it off within 30 seconds.
      beast::get_lowest_layer(stream_).expires_never();
      // The connection now belongs to the Ws object. This session has no operation pending any
      // more and ends when Handle's caller returns.
      auto ws = std::make_shared<Ws<Stream>>(std::move(stream_));
      ws->Start(std::move(req));
      if (list) {
        s_.AddListPeer(ws);
      } else {
        s_.OpenConsole(ws, node);
      }
      return;
    }
    // Stays empty for an unknown path, which leads to the 404 below. Files come from the map
    // filled at the start, so a request path such as /assets/../x is only a key that isn't found,
    // not a place on the disk.
    std::string name;
    int node = -1;
    if (t.path == "/" || t.path == "/index.html") {
      name = "list.html";
    } else if (NodePath(t.path, "/node/", &node)) {
      name = "console.html";
    } else if (t.path == "/cp437.js") {
      return Send(Make(http::status::ok, "text/javascript; charset=utf-8", s_.cp437(), keep));
    } else if (t.path.rfind("/assets/", 0) == 0) {
      name = t.path.substr(8);
    }
    auto it = s_.assets().find(name);
    if (name.empty() || it == s_.assets().end()) {
      return Send(Make(http::status::not_found, "text/html; charset=utf-8",
                       Page("Not found", "No such page."), keep));
    }
    Response r = Make(http::status::ok, it->second.type, it->second.body, keep);
    // Cleared after Make set the length, so a HEAD answer states the size that GET would deliver.
    if (req.method() == http::verb::head) r.body().clear();
    Send(std::move(r));
  }

  Server& s_;
  Stream stream_;
  const std::string address_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> res_;
  asio::steady_timer hold_;
};

// ---------------------------------------------------------------------------

ConsoleLink::ConsoleLink(Server& s, std::shared_ptr<Peer> peer, int node)
    : s_(s), peer_(std::move(peer)), node_(node), door_(s.ioc()) {
  in_.max_payload = console::kMaxToClient;
}

void ConsoleLink::Start() {
  auto self = shared_from_this();
  // The callbacks hold this link and the link holds the peer, a circle that keeps both alive. End
  // breaks it, and so does Closed in the Ws. They are set before the first possible End call
  // below.
  peer_->on_message = [self](bool binary, std::string& data) { self->FromBrowser(binary, data); };
  peer_->on_closed = [self] { self->End("", false); };
  peer_->on_drained = [self] {
    if (self->paused_) {
      self->paused_ = false;
      self->ReadDoor();
    }
  };
  std::string why;
  if (!host::ConsoleDirTrusted(s_.dir(), &why)) return End(why, true);
  const int fd = ConnectUnix(s_.dir() + "/" + console::SocketName(node_));
  if (fd < 0) return End("Node " + std::to_string(node_) + " is not running.", true);
  beast::error_code ec;
  door_.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    // Until assign succeeds the descriptor belongs to nobody else, so it is closed by hand.
    close(fd);
    return End("Node " + std::to_string(node_) + ": " + ec.message(), true);
  }
  // The Hello opens the exchange, so it goes into out_ before the browser's keys can add anything
  // there.
  console::EncodeHello(console::Hello{console::kVersion, console::kModeType}, &out_);
  WriteDoor();
  ReadDoor();
}

void ConsoleLink::End(const std::string& why, bool error) {
  if (ended_) return;
  // Set before the socket is closed, so the handlers of operations cut off by that find the link
  // ended and add no second message.
  ended_ = true;
  beast::error_code ec;
  door_.close(ec);
  if (!why.empty()) {
    peer_->Send(false, "{\"t\":\"end\",\"error\":" + std::string(error ? "true" : "false") +
                           ",\"text\":" + Json(why) + "}");
  }
  peer_->on_message = nullptr;
  peer_->on_drained = nullptr;
  peer_->on_closed = nullptr;
  // Comes after the end message, which Close lets out before it closes. From here on peer_ is
  // null, so other methods must look at ended_ before they use it.
  peer_->Close(websocket::close_code::normal);
  peer_.reset();
}

void ConsoleLink::FromBrowser(bool binary, std::string& data) {
  if (ended_) return;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  // A message needs its type byte before b[0] may be read. Each kind below also checks its exact
  // or least length, and a misfit falls through to the last branch.
  bool ok = binary && !data.empty();
  if (ok && b[0] == kBrowserKeys) {
    std::vector<host::Key> keys;
    bool refused = false;
    BrowserKeys(b + 1, data.size() - 1, s_.opt().allow_shell, &keys, &refused);
    if (refused)
      Note("Alt-J (the shell) is off in the browser: duolin-web was started without --allow-shell.");
    // Keys the door is not taking are not piled up without end.
    if (!keys.empty() && out_.size() < kMaxToDoorQueued) {
      // One browser message may hold more keys than the door takes in one, so they go out in runs
      // of at most kMaxKeysPerMessage, in order.
      for (std::size_t i = 0; i < keys.size(); i += console::kMaxKeysPerMessage)
        console::EncodeKeys(keys.data() + i, std::min(keys.size() - i, console::kMaxKeysPerMessage), &out_);
    }
  } else if (ok && b[0] == kBrowserTake && data.size() == 1) {
    console::EncodeTakeKeyboard(&out_);
  } else if (ok && b[0] == kBrowserLockToggle && data.size() == 2 && b[1] != 0 &&
             (b[1] & ~console::kLockMask) == 0) {
    console::EncodeLockToggle(b[1], &out_);
  } else if (ok && b[0] == kBrowserShellInput && data.size() > 1) {
    // Nor is typing for a shell whose door is not taking it.
    if (shelled_ && s_.opt().allow_shell && out_.size() < kMaxToDoorQueued)
      console::EncodeShellBytes(console::kShellInput, b + 1, data.size() - 1, &out_);
  } else {
    // Not this page's message: that browser is dropped, the door goes on.
    Say(stderr,
        "duolin-web: node " + std::to_string(node_) + ": a browser sent a malformed message; dropped\n");
    // End resets peer_, so a copy is kept to cut the connection at once; End alone would only
    // close it politely. The empty reason sends the browser no end message.
    auto p = peer_;
    End("", true);
    if (p) p->Drop();
    return;
  }
  WriteDoor();
}

void ConsoleLink::WriteDoor() {
  if (writing_ || out_.empty() || ended_) return;
  writing_ = true;
  // After its last write sending_ is empty, so the swap moves all gathered messages into one write
  // and leaves out_ ready for new ones.
  sending_.swap(out_);
  out_.clear();
  auto self = shared_from_this();
  asio::async_write(door_, asio::buffer(sending_), [self](beast::error_code ec, std::size_t) {
    self->writing_ = false;
    self->sending_.clear();
    if (ec)
      return self->End("Node " + std::to_string(self->node_) + ": the door closed the connection.", false);
    // Sends what came in during the write; with nothing gathered it returns at once.
    self->WriteDoor();
  });
}

void ConsoleLink::ReadDoor() {
  // on_drained and the read handler can both ask for a read; reading_ keeps it to one, since two
  // would share buf_.
  if (reading_ || ended_) return;
  reading_ = true;
  auto self = shared_from_this();
  door_.async_read_some(asio::buffer(buf_), [self](beast::error_code ec, std::size_t n) {
    self->reading_ = false;
    // Tested before ec: after End has closed the door's socket the read reports an error that must
    // not be told as the session's end.
    if (self->ended_) return;
    if (ec) return self->End("Node " + std::to_string(self->node_) + ": the session ended.", false);
    self->in_.buf.insert(self->in_.buf.end(), self->buf_.begin(), self->buf_.begin() + static_cast<long>(n));
    self->Consume();
    if (self->ended_) return;
    // A browser that falls behind stops the reading; the door then
    // catches it up with a whole screen, as it does for any slow console.
    if (self->peer_->queued > 512 * 1024) {
      // Reading resumes only from on_drained, when the browser's queue is quite empty and not just
      // below 512 KiB. Meanwhile the door's data waits in its socket.
      self->paused_ = true;
      return;
    }
    self->ReadDoor();
  });
}

void ConsoleLink::Consume() {
  console::Message m;
  // Works off all whole messages received; a partial one stays in in_ for the next read. The test
  // of ended_ matters because a branch may end the link.
  while (!ended_) {
    const console::ReadResult res = console::Next(in_, &m);
    if (res == console::ReadResult::kNeedMore) break;
    const bool ok = res == console::ReadResult::kMessage;
    console::Welcome w;
    console::NodeInfo info;
    console::Page page;
    uint8_t locks = 0, reason = 0, bells = 0;
    bool typing = false;
    uint16_t hz = 0;
    if (ok && !welcomed_) {
      if (console::DecodeWelcome(m, &w) && w.version == console::kVersion) {
        welcomed_ = true;
        // The frame takes its size from the welcome, so it must exist before the first screen
        // message is applied.
        frame_ = console::BlankFrame(w.rows);
        peer_->Send(false, "{\"t\":\"welcome\",\"node\":" + std::to_string(w.node) +
                               ",\"rows\":" + std::to_string(w.rows) +
                               ",\"shell\":" + (s_.opt().allow_shell ? "true" : "false") + "}");
      } else if (console::DecodeBye(m, &reason)) {
        return End("Node " + std::to_string(node_) + ": " + console::ByeText(reason), true);
      } else {
        return End("Node " + std::to_string(node_) + " does not speak this console's protocol.", true);
      }
    } else if (ok && m.type == console::kScreen && console::ApplyScreen(m, &frame_, &bells)) {
      // The browser gets the door's payload unchanged behind one type byte and applies it itself;
      // frame_ here serves to check that the message fits.
      std::string b(1, static_cast<char>(console::kScreen));
      b.append(m.payload.begin(), m.payload.end());
      peer_->Send(true, std::move(b));
    } else if (ok && console::DecodeNodeInfo(m, &info)) {
      peer_->Send(false, "{\"t\":\"info\",\"caller\":" + Json(Utf8(info.caller)) +
                             ",\"activity\":" + Json(Utf8(info.activity)) + "}");
    } else if (ok && console::DecodeLocks(m, &locks)) {
      peer_->Send(false, "{\"t\":\"locks\",\"flags\":" + std::to_string(locks) + "}");
    } else if (ok && console::DecodeKeyboard(m, &typing)) {
      peer_->Send(false, std::string("{\"t\":\"keyboard\",\"typing\":") + (typing ? "true" : "false") + "}");
    } else if (ok && console::DecodePage(m, &page)) {
      peer_->Send(false, std::string("{\"t\":\"page\",\"paging\":") + (page.paging ? "true" : "false") +
                             ",\"left\":" + std::to_string(page.seconds_left) + "}");
    } else if (ok && console::DecodeTone(m, &hz)) {
      peer_->Send(false, "{\"t\":\"tone\",\"hz\":" + std::to_string(hz) + "}");
    } else if (ok && m.type == console::kShellStart && m.payload.empty()) {
      shelled_ = true;
      console::ShellSize sz;
      sz.rows = 25;
      sz.cols = 80;
      sz.term = "dumb";  // the browser shows the shell's text as it comes, without a terminal's codes
      console::EncodeShellSize(sz, &out_);
      WriteDoor();
      peer_->Send(false, "{\"t\":\"shell\",\"on\":true}");
    } else if (ok && m.type == console::kShellEnd && m.payload.empty()) {
      shelled_ = false;
      peer_->Send(false, "{\"t\":\"shell\",\"on\":false}");
    } else if (ok && m.type == console::kShellOutput) {
      std::vector<uint8_t> bytes;
      if (!console::DecodeShellBytes(m, console::kShellOutput, &bytes))
        return End("Node " + std::to_string(node_) + " sent a broken shell message.", true);
      std::string b(1, static_cast<char>(console::kShellOutput));
      b.append(bytes.begin(), bytes.end());
      peer_->Send(true, std::move(b));
    } else if (ok && console::DecodeBye(m, &reason)) {
      // A session that simply ended is not shown as an error; the other reasons are.
      return End("Node " + std::to_string(node_) + ": " + console::ByeText(reason),
                 reason != console::kByeSessionEnded);
    } else {
      // Covers malformed data as well as well-formed messages of an unexpected kind. The link
      // ends, as the state of the stream can't be relied on any more.
      return End("Node " + std::to_string(node_) + " sent something this console does not understand.", true);
    }
  }
}

// ---------------------------------------------------------------------------

std::string Server::ListJson() const {
  std::string j =
      "{\"t\":\"nodes\",\"dir\":" + Json(dir_) + ",\"trouble\":" + Json(dir_trouble_) + ",\"nodes\":[";
  bool first = true;
  // The map is sorted, so the nodes come in ascending order.
  for (const auto& [node, n] : nodes_) {
    j += first ? "" : ",";
    first = false;
    j += "{\"node\":" + std::to_string(node) + ",\"caller\":" + Json(Utf8(n.info.caller)) +
         ",\"activity\":" + Json(Utf8(n.info.activity)) + ",\"since\":" + std::to_string(n.info.since) +
         ",\"paging\":" + (n.page.paging ? "true" : "false") +
         ",\"left\":" + std::to_string(n.page.seconds_left) +
         ",\"paged_since\":" + std::to_string(n.paged_since) + ",\"trouble\":" + Json(n.trouble) + "}";
  }
  return j + "]}";
}

void Server::WatchDirectory() {
  if (watching_) return;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Not an error: watching_ stays false, and Rescan looks again by its timer.
  if (fd < 0) return;
  if (inotify_add_watch(fd, dir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    close(fd);
    return;
  }
  inotify_.assign(fd);
  watching_ = true;
  // A function object and not a lambda, because it has to pass a copy of itself to the next read.
  struct Again {
    Server* s;
    void operator()(beast::error_code ec, std::size_t) const {
      if (ec) {
        s->watching_ = false;
        return;
      }
      // The events' contents are not read. Whatever happened in the directory, a full scan finds
      // the new state, even if several events came in one read.
      s->Rescan();
      s->inotify_.async_read_some(asio::buffer(s->ino_buf_), *this);
    }
  };
  inotify_.async_read_some(asio::buffer(ino_buf_), Again{this});
}

void Server::Rescan() {
  // The watch is set before the directory is read, so a socket that appears during the scan still
  // causes another one.
  WatchDirectory();
  std::string why;
  const std::string before = dir_trouble_;
  dir_trouble_.clear();
  if (!host::ConsoleDirTrusted(dir_, &why)) {
    dir_trouble_ = why;
  } else if (DIR* d = opendir(dir_.c_str())) {
    // A node that told nothing more is forgotten once its socket is gone.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      const bool gone =
          !it->second.sock && access((dir_ + "/" + console::SocketName(it->first)).c_str(), F_OK) != 0;
      it = gone ? nodes_.erase(it) : std::next(it);
    }
    while (dirent* e = readdir(d)) {
      int node;
      // A node already in the map is left alone, also one kept only for its trouble text. It is
      // tried again after its socket file has gone and the entry with it.
      if (!console::ParseSocketName(e->d_name, &node) || nodes_.count(node)) continue;
      const int fd = ConnectUnix(dir_ + "/" + e->d_name);
      if (fd < 0) continue;  // left behind by a door that died
      Node& n = nodes_[node];
      n.sock = std::make_unique<unix_socket>(ioc_);
      beast::error_code ec;
      n.sock->assign(asio::local::stream_protocol(), fd, ec);
      n.in.max_payload = console::kMaxToClient;
      std::vector<uint8_t> hello;
      console::EncodeHello(console::Hello{console::kVersion, console::kModeNotify}, &hello);
      // A Hello is far smaller than any socket buffer.
      asio::write(*n.sock, asio::buffer(hello), ec);
      if (ec) {
        // The entry was made before the Hello could be sent, so a failure has to take it out
        // again, and with it the socket.
        nodes_.erase(node);
        continue;
      }
      ReadNode(node);
      Changed();
    }
    closedir(d);
  }
  if (before != dir_trouble_) Changed();
  // Without a watch on the directory (it is not there yet) look again now and then.
  if (!watching_) {
    // Setting the timer cancels a wait already pending, whose handler then gets an error and does
    // nothing, so repeated scans don't pile up timers.
    rescan_.expires_after(std::chrono::seconds(2));
    rescan_.async_wait([this](beast::error_code ec) {
      if (!ec) Rescan();
    });
  }
}

void Server::ReadNode(int node) {
  Node& n = nodes_[node];
  n.sock->async_read_some(asio::buffer(n.buf), [this, node](beast::error_code ec, std::size_t got) {
    // The node may have been removed while the read was pending, so it is looked up again by
    // number and not reached through the reference above.
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Without a trouble text the closed connection means the session is over and the node leaves
      // the list. With one, the entry stays so the reason can be read, but gives up its socket.
      if (it->second.trouble.empty()) {
        DropNode(node);  // the session ended
      } else {
        it->second.sock.reset();
        Changed();
      }
      return;
    }
    it->second.in.buf.insert(it->second.in.buf.end(), it->second.buf.begin(),
                             it->second.buf.begin() + static_cast<long>(got));
    NodeMessages(node);
    // NodeMessages may have dropped the node or its socket, so the old iterator can't be used
    // again unchecked.
    it = nodes_.find(node);
    if (it != nodes_.end() && it->second.sock) ReadNode(node);
  });
}

void Server::DropNode(int node) {
  nodes_.erase(node);
  // Silences a tone that may still sound in the browsers for this node, since its door can no
  // longer send the stop.
  ToList("{\"t\":\"tone\",\"node\":" + std::to_string(node) + ",\"hz\":0}");
  Changed();
}

void Server::NodeMessages(int node) {
  Node& n = nodes_[node];
  console::Message m;
  bool changed = false;
  for (;;) {
    const console::ReadResult res = console::Next(n.in, &m);
    if (res == console::ReadResult::kNeedMore) break;
    const bool ok = res == console::ReadResult::kMessage;
    console::Welcome w;
    console::Page page;
    uint16_t hz = 0;
    uint8_t reason = 0;
    if (ok && console::DecodeWelcome(m, &w)) {
    } else if (ok && console::DecodeNodeInfo(m, &n.info)) {
      changed = true;
    } else if (ok && console::DecodePage(m, &page)) {
      // Only the change from not paging to paging starts a page. Updates with 30 and then 29
      // seconds left change the list, but don't run the page command again or move paged_since.
      const bool started = page.paging && !n.page.paging;
      // Seconds of the wall clock, so the browser can compare it with its own time; NowMs would
      // have no meaning there.
      if (started) n.paged_since = static_cast<uint64_t>(time(nullptr));
      n.page = page;
      changed = true;
      if (started) Paged(node);
    } else if (ok && console::DecodeTone(m, &hz)) {
      ToList("{\"t\":\"tone\",\"node\":" + std::to_string(node) + ",\"hz\":" + std::to_string(hz) + "}");
    } else if (ok && console::DecodeBye(m, &reason)) {
      // Returns at once because DropNode destroys the entry that n refers to.
      if (reason == console::kByeSessionEnded) return DropNode(node);
      n.trouble = console::ByeText(reason);
      changed = true;
    } else {
      n.trouble = "sent something this server does not understand";
      n.sock.reset();
      changed = true;
      break;
    }
  }
  // One list for all messages of this read, however many of them changed something.
  if (changed) Changed();
}

// A new page: the sysop's own command gets the node, the caller and the
// address of that node's console, as separate words and without a shell.
void Server::Paged(int node) {
  const Node& n = nodes_[node];
  Say(stderr, "duolin-web: node " + std::to_string(node) + " pages: " + Utf8(n.info.caller) + "\n");
  if (o_.on_page.empty()) return;
  // Collects earlier commands that have ended before another process is added to the list.
  host::ReapEnded(&page_children_);
  std::string why;
  // The program gets three words: for node 5 these are "5", the caller's name in UTF-8 and the
  // console's address ending in "node/5".
  const pid_t pid = host::SpawnDetached(
      o_.on_page, {std::to_string(node), Utf8(n.info.caller), base_ + "node/" + std::to_string(node)}, &why);
  if (pid < 0) {
    Say(stderr, "duolin-web: the page command " + o_.on_page + " could not be started: " + why + "\n");
  } else {
    page_children_.push_back(pid);
  }
}

void Server::WaitSignals() {
  signals_.async_wait([this](beast::error_code ec, int sig) {
    if (ec) return;
    Say(stderr, "duolin-web: ended by signal " + std::to_string(sig) + "\n");
    // Makes run() return in Run, which then ends with status 0.
    ioc_.stop();
  });
}

void Server::WaitChildren() {
  children_.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    // Several children that end together may raise one signal only, so the whole list is gone
    // through and not a single process.
    host::ReapEnded(&page_children_);
    WaitChildren();
  });
}

void Server::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket sock) {
    // Ends the loop once the acceptor is closed. After another error this connection is skipped
    // and the next one awaited.
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      beast::error_code e2;
      const tcp::endpoint peer = sock.remote_endpoint(e2);
      // Connections whose address can't be told share the name "?" and with it one bucket of
      // failed attempts.
      const std::string addr = e2 ? "?" : peer.address().to_string();
      // Sends small messages such as keys and tones without waiting to fill a packet.
      sock.set_option(tcp::no_delay(true), e2);
      if (tls_) {
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(sock)), ssl_), addr)
            ->Start();
      } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(sock)), addr)
            ->Start();
      }
    }
    Accept();
  });
}

bool SplitListen(const std::string& s, std::string* host, std::string* port) {
  // The last colon separates the port, because an IPv6 address has colons of its own; the brackets
  // round such an address are taken off below.
  std::size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return false;
  *host = s.substr(0, colon);
  *port = s.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  return port->find_first_not_of("0123456789") == std::string::npos && port->size() <= 5;
}

int Server::Run() {
  std::string host, port;
  if (!SplitListen(o_.listen, &host, &port)) {
    Say(stderr, "duolin-web: --listen takes ADDRESS:PORT, not " + o_.listen + "\n");
    return 2;
  }
  if (!o_.cert.empty() || !o_.key.empty()) {
    // A certificate without its key, or the reverse, is refused instead of falling back to plain
    // HTTP.
    if (o_.cert.empty() || o_.key.empty()) {
      Say(stderr, "duolin-web: TLS needs both --cert and --key\n");
      return 2;
    }
    beast::error_code ec;
    // Switches off SSL and TLS 1.0 and 1.1, so a browser needs TLS 1.2 or later.
    ssl_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    ssl_.use_certificate_chain_file(o_.cert, ec);
    if (!ec) ssl_.use_private_key_file(o_.key, ssl::context::pem, ec);
    if (ec) {
      Say(stderr, "duolin-web: the certificate or key does not load: " + ec.message() + "\n");
      return 1;
    }
    tls_ = true;
  }
  beast::error_code ec;
  // Takes numeric addresses only; a host name such as "localhost" is not looked up and gives the
  // error below.
  const asio::ip::address addr = asio::ip::make_address(host, ec);
  if (ec) {
    Say(stderr, "duolin-web: --listen: " + host + " is not an IP address\n");
    return 2;
  }
  const tcp::endpoint ep(addr, static_cast<unsigned short>(std::atoi(port.c_str())));
  acceptor_.open(ep.protocol(), ec);
  // Lets a restarted server take the port again while old connections still linger in TIME_WAIT.
  // Each step runs only if the one before worked, so ec holds the first error.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Say(stderr, "duolin-web: cannot listen on " + o_.listen + ": " + ec.message() + "\n");
    return 1;
  }
  // The page command is a separate program and must not inherit the listening socket, or the port
  // would stay taken while it runs.
  fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
  // Asked back from the system because with port 0 the real number is known only after the bind.
  const tcp::endpoint bound = acceptor_.local_endpoint(ec);
  if (!o_.url.empty()) {
    base_ = o_.url;
    // The closing slash is needed, as "node/5" and "?token=" are appended directly to the base.
    if (base_.back() != '/') base_ += '/';
  } else {
    std::string h = bound.address().to_string();
    // Listening on all interfaces gives no address a browser could open, so the machine's name
    // stands in for it.
    if (bound.address().is_unspecified()) {
      // Zeroed and offered one byte short, so the name ends in a null even if it is cut.
      char name[256] = {};
      h = gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
    } else if (bound.address().is_v6()) {
      h = "[" + h + "]";
    }
    base_ = std::string(tls_ ? "https://" : "http://") + h + ":" + std::to_string(bound.port()) + "/";
  }

  std::string why;
  dir_ = o_.dir;
  WaitSignals();
  WaitChildren();
  // The first scan runs directly, so nodes already there are in the list before the first browser
  // is accepted.
  Rescan();
  Accept();
  Say(stderr,
      "duolin-web: nodes in " + dir_ + (o_.allow_shell ? "; the shell (Alt-J) is allowed" : "") + "\n");
  // The one line on standard output: the address that opens the list.
  Say(stdout, base_ + "?token=" + token_ + "\n");
  ioc_.run();
  for (pid_t p : page_children_) (void)p;  // left running: each has a session of its own
  return 0;
}

// Asked for, on standard output; after a bad argument, on standard error.
void Usage(FILE* to) {
  Say(to,
      "usage: duolin-web [--listen=ADDR:PORT] [--dir=DIR] [--token-file=FILE]\n"
      "                  [--cert=FILE --key=FILE] [--url=URL] [--on-page=CMD] [--allow-shell]\n"
      "       duolin-web --help | --version\n"
      "  serves the running nodes and their consoles to a web browser; prints the\n"
      "  address that opens the node list (with its token) on standard output\n"
      "  --listen: where to listen (default 127.0.0.1:8437)\n"
      "  --dir: the consoles' sockets (else $DUOLIN_CONSOLE_DIR, as duolin-console)\n"
      "  --token-file: the secret (default $XDG_CONFIG_HOME/duolin/web-token or\n"
      "    ~/.config/duolin/web-token, made when missing, readable by you alone)\n"
      "  --cert, --key: serve over TLS (PEM files)\n"
      "  --url: the address browsers use, when it is not the listening one (a proxy)\n"
      "  --on-page: a program (a path) started at each new page with three words:\n"
      "    the node, the caller's name and the address of that node's console\n"
      "  --allow-shell: lets the browser start the sysop's shell (Alt-J)\n"
      "  --assets: the browser files (default: installed with the program)\n");
}

// Takes "--name=value" or "--name value".
bool Value(const std::vector<std::string>& args, std::size_t* i, const std::string& name, std::string* out) {
  // Only the form with a separate value moves *i. An option that stands last without a value is
  // not recognised and is reported as unknown; "--token-file=" gives an empty value, which means
  // the default.
  const std::string& a = args[*i];
  if (a.rfind(name + "=", 0) == 0) {
    *out = a.substr(name.size() + 1);
    return true;
  }
  if (a == name && *i + 1 < args.size()) {
    *out = args[++*i];
    return true;
  }
  return false;
}

}  // namespace

int RunWebServer(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "-V" || a == "--version") {
      Say(stdout, host::VersionText("duolin-web"));
      return 0;
    } else if (a == "--allow-shell") {
      o.allow_shell = true;
    } else if (Value(args, &i, "--listen", &o.listen) || Value(args, &i, "--dir", &o.dir) ||
               Value(args, &i, "--token-file", &o.token_file) || Value(args, &i, "--cert", &o.cert) ||
               Value(args, &i, "--key", &o.key) || Value(args, &i, "--url", &o.url) ||
               Value(args, &i, "--assets", &o.assets) || Value(args, &i, "--on-page", &o.on_page)) {
    } else {
      Say(stderr, "duolin-web: unknown argument: " + a + "\n");
      Usage(stderr);
      return 2;
    }
  }
  // Requires a slash, so the command is a definite file and not a name to be searched for.
  if (!o.on_page.empty() && o.on_page.find('/') == std::string::npos) {
    Say(stderr, "duolin-web: --on-page takes the path of a program (with a /), not " + o.on_page + "\n");
    return 2;
  }
  // The scheme must be there in lower case: secure() tests for the https prefix and OriginAllowed
  // looks for "://".
  if (!o.url.empty() && o.url.rfind("http://", 0) != 0 && o.url.rfind("https://", 0) != 0) {
    Say(stderr, "duolin-web: --url takes an http:// or https:// address\n");
    return 2;
  }
  {
    // The door's own choice of place, so that a squatted one is passed over alike.
    const host::ConsoleDirChoice place = host::ChooseConsoleDir(o.dir, false);
    if (!place.note.empty()) Say(stderr, "duolin-web: " + place.note + "\n");
    // A note alone is only printed and the start goes on; without a directory it ends here.
    if (place.dir.empty()) return 1;
    o.dir = place.dir;
  }
  if (o.token_file.empty()) o.token_file = DefaultTokenFile();
  std::string token, why;
  if (!LoadToken(o.token_file, &token, &why)) {
    Say(stderr, "duolin-web: " + why + "\n");
    return 1;
  }
  if (o.assets.empty()) o.assets = DefaultAssets();
  std::map<std::string, Asset> assets;
  if (DIR* d = opendir(o.assets.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const char* type = TypeOf(name);
      // Leaves out dot files, among them the entries for the directory itself and its parent, and
      // types that TypeOf doesn't know.
      if (name[0] == '.' || type == nullptr) continue;
      Asset a{type, ""};
      if (ReadWhole(o.assets + "/" + name, &a.body)) assets[name] = std::move(a);
    }
    closedir(d);
  }
  // The two pages Handle serves for "/" and "/node/N". This also catches a directory that couldn't
  // be opened, since the map is then empty.
  if (!assets.count("list.html") || !assets.count("console.html")) {
    Say(stderr, "duolin-web: the browser files are not in " + o.assets + " (--assets=DIR)\n");
    return 1;
  }
  // Writing to a connection the other side has closed would otherwise kill the process; now the
  // write returns an error and only that connection ends.
  signal(SIGPIPE, SIG_IGN);
  try {
    Server s(o, token, std::move(assets));
    return s.Run();
  } catch (const std::exception& e) {
    Say(stderr, std::string("duolin-web: ") + e.what() + "\n");
    return 1;
  }
}

}  // namespace web
