#include "site/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/kinds.h"
#include "util/secret.h"
#include "util/text.h"

namespace site {

// A connection whose request head is (being) received: its socket, when its head must be in,
// and the bytes received so far.
struct Arrival {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
  bool at_end = false;  // the client closed its side or the read failed
};

struct LocalServer::State {
  // Constant after start.
  std::shared_ptr<const ServerContent> content;
  ServerOptions options;
  std::string key;
  uint16_t port = 0;
  int listen_fd = -1;
  int wake_read = -1;  // the accepting thread's wake-up pipe, written by the destructor
  int wake_write = -1;
  std::thread acceptor;
  std::vector<std::thread> workers;

  // Guarded by `mutex`: heads that are in, waiting for a worker (at most kQueuedHeads), and
  // the sockets of connections a worker is answering. A connection's socket is closed and
  // removed under the lock, so `stop` never touches a descriptor number that was reused.
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<Arrival> queue;
  std::set<int> open_connections;
  bool stopping = false;
};

namespace {

using Clock = std::chrono::steady_clock;
using State = LocalServer::State;

constexpr size_t kReadChunk = size_t{8} * 1024;
constexpr size_t kStreamPiece = size_t{64} * 1024;
// After the answer, unread request bytes are drained for at most this long so that closing
// does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr size_t kLingerBytes = size_t{64} * 1024;
// Workers that answer requests whose head is in, and how many such requests may wait for one;
// a request beyond that gets a 503 at once. Heads still arriving are watched by the accepting
// thread alone, at most kArrivingHeads at a time: a slow client holds no thread.
constexpr size_t kWorkers = 16;
constexpr size_t kQueuedHeads = 256;
constexpr size_t kArrivingHeads = 512;

// ---------------------------------------------------------------------------------------------
// Writing

// Sends all bytes; false when the client went away or stalled past the send time-out. Never
// raises SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void send_answer(int fd, const ServerOptions& options, int status, std::string_view type,
                 std::string_view body) {
  std::string head = fmt::format(
      "HTTP/1.1 {} X\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      status, type, options.page_origin, body.size());
  if (send_all(fd, head)) send_all(fd, body);
}

void send_text(int fd, const ServerOptions& options, int status, std::string_view text) {
  send_answer(fd, options, status, "text/plain", text);
}

constexpr std::string_view kBareNotFound =
    "HTTP/1.1 404 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// ---------------------------------------------------------------------------------------------
// Reading the request head

struct RequestHead {
  std::string request_line;
  std::optional<std::string> range;  // lower-cased, trimmed
  std::vector<std::string> hosts;    // every Host value, lower-cased, trimmed
};

enum class HeadOutcome {
  Complete,
  Dropped,   // read error, or a line that is not UTF-8: closed without an answer
  TooLarge,  // longer than max_head_bytes
  TimedOut,  // not complete within head_timeout
};

class HeadReader {
 public:
  // Goes on from the bytes the accepting thread received, with the time left until `deadline`.
  HeadReader(const Arrival& arrival, const ServerOptions& options)
      : fd_(arrival.fd),
        limit_(options.max_head_bytes),
        deadline_(arrival.deadline),
        pending_(arrival.received),
        consumed_(arrival.received.size()),
        at_end_(arrival.at_end) {}

  // The next line with its line feed, or the rest before the end of the stream (empty at the
  // end). Sets `failure` when the line cannot be read.
  std::string next_line(std::optional<HeadOutcome>& failure) {
    for (;;) {
      size_t feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos) {
        delivered_ += feed + 1;
        if (delivered_ > limit_) {
          failure = HeadOutcome::TooLarge;
          return {};
        }
        std::string line = pending_.substr(0, feed + 1);
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = pending_.size();
      if (consumed_ > limit_ || (consumed_ == limit_ && !at_end_)) {
        failure = HeadOutcome::TooLarge;
        return {};
      }
      if (at_end_) {
        std::string rest = std::move(pending_);
        pending_.clear();
        scanned_ = 0;
        return rest;
      }
      if (auto outcome = fill(); outcome) {
        failure = outcome;
        return {};
      }
    }
  }

 private:
  std::optional<HeadOutcome> fill() {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return HeadOutcome::TimedOut;
      pollfd p{fd_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return HeadOutcome::Dropped;
      }
      if (ready == 0) return HeadOutcome::TimedOut;
      std::array<char, kReadChunk> chunk;
      size_t room = std::min(chunk.size(), limit_ - consumed_ + 1);
      ssize_t got = recv(fd_, chunk.data(), room, 0);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return HeadOutcome::Dropped;
      }
      if (got == 0) {
        at_end_ = true;
        return std::nullopt;
      }
      consumed_ += static_cast<size_t>(got);
      pending_.append(chunk.data(), static_cast<size_t>(got));
      return std::nullopt;
    }
  }

  int fd_;
  size_t limit_;
  Clock::time_point deadline_;
  std::string pending_;
  size_t scanned_ = 0;
  size_t consumed_ = 0;   // bytes received
  size_t delivered_ = 0;  // bytes handed out as lines
  bool at_end_ = false;
};

bool is_utf8(std::string_view text) {
  return util::to_valid_utf8(text) == text;
}

HeadOutcome read_head(const Arrival& arrival, const ServerOptions& options, RequestHead& head) {
  HeadReader reader(arrival, options);
  std::optional<HeadOutcome> failure;
  head.request_line = reader.next_line(failure);
  if (failure) return *failure;
  if (!is_utf8(head.request_line)) return HeadOutcome::Dropped;
  for (;;) {
    std::string line = reader.next_line(failure);
    if (failure) return *failure;
    if (line.empty() || line == "\r\n" || line == "\n") return HeadOutcome::Complete;
    if (!is_utf8(line)) return HeadOutcome::Dropped;
    std::string lower = util::to_lower_ascii(line);
    if (lower.starts_with("range:")) {
      head.range = util::trim(std::string_view(lower).substr(6));
    } else if (lower.starts_with("host:")) {
      head.hosts.push_back(util::trim(std::string_view(lower).substr(5)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The request target

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The second white-space-separated word of the request line, or "/" when there is none.
std::string_view request_target(std::string_view line) {
  int word = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start && ++word == 2) return line.substr(start, i - start);
  }
  return "/";
}

// One optional "+" or "-", then decimal digits only, in the signed 64-bit range.
std::optional<int64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-5" has two signs
  }
  if (text.empty()) return std::nullopt;
  size_t digits_from = text.front() == '-' ? 1 : 0;
  if (digits_from == text.size()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional "+", then decimal digits only, without overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the query carries exactly the server's key as its "key" parameter. The comparison
// takes the same time whatever the bytes, so the key cannot be guessed byte by byte.
bool carries_key(std::string_view query, const std::string& key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (param.starts_with("key=")) {
      std::string_view given = param.substr(4);
      return util::same_key(given, key);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

bool host_is_ours(const std::vector<std::string>& hosts, uint16_t port) {
  if (hosts.size() != 1) return false;
  return hosts[0] == fmt::format("127.0.0.1:{}", port) ||
         hosts[0] == fmt::format("localhost:{}", port);
}

// ---------------------------------------------------------------------------------------------
// Media types

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return util::to_lower_ascii(ext);
}

std::string_view tearsheet_type(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  if (ext == "pdf") return "application/pdf";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";
}

// Keyed by the request path's text after its last "." (the whole path when it has none),
// compared exactly: "CSS" is not "css".
std::string_view staging_type(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string_view key = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (key == "html") return "text/html; charset=utf-8";
  if (key == "css") return "text/css";
  if (key == "js") return "application/javascript";
  if (key == "json") return "application/json";
  if (key == "jpg" || key == "jpeg") return "image/jpeg";
  if (key == "png") return "image/png";
  if (key == "webp") return "image/webp";
  if (key == "svg") return "image/svg+xml";
  if (key == "ico") return "image/x-icon";
  return "application/octet-stream";
}

// ---------------------------------------------------------------------------------------------
// Files

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// O_NONBLOCK keeps a FIFO planted in place of a file from stalling the connection's thread;
// it changes nothing for regular files.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The size of an open regular file; nothing for anything else or when it cannot be read.
std::optional<uint64_t> regular_file_size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The whole of an open regular file, or nothing.
std::optional<std::string> read_whole(int fd) {
  if (!regular_file_size(fd)) return std::nullopt;
  std::string bytes;
  std::array<char, kStreamPiece> piece;
  for (;;) {
    ssize_t got = read(fd, piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.append(piece.data(), static_cast<size_t>(got));
  }
}

// Opens `relative` inside `root` so that no "..", absolute link or link leading out of `root`
// can take the lookup outside it.
int open_beneath(const std::filesystem::path& root, const std::string& relative) {
  Fd dir(open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!dir.valid()) return -1;
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  // A kernel without openat2 (before 5.6): resolve every link first and check where the
  // result lies.
  std::error_code ec;
  std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  if (ec) return -1;
  std::filesystem::path real = std::filesystem::canonical(root / relative, ec);
  if (ec) return -1;
  auto [root_end, real_it] =
      std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (root_end != real_root.end()) return -1;
  return open(real.c_str(), kOpenFlags | O_NOFOLLOW);
}

// ---------------------------------------------------------------------------------------------
// Routes

struct ByteRange {
  uint64_t start;
  uint64_t end;  // inclusive; below start when nothing can be served
};

// Reads the range value as the media route defines it: single ranges only, anything it cannot
// read falls back to the file's bounds.
ByteRange byte_range(const std::optional<std::string>& range, uint64_t size) {
  if (!range || !range->starts_with("bytes=")) return {0, size - 1};
  std::string_view spec = std::string_view(*range).substr(6);
  size_t dash = spec.find('-');
  std::string first = util::trim(spec.substr(0, dash));
  std::string second =
      dash == std::string_view::npos ? std::string() : util::trim(spec.substr(dash + 1));
  if (!first.empty()) {
    uint64_t start = parse_unsigned(first).value_or(0);
    std::optional<uint64_t> last = second.empty() ? std::nullopt : parse_unsigned(second);
    return {start, last ? std::min(*last, size - 1) : size - 1};
  }
  uint64_t n = parse_unsigned(second).value_or(0);
  return {n > size ? 0 : size - n, size - 1};
}

void serve_media(int fd, const State& s, db::PhotoId photo_id,
                 const std::optional<std::string>& range) {
  std::optional<std::filesystem::path> path = s.content->media_file(photo_id);
  if (!path) return (void)send_all(fd, kBareNotFound);
  Fd file(open(path->c_str(), kOpenFlags));
  if (!file.valid()) return (void)send_all(fd, kBareNotFound);
  std::optional<uint64_t> size = regular_file_size(file.get());
  if (!size || *size == 0) return (void)send_all(fd, kBareNotFound);

  ByteRange r = byte_range(range, *size);
  if (r.start >= *size || r.end < r.start) {
    send_all(fd,
             fmt::format("HTTP/1.1 416 X\r\nContent-Range: bytes */{}\r\nConnection: close\r\n\r\n",
                         *size));
    return;
  }
  uint64_t length = r.end - r.start + 1;
  std::string head;
  if (range) {
    head = fmt::format(
        "HTTP/1.1 206 Partial Content\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
        "Accept-Ranges: bytes\r\nContent-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        media::served_mime_for(*path), s.options.page_origin, r.start, r.end, *size, length);
  } else {
    head = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
        "Accept-Ranges: bytes\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        media::served_mime_for(*path), s.options.page_origin, length);
  }
  if (!send_all(fd, head)) return;

  // A file that shrinks while it is sent gives a short body; the closed connection tells the
  // client so.
  std::vector<char> piece(kStreamPiece);
  uint64_t offset = r.start;
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    ssize_t got = pread(file.get(), piece.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (!send_all(fd, std::string_view(piece.data(), static_cast<size_t>(got)))) return;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
}

void serve_tearsheet(int fd, const State& s, std::optional<int64_t> id) {
  std::optional<std::filesystem::path> path =
      id ? s.content->tearsheet_file(db::TearsheetId(*id)) : std::nullopt;
  std::optional<std::string> bytes;
  if (path && !path->empty()) {
    Fd file(open(path->c_str(), kOpenFlags));
    if (file.valid()) bytes = read_whole(file.get());
  }
  if (!bytes) return send_text(fd, s.options, 404, "no tearsheet file");
  send_answer(fd, s.options, 200, tearsheet_type(*path), *bytes);
}

void serve_staging(int fd, const State& s, const std::string& path) {
  util::Result<std::filesystem::path> root = s.content->staging_dir();
  if (!root) return send_text(fd, s.options, 500, "no staging dir");
  std::optional<std::string> bytes;
  if (path.find('\0') == std::string::npos) {
    Fd file(open_beneath(*root, path));
    if (file.valid()) bytes = read_whole(file.get());
  }
  if (!bytes) return send_text(fd, s.options, 404, "not found");
  send_answer(fd, s.options, 200, staging_type(path), *bytes);
}

void serve_tile(int fd, const State& s, std::string_view address) {
  std::optional<TileAddress> tile = parse_tile_path(address);
  if (!tile) return send_text(fd, s.options, 404, "no such tile");
  util::Result<Tile> found = s.content->map_tile(*tile);
  if (!found) return send_text(fd, s.options, 502, found.error().message());
  // The web view keeps tiles for a day, so a pan back asks nobody.
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
      "Cache-Control: max-age=86400\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      found->content_type, s.options.page_origin, found->bytes.size());
  if (send_all(fd, head)) send_all(fd, found->bytes);
}

void answer_request(int fd, const State& s, const RequestHead& head) {
  const ServerOptions& options = s.options;
  if (!host_is_ours(head.hosts, s.port)) return send_text(fd, options, 403, "forbidden");

  std::string_view target = request_target(head.request_line);
  size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  std::string path(target.substr(0, question));
  path.erase(0, path.find_first_not_of('/'));
  if (path.empty()) path = "index.html";

  if (path.find("..") != std::string::npos || path.find(':') != std::string::npos) {
    return send_text(fd, options, 403, "forbidden");
  }
  if (path.starts_with("media/")) {
    if (!carries_key(query, s.key)) return send_text(fd, options, 403, "forbidden");
    std::optional<int64_t> id = parse_id(std::string_view(path).substr(6));
    if (!id) return send_text(fd, options, 404, "bad media id");
    return serve_media(fd, s, db::PhotoId(*id), head.range);
  }
  if (path.starts_with("tsfile/")) {
    if (!carries_key(query, s.key)) return send_text(fd, options, 403, "forbidden");
    return serve_tearsheet(fd, s, parse_id(std::string_view(path).substr(7)));
  }
  if (path.starts_with("tiles/")) {
    if (!carries_key(query, s.key)) return send_text(fd, options, 403, "forbidden");
    return serve_tile(fd, s, std::string_view(path).substr(6));
  }
  if (head.request_line.starts_with("POST")) {
    return send_answer(fd, options, 200, "application/json", R"({"ok":false,"preview":true})");
  }
  serve_staging(fd, s, path);
}

// Ends our side, then reads what the client still sends for a short while: closing a socket
// with unread bytes resets the connection and may destroy an answer the client has not read.
void close_gently(int fd) {
  shutdown(fd, SHUT_WR);
  Clock::time_point until = Clock::now() + kLingerTime;
  size_t drained = 0;
  std::array<char, kReadChunk> sink;
  while (drained < kLingerBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = recv(fd, sink.data(), sink.size(), 0);
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
}

void set_send_timeout(int fd, const ServerOptions& options) {
  timeval send_timeout{};
  send_timeout.tv_sec = options.send_timeout.count() / 1000;
  send_timeout.tv_usec = static_cast<suseconds_t>((options.send_timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
}

void serve_connection(const State& s, const Arrival& arrival) {
  const int fd = arrival.fd;
  RequestHead head;
  switch (read_head(arrival, s.options, head)) {
    case HeadOutcome::Complete:
      answer_request(fd, s, head);
      break;
    case HeadOutcome::TooLarge:
      send_text(fd, s.options, 431, "request head too large");
      break;
    case HeadOutcome::TimedOut:
      send_text(fd, s.options, 408, "request timeout");
      break;
    case HeadOutcome::Dropped:
      return;
  }
  close_gently(fd);
}

void finish_connection(State& s, int fd) {
  std::lock_guard lock(s.mutex);
  close(fd);
  s.open_connections.erase(fd);
}

void work(State& s) {
  for (;;) {
    Arrival arrival;
    {
      std::unique_lock lock(s.mutex);
      s.work_ready.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      if (s.stopping) return;
      arrival = std::move(s.queue.front());
      s.queue.pop_front();
      s.open_connections.insert(arrival.fd);
    }
    serve_connection(s, arrival);
    finish_connection(s, arrival.fd);
  }
}

// Whether the bytes hold a whole head (a line feed followed by an empty line), are too many
// to be one, or will not grow: a worker takes it from there.
bool ready_for_worker(const Arrival& arrival, const ServerOptions& options) {
  return arrival.at_end || arrival.received.size() > options.max_head_bytes ||
         arrival.received.find("\n\r\n") != std::string::npos ||
         arrival.received.find("\n\n") != std::string::npos;
}

// The accepting thread's own connections: heads still arriving, and connections it answered
// itself (a 408 or a 503) whose unread bytes it drains for a moment before closing, as
// close_gently does.
class AcceptLoop {
 public:
  explicit AcceptLoop(State& s) : s_(s) {}
  ~AcceptLoop() {
    for (const Arrival& arrival : arriving_) close(arrival.fd);
    for (const Closing& closing : closing_) close(closing.fd);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      const Clock::time_point now = Clock::now();
      expire(now);
      fds.clear();
      fds.push_back({s_.wake_read, POLLIN, 0});
      const bool accepting = now >= accept_paused_until_;
      fds.push_back({accepting ? s_.listen_fd : -1, POLLIN, 0});
      for (const Arrival& arrival : arriving_) fds.push_back({arrival.fd, POLLIN, 0});
      for (const Closing& closing : closing_) fds.push_back({closing.fd, POLLIN, 0});
      int ready = poll(fds.data(), fds.size(), wait_millis(now));
      if (ready < 0 && errno != EINTR) return;
      {
        std::lock_guard lock(s_.mutex);
        if (s_.stopping) return;
      }
      if (ready <= 0) continue;
      // Reads first (the indexes of `fds` follow the two lists), then new connections.
      size_t index = 2;
      std::vector<Arrival> arrived;
      for (auto it = arriving_.begin(); it != arriving_.end(); ++index) {
        if (fds[index].revents != 0) receive(*it);
        if (ready_for_worker(*it, s_.options)) {
          arrived.push_back(std::move(*it));
          it = arriving_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = closing_.begin(); it != closing_.end(); ++index) {
        if (fds[index].revents != 0 && !drain(*it)) {
          close(it->fd);
          it = closing_.erase(it);
        } else {
          ++it;
        }
      }
      for (Arrival& arrival : arrived) hand_over(std::move(arrival));
      if (fds[1].revents != 0) accept_new();
    }
  }

 private:
  struct Closing {
    int fd;
    Clock::time_point until;
    size_t drained = 0;
  };

  int wait_millis(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    for (const Arrival& arrival : arriving_) next = std::min(next, arrival.deadline);
    for (const Closing& closing : closing_) next = std::min(next, closing.until);
    if (now < accept_paused_until_) next = std::min(next, accept_paused_until_);
    if (next == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
  }

  void receive(Arrival& arrival) {
    std::array<char, kReadChunk> chunk;
    const size_t room =
        std::min(chunk.size(), s_.options.max_head_bytes + 1 - arrival.received.size());
    ssize_t got = recv(arrival.fd, chunk.data(), room, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      arrival.at_end = true;
      return;
    }
    arrival.received.append(chunk.data(), static_cast<size_t>(got));
  }

  // Unread bytes drained; false once the connection can be closed.
  bool drain(Closing& closing) {
    std::array<char, kReadChunk> sink;
    ssize_t got = recv(closing.fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    closing.drained += static_cast<size_t>(got);
    return closing.drained < kLingerBytes;
  }

  // Answers a connection here and lets it close gently.
  void answer_and_close(int fd, int status, std::string_view text) {
    send_text(fd, s_.options, status, text);
    shutdown(fd, SHUT_WR);
    closing_.push_back({fd, Clock::now() + kLingerTime});
  }

  void expire(Clock::time_point now) {
    for (auto it = arriving_.begin(); it != arriving_.end();) {
      if (it->deadline <= now) {
        answer_and_close(it->fd, 408, "request timeout");
        it = arriving_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = closing_.begin(); it != closing_.end();) {
      if (it->until <= now) {
        close(it->fd);
        it = closing_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void hand_over(Arrival arrival) {
    {
      std::lock_guard lock(s_.mutex);
      if (s_.queue.size() < kQueuedHeads) {
        s_.queue.push_back(std::move(arrival));
        s_.work_ready.notify_one();
        return;
      }
    }
    answer_and_close(arrival.fd, 503, "server busy");
  }

  void accept_new() {
    for (;;) {
      int fd = accept4(s_.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: wait a moment rather than spin, then go on.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          accept_paused_until_ = Clock::now() + std::chrono::milliseconds(50);
        }
        return;
      }
      // Answers block (with the send time-out); only the head is read without waiting here.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      set_send_timeout(fd, s_.options);
      // Full: the connection that has waited longest for its head makes room.
      if (arriving_.size() >= kArrivingHeads) {
        answer_and_close(arriving_.front().fd, 408, "request timeout");
        arriving_.pop_front();
      }
      arriving_.push_back({fd, Clock::now() + s_.options.head_timeout, {}, false});
    }
  }

  State& s_;
  std::deque<Arrival> arriving_;  // in order of arrival
  std::deque<Closing> closing_;
  Clock::time_point accept_paused_until_;
};

}  // namespace

util::Result<std::unique_ptr<LocalServer>> LocalServer::start(
    std::shared_ptr<const ServerContent> content, ServerOptions options) {
  auto state = std::make_shared<State>();
  state->content = std::move(content);
  state->options = std::move(options);
  util::Result<std::string> key = util::random_key();
  if (!key) return util::fail(std::move(key.error()).context("preview server"));
  state->key = std::move(*key);

  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (!listener.valid() ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return util::fail("preview server: bind failed");
  }
  state->port = ntohs(address.sin_port);
  int wake[2];
  if (fcntl(listener.get(), F_SETFL, O_NONBLOCK) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return util::fail(fmt::format("preview server: {}", util::os_error_text(errno)));
  }
  state->listen_fd = listener.release();
  state->wake_read = wake[0];
  state->wake_write = wake[1];
  // From here on the destructor stops whatever has started and closes the descriptors.
  std::unique_ptr<LocalServer> server(new LocalServer(state));
  try {
    for (size_t i = 0; i < kWorkers; ++i) {
      state->workers.emplace_back([raw = state.get()] { work(*raw); });
    }
    state->acceptor = std::thread([raw = state.get()] { AcceptLoop(*raw).run(); });
  } catch (const std::system_error& e) {
    return util::fail(fmt::format("preview server: could not start its threads: {}", e.what()));
  }
  return server;
}

LocalServer::LocalServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

LocalServer::~LocalServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Answers under way end at their next write; waiting heads are not answered.
    for (int fd : s.open_connections) shutdown(fd, SHUT_RDWR);
    for (const Arrival& arrival : s.queue) close(arrival.fd);
    s.queue.clear();
  }
  s.work_ready.notify_all();
  (void)!write(s.wake_write, "x", 1);
  if (s.acceptor.joinable()) s.acceptor.join();
  for (std::thread& worker : s.workers) worker.join();
  close(s.listen_fd);
  close(s.wake_read);
  close(s.wake_write);
}

uint16_t LocalServer::port() const {
  return state_->port;
}

std::string LocalServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}/", state_->port);
}

std::string LocalServer::media_url(db::PhotoId photo_id) const {
  return fmt::format("{}media/{}?key={}", base_url(), photo_id.value(), state_->key);
}

std::string LocalServer::tearsheet_file_url(db::TearsheetId tearsheet_id) const {
  return fmt::format("{}tsfile/{}?key={}", base_url(), tearsheet_id.value(), state_->key);
}

const std::string& LocalServer::access_key() const {
  return state_->key;
}

util::Result<Tile> ServerContent::map_tile(const TileAddress&) const {
  return util::fail("map tiles are not served here");
}

std::string LocalServer::map_tile_url(std::string_view layer) const {
  return fmt::format("{}tiles/{}/{{z}}/{{x}}/{{y}}.png?key={}", base_url(), layer, state_->key);
}

}  // namespace site
