#include "tools/backoffice/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace backoffice {

namespace {

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void sendFailure(httplib::Response& res, int status, const std::string& message, const Json& errors = Json()) {
  Json body{{"message", message}};
  if (errors.is_object() && !errors.empty()) body["errors"] = errors;
  sendJson(res, status, body);
}

std::string bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0) return h.substr(prefix.size());
  return {};
}

// Documents the terminal sends are a few levels deep. Deeper nesting is refused before parsing:
// copying and writing a JSON value recurse once per level.
constexpr int kMaxDepth = 32;

bool tooDeep(const std::string& body) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : body) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The body as a JSON object; an empty body counts as {} (logout sends none).
Json objectBody(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  if (tooDeep(body)) throw ApiFailure(400, "The request body is nested too deeply.");
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) throw ApiFailure(400, "The request body is not valid JSON.");
  if (!j.is_object()) throw ApiFailure(400, "The request body must be a JSON object.");
  return j;
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 401: return "Sign in first.";
    case 403: return "Not allowed.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 408: return "The request took too long to arrive.";
    case 413: return "The request body is too large.";
    case 414: return "The request address is too long.";
    case 416: return "Range not satisfiable.";
    default: return status >= 500 ? "The back office failed. Try again." : "The request was refused.";
  }
}

// The one path segment after `prefix` (1 to `max` characters, no "/"), into `out`.
bool segmentAfter(const std::string& path, const std::string& prefix, size_t max, std::string& out) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  if (rest.empty() || rest.size() > max || rest.find('/') != std::string::npos) return false;
  out = rest;
  return true;
}

// "/api/pos/online-orders/<id>/<accept|reject|status>".
bool onlineActionPath(const std::string& path, std::string& id, std::string& verb) {
  const std::string prefix = "/api/pos/online-orders/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  auto slash = path.rfind('/');
  if (slash <= prefix.size()) return false;
  verb = path.substr(slash + 1);
  if (verb != "accept" && verb != "reject" && verb != "status") return false;
  return segmentAfter(path.substr(0, slash), prefix, 100, id);
}

// Paths shown in the request log: the e-bill token is a capability, so it stays out.
std::string loggable(const std::string& path) {
  if (path.rfind("/b/", 0) == 0) return "/b/…";
  return path.size() > 120 ? path.substr(0, 120) + "…" : path;
}

// ---- connections ----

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

void closeAfterReply() {
  if (tConnection) tConnection->closeAfterReply = true;
}

bool requestTimedOut() { return tConnection && tConnection->timedOut; }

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

// ---- routes ----

enum class Credential { None, Device, Owner };

// One request as the route handlers see it; the token was checked before the body was read.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  std::string token;
  Json body;
  std::string id, verb;  // the variable segments of the path
};

enum class Match { Exact, OnlineAction, Ebill };

struct Route {
  const char* method;  // "GET" (which answers HEAD too) or "POST", whose body is a JSON object
  const char* path;    // the whole path, or the fixed start of a matched one
  Match match;
  Credential credential;
  void (*handle)(Backoffice& bo, Call& c);
};

void ebillPage(Backoffice& bo, Call& c) {
  auto page = bo.ebillPage(c.id);
  httplib::Response& res = c.res;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Robots-Tag", "noindex");
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  if (!page) {
    res.status = 404;
    res.set_content(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\"><title>Bill not found</title></head><body>"
        "<p>This bill was not found. Ask the restaurant for a new link.</p></body></html>",
        "text/html; charset=utf-8");
  } else {
    res.status = 200;
    res.set_content(*page, "text/html; charset=utf-8");
  }
}

const Route kRoutes[] = {
    {"GET", "/api/health", Match::Exact, Credential::None,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.health()); }},
    {"POST", "/api/pos/pair", Match::Exact, Credential::None,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.pair(c.body, c.req.remote_addr)); }},
    {"POST", "/api/auth/login", Match::Exact, Credential::None,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.login(c.body, c.req.remote_addr)); }},
    {"GET", "/api/me", Match::Exact, Credential::Owner,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.me(c.token)); }},
    {"POST", "/api/pos/register-device", Match::Exact, Credential::Owner,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 201, bo.registerDevice(c.token, c.body)); }},
    {"POST", "/api/auth/logout", Match::Exact, Credential::Owner,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.logout(c.token)); }},
    {"GET", "/api/pos/bootstrap", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.bootstrap(c.token)); }},
    {"GET", "/api/pos/sync/pull", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) {
       sendJson(c.res, 200, bo.pull(c.token, c.req.get_param_value("since"), c.req.get_param_value("limit")));
     }},
    {"POST", "/api/pos/sync/push", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.push(c.token, c.body)); }},
    {"POST", "/api/pos/staff-login", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.staffLogin(c.token, c.body)); }},
    {"POST", "/api/pos/approve", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.approve(c.token, c.body)); }},
    {"GET", "/api/pos/online-orders", Match::Exact, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.onlineOrders(c.token)); }},
    {"POST", "/api/pos/online-orders/", Match::OnlineAction, Credential::Device,
     [](Backoffice& bo, Call& c) { sendJson(c.res, 200, bo.onlineAction(c.token, c.id, c.verb, c.body)); }},
    {"GET", "/b/", Match::Ebill, Credential::None, ebillPage},
};

const Route* findRoute(const std::string& path, std::string& id, std::string& verb) {
  for (const Route& r : kRoutes) {
    switch (r.match) {
      case Match::Exact:
        if (path == r.path) return &r;
        break;
      case Match::OnlineAction:
        if (onlineActionPath(path, id, verb)) return &r;
        break;
      case Match::Ebill:
        if (segmentAfter(path, r.path, 64, id)) return &r;
        break;
    }
  }
  return nullptr;
}

// Whether body bytes may follow the headers. A request with neither header has no body.
bool announcesBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") || req.get_header_value<uint64_t>("Content-Length") > 0;
}

}  // namespace

HttpServer::HttpServer(Backoffice& backoffice, bool logRequests, HttpLimits limits)
    : bo_(backoffice), http_(std::make_unique<GuardedServer>(limits)) {
  // A backstop only: the handlers count the bytes they read themselves.
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_timeout(5);
  // Replies go out in a header write and a body write; without this, delayed ACKs add 40 ms.
  http_->set_tcp_nodelay(true);

  // Every request comes here before its body is read (`reader` is null for methods whose body
  // the library does not read): the route, the method and the credential are settled first, so
  // a refused request costs no more than its headers.
  auto serve = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    const std::string& p = req.path;
    try {
      Call call{req, res, {}, Json(), {}, {}};
      const Route* route = findRoute(p, call.id, call.verb);
      // Whatever is refused from here on leaves the body unread.
      if (announcesBody(req)) closeAfterReply();
      if (!route) throw ApiFailure(404, "Not found.");
      const bool post = std::strcmp(route->method, "POST") == 0;
      const bool methodOk = post ? req.method == "POST" : req.method == "GET" || req.method == "HEAD";
      if (!methodOk) throw ApiFailure(405, "Method not allowed.");
      call.token = bearer(req);
      // A GET has no body to protect, and its handler checks the token.
      if (post && route->credential == Credential::Device) bo_.requireDevice(call.token);
      if (post && route->credential == Credential::Owner) bo_.requireOwner(call.token);
      if (post && reader && announcesBody(req)) {
        if (req.get_header_value<uint64_t>("Content-Length") > kMaxBody) throw ApiFailure(413, reason(413));
        // The library would hand a form's parts to receivers the routes do not have.
        if (req.is_multipart_form_data()) throw ApiFailure(400, "The request body must be JSON.");
        std::string body;
        bool tooLarge = false;
        // The limit holds for the bytes read, whatever the headers said: a chunked body has no
        // length to check beforehand.
        bool complete = (*reader)([&](const char* data, size_t n) {
          if (n > kMaxBody - body.size()) {
            tooLarge = true;
            return false;
          }
          body.append(data, n);
          return true;
        });
        if (tooLarge) throw ApiFailure(413, reason(413));
        if (!complete)
          throw ApiFailure(requestTimedOut() ? 408 : 400,
                           requestTimedOut() ? reason(408) : "The request body could not be read.");
        // Read to its end: the connection can carry the client's next request.
        if (tConnection) tConnection->closeAfterReply = false;
        call.body = objectBody(body);
      } else if (post) {
        call.body = Json::object();
      }
      route->handle(bo_, call);
    } catch (const ApiFailure& f) {
      sendFailure(res, f.status, f.what(), f.errors);
    } catch (const Json::exception&) {
      sendFailure(res, 400, "The request has a field of the wrong type.");
    } catch (const DbError& e) {
      std::fprintf(stderr, "quillo-backoffice: database error on %s\n", loggable(p).c_str());
      sendFailure(res, 503, "The back office database is busy. Try again.");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quillo-backoffice: failure on %s: %s\n", loggable(p).c_str(), e.what());
      sendFailure(res, 500, "The back office failed. Try again.");
    }
  };
  auto withoutBody = [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); };
  auto withBody = [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    serve(req, res, &reader);
  };
  http_->Get(".*", withoutBody);
  http_->Options(".*", withoutBody);
  http_->Post(".*", withBody);
  http_->Put(".*", withBody);
  http_->Patch(".*", withBody);
  http_->Delete(".*", withBody);

  // A method the routes never take (such as PRI) would have its body read whole by the library
  // before any handler ran.
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    if (std::find(std::begin(kMethods), std::end(kMethods), req.method) != std::end(kMethods))
      return httplib::Server::HandlerResponse::Unhandled;
    closeAfterReply();
    sendFailure(res, 405, "Method not allowed.");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Statuses that the library sets itself (400 for an unreadable request, 414) reach the client
  // with the same JSON shape as every other refusal; the rest of such a request is not read.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        closeAfterReply();
        if (requestTimedOut()) res.status = 408;
        sendFailure(res, res.status, reason(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    closeAfterReply();
    sendFailure(res, 500, "The back office failed. Try again.");
  });
  // The last word on the reply's headers: a connection that ends after this reply says so.
  http_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!tConnection || !tConnection->closeAfterReply) return;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
  if (logRequests) {
    http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), loggable(req.path).c_str(), res.status);
    });
  }
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  if (port == 0) return http_->bind_to_any_port(host);
  return http_->bind_to_port(host, port) ? port : -1;
}

bool HttpServer::run() { return http_->listen_after_bind(); }

void HttpServer::stop() {
  if (http_) http_->stop();
}

bool HttpServer::running() const { return http_->is_running(); }

}  // namespace backoffice
