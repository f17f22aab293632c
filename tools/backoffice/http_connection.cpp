#include "tools/backoffice/http_connection.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace backoffice {

namespace {

using Clock = std::chrono::steady_clock;

// What the handlers of a request learn about, and decide for, the connection it came on.
struct Connection {
  // The reply carries "Connection: close" and the connection ends after it: set whenever bytes
  // of the request may still be unread, which would otherwise be taken for the next request.
  bool closeAfterReply = false;
  // The request did not arrive in time.
  bool timedOut = false;
};

// The connection whose request this thread is serving; handlers run on the connection's thread.
thread_local Connection* tConnection = nullptr;

std::string numericAddress(const sockaddr_storage& sa, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = -1;
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    port = ntohs(in6.sin6_port);
    // An IPv4 client on a dual-stack socket is the same client as over IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
      inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  }
  return text;
}

std::string peerAddress(int fd, int& port) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    port = -1;
    return {};
  }
  return numericAddress(sa, port);
}

std::chrono::milliseconds toMillis(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

// A connected socket read through a buffer. Every wait for input is bounded by the per-read
// timeout and, while a request is arriving, by the request's deadline; it also ends when the
// server stops listening, so that stopping never waits for a client that sends nothing.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(int fd, std::string peer, int peerPort, const std::atomic<socket_t>& listening,
                std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout, Connection& conn)
      : fd_(fd),
        peer_(std::move(peer)),
        peerPort_(peerPort),
        listening_(listening),
        readTimeout_(readTimeout),
        writeTimeout_(writeTimeout),
        conn_(conn) {}

  // Waits up to `idle` for the first byte of the next request.
  bool awaitRequest(std::chrono::milliseconds idle) {
    if (pos_ < len_) return true;
    return waitFor(POLLIN, Clock::now() + idle);
  }
  void setDeadline(Clock::time_point at) { deadline_ = at; }

  bool is_readable() const override { return pos_ < len_ || waitForInput(); }
  bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!waitForInput()) return -1;
      ssize_t n;
      do n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // All of it or -1: callers do not all retry a partial write.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!waitFor(POLLOUT, Clock::now() + writeTimeout_)) return -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_;
    port = peerPort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      ip = numericAddress(sa, port);
    } else {
      ip.clear();
      port = -1;
    }
  }
  socket_t socket() const override { return fd_; }

 private:
  bool waitForInput() const {
    Clock::time_point until = Clock::now() + readTimeout_;
    bool deadlineFirst = deadline_ < until;
    if (deadlineFirst) until = deadline_;
    Wait w = wait(POLLIN, until);
    if (w == Wait::TimedOut && deadlineFirst) conn_.timedOut = true;
    return w == Wait::Ready;
  }

  bool waitFor(short events, Clock::time_point until) const { return wait(events, until) == Wait::Ready; }

  enum class Wait { Ready, TimedOut, Stopped, Failed };

  // Polls in short slices so that a stop is noticed while waiting.
  Wait wait(short events, Clock::time_point until) const {
    for (;;) {
      if (listening_ == INVALID_SOCKET) return Wait::Stopped;
      auto now = Clock::now();
      if (now >= until) return Wait::TimedOut;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
      if (r > 0) return Wait::Ready;  // readiness, or an error or hang-up the next call reports
      if (r < 0 && errno != EINTR) return Wait::Failed;
    }
  }

  int fd_;
  std::string peer_;
  int peerPort_;
  const std::atomic<socket_t>& listening_;
  std::chrono::milliseconds readTimeout_, writeTimeout_;
  Connection& conn_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::array<char, 16 * 1024> buf_{};
  size_t pos_ = 0, len_ = 0;
};

// Before closing a connection whose request was not read to its end, takes in and drops what
// the client is still sending, for a moment: closing with unread input sends a reset, and a
// client that sends its whole body before it reads (most do) would lose the reply. Bounded in
// time and bytes, so a client that keeps sending cannot hold the worker.
void closeAfterDraining(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto until = Clock::now() + std::chrono::seconds(1);
  size_t drained = 0;
  std::array<char, 16 * 1024> sink{};
  while (drained < 2 * HttpServer::kMaxBody) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// httplib's server with its connection handling replaced: connections are counted per client
// address, and each request has a deadline to arrive by. The library's own loop gives each read
// a timeout but not the request as a whole, and serves any number of connections per client.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const HttpLimits& limits) : limits_(limits) {
    const size_t threads = static_cast<size_t>(std::max(1, limits.threads));
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }

  void widenBacklog() {
    socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);  // a second listen() only sets the backlog
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    int peerPort = -1;
    std::string peer = peerAddress(sock, peerPort);
    if (!admit(peer)) {
      refuseBusy(sock);
      ::close(sock);
      return true;
    }
    // Whatever happens below, the socket is closed and counted out.
    struct Release {
      GuardedServer& server;
      const std::string& peer;
      int fd;
      Connection conn;
      ~Release() {
        tConnection = nullptr;
        // A client too slow to finish its request gets no extra time.
        if (conn.closeAfterReply && !conn.timedOut) closeAfterDraining(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        server.leave(peer);
      }
    } release{*this, peer, sock, {}};
    Connection& conn = release.conn;
    GuardedStream strm(sock, peer, peerPort, svr_sock_, toMillis(read_timeout_sec_, read_timeout_usec_),
                       toMillis(write_timeout_sec_, write_timeout_usec_), conn);
    tConnection = &conn;
    bool ok = true;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!strm.awaitRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
      strm.setDeadline(Clock::now() + limits_.requestTime);
      bool clientCloses = false;
      ok = process_request(strm, left == 1, clientCloses, {});
      if (!ok || clientCloses || conn.closeAfterReply || conn.timedOut) break;
    }
    return ok;
  }

  bool admit(const std::string& peer) {
    std::lock_guard lock(mu_);
    int& n = open_[peer];
    if (n >= limits_.connectionsPerAddress) return false;
    ++n;
    return true;
  }

  void leave(const std::string& peer) {
    std::lock_guard lock(mu_);
    if (auto it = open_.find(peer); it != open_.end() && --it->second <= 0) open_.erase(it);
  }

  // A short reply to a client over its connection limit, sent without waiting: a client that
  // does not read it just sees the connection close.
  static void refuseBusy(int fd) {
    static const std::string body =
        Json{{"message", "Too many connections from this address. Try again shortly."}}.dump();
    static const std::string reply = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  HttpLimits limits_;
  std::mutex mu_;
  std::map<std::string, int> open_;
};

}  // namespace

void closeAfterReply() {
  if (tConnection) tConnection->closeAfterReply = true;
}

void keepConnection() {
  if (tConnection) tConnection->closeAfterReply = false;
}

bool closesAfterReply() { return tConnection && tConnection->closeAfterReply; }

bool requestTimedOut() { return tConnection && tConnection->timedOut; }

std::unique_ptr<httplib::Server> makeGuardedServer(const HttpLimits& limits) {
  return std::make_unique<GuardedServer>(limits);
}

void widenBacklog(httplib::Server& server) { static_cast<GuardedServer&>(server).widenBacklog(); }

}  // namespace backoffice
