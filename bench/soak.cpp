// The load driver of bench/soak.sh: one local gateway, already started, taken through a bounded
// soak over plain sockets (so that what goes on the wire is exactly what is written here):
//   1. a mix of API calls over many keep-alive connections, every answer a success;
//   2. slow sockets (a head trickling in one byte a second, or nothing at all) held open while
//      pings keep being answered;
//   3. a table of malformed requests, each of which must be answered 4xx at once;
//   4. the gateway's memory (VmHWM, VmRSS) and open descriptors between the phases.
// It prints what it measured and a summary, and exits 1 when a goal is missed.
//
// Usage: bench_soak PORT API_KEY GATEWAY_PID [requests] [connections] [slow sockets]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The goals.
constexpr double kPingGoalMs = 1000;  // each ping while the slow sockets are held
// What the slow sockets may add to the gateway's resident memory while held, and what may stay
// after they have gone (200 connections of a few KiB each; the rest is slack for the
// allocator). The peak (VmHWM) is reported too, but the load before has usually set it.
constexpr double kSlowHeldGoalMiB = 16;
constexpr double kSlowResidueGoalMiB = 8;
// What 20,000 calls may add to the peak: the replies stored, the request log (bounded), the
// allocator's arenas of the workers. Unbounded growth per request would pass this.
constexpr double kLoadPeakGoalMiB = 64;
// A malformed request is answered at once; one that waits for a time-out holds a worker.
constexpr auto kMalformedAnswerGoal = 1000ms;

// A duration of double keeps the fraction, so 1,250 microseconds come out as 1.25; a cast to whole
// milliseconds would flatten the short latencies to 0 or 1.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// --- The gateway process ---------------------------------------------------------------------

struct Memory {
  // Peak resident size since the process started. It does not fall when memory is given back, so a
  // difference of two samples shows growth of the peak only.
  double hwmMiB = 0;
  // Resident size at the moment of the sample; unlike the peak it can go down again, which is what
  // the slow-socket goals are measured on.
  double rssMiB = 0;
  int fds = 0;
};

// Reads the kernel's view of the process from /proc. The status file and the descriptor directory
// are read one after the other, so the figures of a busy process are close together but not from
// one instant. Anything that can't be read leaves its field at 0, or the count at what was
// reached.
Memory sample(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtod skips the blanks after the colon and stops at the unit, so "VmRSS:   20480 kB" gives
    // 20480 / 1024 = 20 MiB. It is called only for the two lines matched below, which are known to
    // hold a colon.
    auto kib = [&line] { return std::strtod(line.c_str() + line.find(':') + 1, nullptr) / 1024; };
    if (line.starts_with("VmHWM:")) m.hwmMiB = kib();
    if (line.starts_with("VmRSS:")) m.rssMiB = kib();
  }
  std::error_code error;
  // The error_code forms of the constructor and of increment() are used because the process may
  // exit, or refuse access, during the walk; the throwing forms would end the whole soak. After an
  // error the loop stops with the count so far.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++m.fds;
  }
  return m;
}

// Signal 0 delivers nothing; kill() only checks that the process exists and may be signalled. The
// driver therefore has to run as a user allowed to signal the gateway, or a living one is reported
// as gone.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// --- A client connection -----------------------------------------------------------------------

struct Answer {
  // The three-digit code, or -1 when the bytes received were not an HTTP/1.x answer.
  int status = 0;
  // Status line and header fields in their original case, up to and including the last field's
  // CRLF but without the blank line.
  std::string head;
  std::string body;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower() is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Owns one socket to the gateway on the loopback address. fd_ is -1 exactly when there is no
// usable socket, and inbound_ holds bytes received but not yet handed out as an answer. send() and
// receive() leave the socket open when they fail, so a caller that wants to go on must close() and
// build a new one. Nothing is locked: one thread uses a connection at a time.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is not thrown or reported here; it leaves the object closed, and
    // callers learn of it from open() or from send() returning false.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
    int on = 1;
    // Without TCP_NODELAY the kernel could hold back small writes until earlier ones are
    // acknowledged, which would distort the latencies.
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Connection() { close(); }
  // The source is left at -1 so that its destructor does not close the descriptor now owned here.
  // The vector of slow sockets depends on this whenever it grows and moves its elements.
  Connection(Connection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), inbound_(std::move(other.inbound_)) {}
  // Lets a dead connection be replaced in place with c = Connection(port). The old descriptor is
  // closed first, and the buffer is replaced too, so a half-received answer of the old connection
  // can't be glued to the first answer of the new one.
  Connection& operator=(Connection&& other) noexcept {
    close();
    fd_ = std::exchange(other.fd_, -1);
    inbound_ = std::move(other.inbound_);
    return *this;
  }

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // May be called repeatedly: the descriptor is reset to -1, so a later call or the destructor
  // can't close a number the kernel has since given to another socket.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Loops because send() may accept only part of the bytes. A false return can mean that some of
  // them went out already, so the request can't simply be repeated on the same connection.
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
  bool send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }

  // One whole answer (interim 1xx answers skipped); none when the gateway closed first or
  // nothing complete came by `deadline`. `closed` tells which.
  std::optional<Answer> receive(Clock::time_point deadline, bool* closed = nullptr) {
    if (closed) *closed = false;
    for (;;) {
      // The buffer is tried before the socket is read, since one recv() may have brought an
      // interim answer and the final one together; waiting first could then run into the deadline
      // with the answer already here.
      if (std::optional<Answer> answer = take()) {
        // Values below 100 are passed on as well as final ones, because take() marks bytes that
        // are not HTTP with -1 and the caller has to see that failure.
        if (answer->status >= 200 || answer->status < 100) return answer;
        continue;
      }
      // Rounding up keeps a remainder of 0.4 ms as 1 ms rather than 0, so the wait doesn't end
      // early. The floor of 0 matters because a negative timeout makes poll() wait without limit;
      // with 0 it still picks up bytes that have already arrived.
      int left = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, left) <= 0) return std::nullopt;
      char buffer[16384];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Covers both an orderly close (0) and a socket error such as a reset (-1); either way no
      // more of the answer will come, and `closed` is set for both.
      if (n <= 0) {
        if (closed) *closed = true;
        return std::nullopt;
      }
      inbound_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  // An answer framed by Content-Length (all the gateway writes), once it is all in.
  std::optional<Answer> take() {
    // Returns nothing and leaves the buffer untouched until head and body are complete, so
    // receive() can call it again after each read. With "HTTP/1.1 200 OK", "Content-Length: 2" and
    // the body "{}", `end` is 34, the body starts at 38, and 40 bytes are erased.
    std::size_t end = inbound_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Answer answer;
    answer.head = inbound_.substr(0, end + 2);
    // "HTTP/1.1 200" is 12 characters, the least that holds a code; the code itself begins at
    // offset 9.
    if (answer.head.size() < 12 || !answer.head.starts_with("HTTP/1.")) {
      answer.status = -1;  // not HTTP: reported as a failure by the caller
      inbound_.clear();
      return answer;
    }
    answer.status = std::atoi(answer.head.c_str() + 9);
    std::string head = lower(answer.head);
    std::size_t length = 0;
    // Field names are case-insensitive, hence the search in the lowered copy. The leading CRLF
    // pins the match to the start of a line, so a longer name that ends in content-length doesn't
    // match. The pattern is 17 characters, and strtoul skips the blank after it. Without the field
    // the length stays 0.
    if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    if (inbound_.size() < end + 4 + length) return std::nullopt;
    answer.body = inbound_.substr(end + 4, length);
    // Only this answer is removed; what follows it stays for the next call, as when an interim 100
    // is followed directly by the final answer.
    inbound_.erase(0, end + 4 + length);
    return answer;
  }

  int fd_ = -1;
  std::string inbound_;
};

// Leaves letters, digits and - _ . ~ alone and escapes every other byte, so an ID such as "a/b"
// becomes "a%2Fb" and stays one path segment. Text beyond ASCII is escaped byte by byte: é in
// UTF-8 gives "%C3%A9".
std::string percentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // A percent sign, two hex digits and the terminating NUL.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// An empty key leaves the Authorization field out altogether, which is how the pings are sent. No
// Connection field is written, since HTTP/1.1 keeps a connection open by default.
std::string get(std::string_view target, const std::string& key) {
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: soak\r\n";
  if (!key.empty()) request += "Authorization: Bearer " + key + "\r\n";
  return request + "\r\n";
}

// Content-Length is taken from the body's size in bytes, so non-ASCII text is framed correctly.
std::string post(std::string_view target, const std::string& key, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: soak\r\nAuthorization: Bearer " + key +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

struct Latencies {
  std::vector<double> ms;
  double median() { return at(0.5); }
  double p99() { return at(0.99); }
  double max() { return at(1.0); }
  // Picks the sample nearest to rank q, without interpolation: for 100 samples q = 0.99 gives 0.99
  // * 99 + 0.5 = 98.51, so index 98, and for 4 samples the median is index 2, the upper of the
  // middle two. It sorts the samples in place, so the readers are not const and the order of
  // arrival is lost after the first call. The test for empty comes first because size() - 1 would
  // wrap around.
  double at(double q) {
    if (ms.empty()) return 0;
    std::ranges::sort(ms);
    auto i = static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5);
    return ms[std::min(i, ms.size() - 1)];
  }
};

struct Settings {
  int port = 0;
  std::string key;
  pid_t pid = 0;
  int requests = 20'000;
  int connections = 50;
  int slow = 200;
  int pings = 50;
};

// --- 1. Load -------------------------------------------------------------------------------------

enum Kind { kPing, kConversations, kFeed, kThread, kReply, kKinds };
constexpr const char* kKindNames[kKinds] = {"GET /v1/ping", "GET /v1/conversations",
                                            "GET /v1/messages", "GET /v1/conversations/:id",
                                            "POST /v1/messages/reply"};

struct LoadResult {
  // All requests attempted, answered or not; the sample counts in the latencies cover only those
  // that were answered.
  int requests = 0;
  int errors = 0;
  int reconnects = 0;
  double seconds = 0;
  Latencies all;
  Latencies byKind[kKinds];
  std::vector<std::string> firstErrors;
};

// The conversations a reply may go to (window open) and a few to page through.
struct Targets {
  std::vector<std::string> open;
  std::vector<std::string> threads;
};

// Asks the gateway for one page of conversations and sorts them into the two lists. Any failure
// (no connection, no 200, unreadable JSON, an empty list) gives none, so the rest of the soak may
// index both lists without checking.
std::optional<Targets> findTargets(const Settings& s) {
  Connection c(s.port);
  if (!c.send(get("/v1/conversations?limit=100", s.key))) return std::nullopt;
  std::optional<Answer> answer = c.receive(Clock::now() + 10s);
  if (!answer || answer->status != 200) return std::nullopt;
  // The last argument turns parse exceptions off; bad JSON then gives a discarded value, which is
  // not an object. If "data" or "conversations" is absent, the lookups below produce null, and a
  // loop over null runs zero times.
  nlohmann::json page = nlohmann::json::parse(answer->body, nullptr, false);
  if (!page.is_object()) return std::nullopt;
  Targets targets;
  for (const nlohmann::json& conversation : page["data"]["conversations"]) {
    std::string id = conversation.value("id", "");
    if (conversation.value("can_reply", false)) targets.open.push_back(id);
    // The first 20 on the page serve as threads whether or not they take replies; the reply
    // targets have no such cap.
    if (targets.threads.size() < 20) targets.threads.push_back(id);
  }
  // Both lists are used as the divisor of a random pick in runLoad, so neither may be empty.
  if (targets.open.empty() || targets.threads.empty()) return std::nullopt;
  return targets;
}

// A plain text search, cheaper than parsing a whole page in the measuring threads. It relies on
// compact JSON with no blank after the colon. A missing or null cursor doesn't match and gives an
// empty string, which makes the feed walk start over at the first page.
std::string nextCursor(std::string_view body) {
  constexpr std::string_view kMember = "\"next_cursor\":\"";
  std::size_t at = body.find(kMember);
  if (at == std::string_view::npos) return {};
  at += kMember.size();
  return std::string(body.substr(at, body.find('"', at) - at));
}

// Runs one thread per connection, each sending its next request only after the previous answer or
// failure. Threads keep their own tallies and merge them once at the end, so the mutex is not
// contended while latencies are being taken. The references they capture stay valid because every
// thread is joined before the function returns.
LoadResult runLoad(const Settings& s, const Targets& targets) {
  LoadResult result;
  std::mutex mutex;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < s.connections; ++t) {
    // The remainder goes to the first threads, one each: 10 requests over 4 connections are shared
    // out as 3, 3, 2, 2.
    int share = s.requests / s.connections + (t < s.requests % s.connections ? 1 : 0);
    threads.emplace_back([&, t, share] {
      // A fixed seed per thread repeats the same sequence of random picks on every run, while the
      // threads differ from each other.
      std::mt19937 rng(static_cast<std::uint32_t>(t + 1));
      constexpr int kLimits[] = {1, 5, 20, 50, 100};
      Connection c(s.port);
      std::string cursor;
      Latencies mine;
      std::vector<Latencies> mineByKind(kKinds);
      int errors = 0;
      int reconnects = 0;
      std::vector<std::string> errorTexts;
      auto fail = [&](std::string text) {
        ++errors;
        // Capped per thread, so a gateway that fails every call doesn't pile up texts; the count
        // above still includes them all.
        if (errorTexts.size() < 3) errorTexts.push_back(std::move(text));
      };
      for (int i = 0; i < share; ++i) {
        // 20% pings, 25% inbox pages, 25% feed pages (walked by cursor), 20% thread pages,
        // 10% replies.
        int roll = static_cast<int>(rng() % 20);
        // The 20 values are cut at 4, 9, 14 and 18: 0 to 3 are pings, 4 to 8 conversations, and so
        // on, which leaves 18 and 19 for replies.
        Kind kind = roll < 4    ? kPing
                    : roll < 9  ? kConversations
                    : roll < 14 ? kFeed
                    : roll < 18 ? kThread
                                : kReply;
        int limit = kLimits[rng() % std::size(kLimits)];
        std::string request;
        switch (kind) {
          case kPing:
            request = get("/v1/ping", "");
            break;
          case kConversations:
            request = get("/v1/conversations?limit=" + std::to_string(limit), s.key);
            break;
          case kFeed:
            request =
                get("/v1/messages?limit=50" + (cursor.empty() ? "" : "&cursor=" + cursor), s.key);
            break;
          case kThread:
            request = get("/v1/conversations/" +
                              percentEncode(targets.threads[rng() % targets.threads.size()]) +
                              "?limit=" + std::to_string(limit),
                          s.key);
            break;
          default: {
            nlohmann::json body = {{"conversation_id", targets.open[rng() % targets.open.size()]},
                                   {"text", "soak " + std::to_string(t) + "/" + std::to_string(i)}};
            request = post("/v1/messages/reply", s.key, body.dump());
          }
        }
        if (!c.open()) {
          // Reached after a failed call, or if the very first connect failed. The new connection
          // is made before the clock starts, so connecting is not part of a call's latency here.
          c = Connection(s.port);
          ++reconnects;
        }
        auto sent = Clock::now();
        bool closed = false;
        std::optional<Answer> answer;
        if (c.send(request)) answer = c.receive(sent + 10s, &closed);
        double took = ms(Clock::now() - sent);
        if (!answer) {
          fail(std::string(kKindNames[kind]) + (closed ? ": connection closed" : ": no answer"));
          // The connection must go even if it only timed out: a late answer would otherwise be
          // taken for the answer to the next request, and all later ones would be off by one.
          c.close();
          continue;
        }
        // An answer with an error status is timed as well as counted as an error; a call without
        // an answer never gets here and adds no sample.
        mine.ms.push_back(took);
        mineByKind[kind].ms.push_back(took);
        if (answer->status < 200 || answer->status >= 300) {
          fail(std::string(kKindNames[kind]) + ": status " + std::to_string(answer->status) + " " +
               answer->body.substr(0, 160));
        }
        if (kind == kFeed) cursor = nextCursor(answer->body);
      }
      std::lock_guard lock(mutex);
      result.requests += share;
      result.errors += errors;
      result.reconnects += reconnects;
      result.all.ms.insert(result.all.ms.end(), mine.ms.begin(), mine.ms.end());
      for (int k = 0; k < kKinds; ++k) {
        result.byKind[k].ms.insert(result.byKind[k].ms.end(), mineByKind[k].ms.begin(),
                                   mineByKind[k].ms.end());
      }
      for (std::string& text : errorTexts) {
        // Filled in the order in which threads finish, not in the order in which the errors
        // happened.
        if (result.firstErrors.size() < 5) result.firstErrors.push_back(std::move(text));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// --- 2. Slow sockets -----------------------------------------------------------------------------

struct SlowResult {
  int held = 0;
  int trickling = 0;
  int stillOpen = 0;
  // Pings with no answer or a status other than 200.
  int pingFailures = 0;
  Latencies pings;
  Memory during;
};

// Whether the gateway has closed the connection (or answered on it).
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Opens all the slow sockets, lets a second thread feed half of them, and measures pings
// meanwhile. The vector is complete before that thread starts and is not changed until it is
// joined, so both threads can read it without a lock. The sockets close when the function returns,
// which the caller's wait afterwards depends on.
SlowResult runSlow(const Settings& s) {
  SlowResult result;
  // A head that takes longer to arrive than the hold lasts.
  const std::string head =
      "GET /v1/ping HTTP/1.1\r\nHost: soak\r\nUser-Agent: one-byte-a-second/1.0\r\n\r\n";
  std::vector<Connection> slow;
  for (int i = 0; i < s.slow; ++i) {
    slow.emplace_back(s.port);
    if (slow.back().open()) ++result.held;
  }
  // Rounded up because index 0 is even: of 5 sockets, 0, 2 and 4 trickle.
  result.trickling = (s.slow + 1) / 2;  // the even ones; the odd ones never speak
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (std::size_t i = 0; i < slow.size(); i += 2) {
        // MSG_DONTWAIT keeps one stuck socket from delaying the others. The result is ignored, as
        // a socket the gateway has dropped shows up in the stillOpen count.
        if (slow[i].open()) ::send(slow[i].fd(), head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      // The second is slept in tenths so that join() waits about 100 ms at most after `stop` is
      // set.
      for (int tick = 0; tick < 10 && !stop; ++tick) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1500ms);  // every slow socket is in the gateway's hands

  // Half the pings on a keep-alive connection, half on a new connection each (the accept path
  // must not wait behind the slow sockets either).
  Connection kept(s.port);
  for (int i = 0; i < s.pings; ++i) {
    // The clock starts before the connect, so a ping on a new connection includes the time the
    // gateway takes to accept it.
    auto sent = Clock::now();
    std::optional<Answer> answer;
    if (i % 2 == 0) {
      Connection fresh(s.port);
      if (fresh.send(get("/v1/ping", ""))) answer = fresh.receive(sent + 10s);
    } else {
      if (!kept.open()) kept = Connection(s.port);
      if (kept.send(get("/v1/ping", ""))) answer = kept.receive(sent + 10s);
      if (!answer) kept.close();
    }
    if (!answer || answer->status != 200) ++result.pingFailures;
    // Failed pings are recorded too; one that ran into its 10 s limit therefore also shows in the
    // maximum.
    result.pings.ms.push_back(ms(Clock::now() - sent));
    std::this_thread::sleep_for(200ms);
  }
  // Must come before `stop` and before the return, while the sockets are still connected, or it
  // would not show what holding them costs.
  result.during = sample(s.pid);
  for (Connection& c : slow) result.stillOpen += c.open() && !closedByPeer(c.fd()) ? 1 : 0;
  stop = true;
  trickle.join();
  return result;
}

// --- 3. Malformed requests -----------------------------------------------------------------------

struct Row {
  std::string what;
  std::string sent;
  // The framing leaves the gateway nothing to answer (the client stopped mid-request): a close
  // without an answer passes.
  bool mayClose = false;
  bool halfClose = false;  // the client shuts its side after sending
};

// Builds `count` fields with distinct names. fields(9, 8000) makes lines of 8,013 bytes, each
// under 8 KiB, but 72,117 bytes together, which passes 64 KiB; so that row tests the size of the
// whole head and not the length of a line.
std::string fields(int count, std::size_t valueBytes) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "X-Field-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  }
  return text;
}

// `conversation` takes replies, so that a body is judged on its shape, not on its target.
std::vector<Row> malformedRows(const Settings& s, const std::string& conversation) {
  const std::string auth = "Authorization: Bearer " + s.key + "\r\n";
  // Left without its closing blank line, so that each row can add its own framing fields.
  const std::string reply = "POST /v1/messages/reply HTTP/1.1\r\nHost: soak\r\n" + auth;
  // Writes a correct Content-Length, so the framing is valid and only the body can be refused.
  auto json = [&](std::string_view body) {
    return reply +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  };
  const std::string ping = "GET /v1/ping HTTP/1.1\r\nHost: soak\r\n";
  // A NUL is added as std::string(1, '\0') because a literal converted to std::string ends at its
  // first NUL.
  return {
      // The request line.
      {"request line: not HTTP", "HELLO THERE\r\n\r\n"},
      {"request line: no version", "GET /v1/ping\r\nHost: soak\r\n\r\n"},
      {"request line: HTTP/9.9", "GET /v1/ping HTTP/9.9\r\nHost: soak\r\n\r\n"},
      {"request line: no target", "GET HTTP/1.1\r\nHost: soak\r\n\r\n"},
      {"request line: unknown method", "BREW /v1/ping HTTP/1.1\r\nHost: soak\r\n\r\n"},
      {"request line: NUL in the target",
       "GET /v1/pi" + std::string(1, '\0') + "ng HTTP/1.1\r\nHost: soak\r\n\r\n"},
      {"request line: over 8 KiB",
       "GET /v1/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: soak\r\n\r\n"},
      // Header fields.
      {"header: no colon", ping + "X-Note note\r\n\r\n"},
      {"header: space before the colon", ping + "X-Note : note\r\n\r\n"},
      {"header: continuation line", ping + "X-Note: a\r\n b\r\n\r\n"},
      {"header: NUL in a value", ping + "X-Note: a" + std::string(1, '\0') + "b\r\n\r\n"},
      {"header: bare LF line ends", "GET /v1/ping HTTP/1.1\nHost: soak\n\n"},
      {"header: one line over 8 KiB", ping + fields(1, 9000) + "\r\n"},
      {"header: 101 fields", ping + fields(101, 4) + "\r\n"},
      {"header: head over 64 KiB", ping + fields(9, 8000) + "\r\n"},
      // Content-Length.
      {"length: letters", reply + "Content-Length: ten\r\n\r\n{}"},
      {"length: negative", reply + "Content-Length: -1\r\n\r\n{}"},
      {"length: two that differ", reply + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}"},
      {"length: 25 digits", reply + "Content-Length: 9999999999999999999999999\r\n\r\n{}"},
      {"length: over the 64 MiB limit", reply + "Content-Length: 100000000\r\n\r\n{}"},
      {"length: body cut short, client done", reply + "Content-Length: 100\r\n\r\n{}", true, true},
      // Chunked bodies.
      {"chunked: size not hex", reply + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
      {"chunked: size overflows",
       reply + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n{}\r\n0\r\n\r\n"},
      {"chunked: data overruns its size",
       reply + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XYZ\r\n0\r\n\r\n"},
      {"chunked: with a Content-Length",
       reply + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"chunked: coding gzip", reply + "Transfer-Encoding: gzip\r\n\r\n{}"},
      {"chunked: cut short, client done", reply + "Transfer-Encoding: chunked\r\n\r\n9\r\n{}", true,
       true},
      // Bodies.
      {"body: invalid JSON", json(R"({"conversation_id":)")},
      {"body: JSON array", json("[]")},
      {"body: JSON nested 100,000 deep", json(std::string(100'000, '['))},
      {"body: invalid UTF-8",
       json(R"({"conversation_id":")" + conversation + "\",\"text\":\"\xff\xfe\"}")},
      {"body: text a number", json(R"({"conversation_id":")" + conversation + R"(","text":5})")},
      {"body: text and attachments",
       json(R"({"conversation_id":")" + conversation +
            R"(","text":"a","attachments":[{"type":"image","url":"https://example.com/a.png"}]})")},
      {"body: expects 100-continue, too large",
       reply + "Expect: 100-continue\r\nContent-Length: 100000000\r\n\r\n"},
      // Methods, paths, keys, queries.
      {"method: PUT on ping", "PUT /v1/ping HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"method: DELETE on the feed",
       "DELETE /v1/messages HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"path: unknown", "GET /v1/nothing-here HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"path: bad percent escape",
       "GET /v1/conversations/%zz HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"path: dot segments", "GET /v1/../../etc/passwd HTTP/1.1\r\nHost: soak\r\n\r\n"},
      {"auth: missing", "GET /v1/conversations HTTP/1.1\r\nHost: soak\r\n\r\n"},
      {"auth: unknown key",
       "GET /v1/conversations HTTP/1.1\r\nHost: soak\r\nAuthorization: Bearer "
       "larkspan_test_x\r\n\r\n"},
      {"auth: Basic scheme",
       "GET /v1/conversations HTTP/1.1\r\nHost: soak\r\nAuthorization: Basic eDp5\r\n\r\n"},
      {"query: limit=0",
       "GET /v1/conversations?limit=0 HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"query: limit of 30 digits", "GET /v1/messages?limit=" + std::string(30, '9') +
                                        " HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
      {"query: forged cursor",
       "GET /v1/messages?cursor=AAAAAAAAAAAAAAAA HTTP/1.1\r\nHost: soak\r\n" + auth + "\r\n"},
  };
}

struct RowResult {
  int status = 0;  // 0: none
  // Whether the wait ended with the gateway closing or resetting the connection, as opposed to a
  // time-out.
  bool closed = false;
  double ms = 0;
  std::string code;
  bool ok = false;
};

// Each row gets a connection of its own, since the framing of a broken request says nothing
// reliable about where a next one would begin. The wait is 10 s, far beyond the goal, so that a
// late answer is still shown with its status and time before the row is failed for slowness.
RowResult runRow(const Settings& s, const Row& row) {
  RowResult r;
  Connection c(s.port);
  auto sent = Clock::now();
  c.send(row.sent);  // a refusal may come (and the send fail) before all of it is written
  // Shutting only the sending side shows the gateway the end of the input while its answer can
  // still be read.
  if (row.halfClose) ::shutdown(c.fd(), SHUT_WR);
  std::optional<Answer> answer = c.receive(sent + 10s, &r.closed);
  r.ms = ms(Clock::now() - sent);
  if (answer) {
    r.status = answer->status;
    nlohmann::json body = nlohmann::json::parse(answer->body, nullptr, false);
    if (body.is_object() && body["error"].is_object()) r.code = body["error"].value("code", "");
  }
  bool prompt = Clock::now() - sent <= kMalformedAnswerGoal;
  // Success needs promptness in both cases. A close without an answer passes only for rows that
  // allow it, and a time-out passes for none, because `closed` stays false then.
  r.ok = prompt && ((r.status >= 400 && r.status < 500) || (row.mayClose && !answer && r.closed));
  return r;
}

// --- Report --------------------------------------------------------------------------------------

void printMemory(const char* when, const Memory& m) {
  std::printf("  %-28s VmHWM %7.1f MiB  VmRSS %7.1f MiB  fds %4d\n", when, m.hwmMiB, m.rssMiB,
              m.fds);
}

// Gives 0 when there is no connection or no answer, a value no real status has.
int pingStatus(const Settings& s) {
  Connection c(s.port);
  if (!c.send(get("/v1/ping", ""))) return 0;
  std::optional<Answer> answer = c.receive(Clock::now() + 5s);
  return answer ? answer->status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_soak PORT API_KEY GATEWAY_PID [requests] [connections] [slow]\n");
    return 2;
  }
  // The socket writes already suppress the signal; this covers the rest, such as output into a
  // pipe whose reader has gone.
  signal(SIGPIPE, SIG_IGN);
  Settings s;
  s.port = std::atoi(argv[1]);
  s.key = argv[2];
  s.pid = static_cast<pid_t>(std::atoi(argv[3]));
  if (argc > 4) s.requests = std::atoi(argv[4]);
  if (argc > 5) s.connections = std::atoi(argv[5]);
  if (argc > 6) s.slow = std::atoi(argv[6]);

  std::optional<Targets> targets = findTargets(s);
  if (!targets) {
    std::fprintf(stderr, "soak: the gateway lists no conversation that takes a reply\n");
    return 1;
  }
  // Taken after the target lookup, so the memory of that first call belongs to the baseline and
  // not to the load.
  Memory start = sample(s.pid);

  // 1.
  std::printf("== 1. load: %d requests over %d keep-alive connections ==\n", s.requests,
              s.connections);
  LoadResult load = runLoad(s, *targets);
  Memory afterLoad = sample(s.pid);
  double throughput = load.requests / load.seconds;
  std::printf("  %d requests in %.2f s: %.0f requests/s; %d errors, %d reconnects\n", load.requests,
              load.seconds, throughput, load.errors, load.reconnects);
  std::printf("  %-26s %6s %9s %9s %9s\n", "", "count", "median", "p99", "max");
  for (int k = 0; k < kKinds; ++k) {
    Latencies& l = load.byKind[k];
    std::printf("  %-26s %6zu %6.2f ms %6.2f ms %6.2f ms\n", kKindNames[k], l.ms.size(), l.median(),
                l.p99(), l.max());
  }
  std::printf("  %-26s %6zu %6.2f ms %6.2f ms %6.2f ms\n", "all", load.all.ms.size(),
              load.all.median(), load.all.p99(), load.all.max());
  for (const std::string& error : load.firstErrors) std::printf("  error: %s\n", error.c_str());

  // 2.
  std::printf("== 2. %d slow sockets held while %d pings are made ==\n", s.slow, s.pings);
  // A new baseline after the load, so that what the load left behind is not charged to the slow
  // sockets.
  Memory beforeSlow = sample(s.pid);
  SlowResult slow = runSlow(s);
  // The slow sockets are closed; give the gateway a moment to see every close.
  Memory afterSlow;
  // Waits up to 3 s (30 times 100 ms) and stops at the first sample whose descriptor count is back
  // at the baseline. The last sample is the one judged below, for resident memory as well as for
  // descriptors.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    afterSlow = sample(s.pid);
    if (afterSlow.fds <= beforeSlow.fds) break;
  }
  std::printf(
      "  %d connected (%d sending a head one byte a second, %d silent), %d still open "
      "after the pings\n",
      slow.held, slow.trickling, slow.held - slow.trickling, slow.stillOpen);
  std::printf("  pings: %zu, %d failed; median %.2f ms, max %.2f ms (goal: each within %.0f ms)\n",
              slow.pings.ms.size(), slow.pingFailures, slow.pings.median(), slow.pings.max(),
              kPingGoalMs);

  // 3.
  std::printf("== 3. malformed requests over raw sockets ==\n");
  // front() is valid because findTargets returns none when no conversation takes replies.
  std::vector<Row> rows = malformedRows(s, targets->open.front());
  int rowFailures = 0;
  for (const Row& row : rows) {
    RowResult r = runRow(s, row);
    rowFailures += r.ok ? 0 : 1;
    std::string status = r.status ? std::to_string(r.status) : r.closed ? "closed" : "none";
    std::printf("  %-40s %-7s %-22s %8.1f ms  %s\n", row.what.c_str(), status.c_str(),
                r.code.c_str(), r.ms, r.ok ? "ok" : "FAIL");
  }
  // Made on a new connection after the whole table, to show that the gateway still accepts and
  // answers; the process merely existing would not prove that.
  int finalPing = pingStatus(s);
  bool gatewayAlive = alive(s.pid);
  Memory end = sample(s.pid);

  // 4.
  std::printf("== 4. gateway memory ==\n");
  printMemory("at start", start);
  printMemory("after the load", afterLoad);
  printMemory("before the slow sockets", beforeSlow);
  printMemory("while slow sockets held", slow.during);
  printMemory("after slow sockets closed", afterSlow);
  printMemory("after the malformed table", end);

  double loadPeak = afterLoad.hwmMiB - start.hwmMiB;
  double slowHeld = slow.during.rssMiB - beforeSlow.rssMiB;
  double slowResidue = afterSlow.rssMiB - beforeSlow.rssMiB;
  // A reconnect fails the load even when the repeated calls succeed, since the connections are
  // meant to last through the whole phase.
  bool loadOk = load.errors == 0 && load.reconnects == 0;
  bool slowOk = slow.pingFailures == 0 && slow.pings.max() <= kPingGoalMs;
  // The load is judged by the growth of the peak, the slow sockets by resident memory against
  // their own baseline. The descriptor test fails if any extra one is still open after the wait
  // above.
  bool memoryOk = loadPeak <= kLoadPeakGoalMiB && slowHeld <= kSlowHeldGoalMiB &&
                  slowResidue <= kSlowResidueGoalMiB && afterSlow.fds <= beforeSlow.fds;
  bool tableOk = rowFailures == 0 && finalPing == 200 && gatewayAlive;
  auto verdict = [](bool ok) { return ok ? "ok" : "MISSED"; };

  std::printf("== summary ==\n");
  std::printf(
      "load         %d requests, %d connections: %.0f requests/s, median %.2f ms, "
      "p99 %.2f ms; %d errors [%s]\n",
      load.requests, s.connections, throughput, load.all.median(), load.all.p99(), load.errors,
      verdict(loadOk));
  std::printf(
      "slow sockets %d held, %d still open at the end; %zu pings, max %.2f ms "
      "(goal <= %.0f ms), %d failed [%s]\n",
      slow.held, slow.stillOpen, slow.pings.ms.size(), slow.pings.max(), kPingGoalMs,
      slow.pingFailures, verdict(slowOk));
  std::printf(
      "malformed    %zu rows, %d not answered 4xx within %lld ms; ping after: %d; "
      "gateway %s [%s]\n",
      rows.size(), rowFailures, static_cast<long long>(kMalformedAnswerGoal.count()), finalPing,
      gatewayAlive ? "alive" : "GONE", verdict(tableOk));
  std::printf(
      "memory       VmHWM %.1f -> %.1f MiB over the load (+%.1f, goal <= %.0f); "
      "slow sockets: VmRSS %+.1f MiB while held (goal <= %.0f), %+.1f MiB after they "
      "closed (goal <= %.0f), VmHWM %.1f -> %.1f -> %.1f MiB, fds %d -> %d -> %d; "
      "VmHWM at the end %.1f MiB [%s]\n",
      start.hwmMiB, afterLoad.hwmMiB, loadPeak, kLoadPeakGoalMiB, slowHeld, kSlowHeldGoalMiB,
      slowResidue, kSlowResidueGoalMiB, beforeSlow.hwmMiB, slow.during.hwmMiB, afterSlow.hwmMiB,
      beforeSlow.fds, slow.during.fds, afterSlow.fds, end.hwmMiB, verdict(memoryOk));
  bool pass = loadOk && slowOk && tableOk && memoryOk;
  std::printf("result       %s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
