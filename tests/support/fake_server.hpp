// Scripted HTTP peers on 127.0.0.1 for the failures the real back office cannot produce: a
// server that never answers, one whose body stalls, odd statuses and bodies.
#pragma once
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.hpp"

namespace pos::test {

// An httplib server on an ephemeral port, answering from handlers the test installs, and
// keeping every request it saw.
class FakeServer {
 public:
  struct Seen {
    std::string method, path, query, body, authorization, contentType, accept;
    std::string target;  // the request line's target as sent, before any decoding
  };

  FakeServer() {
    // One request per connection: stopping never waits for an idle client to go away.
    _svr.set_keep_alive_max_count(1);
    _svr.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(_m);
      std::string query;
      for (auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
      _seen.push_back({req.method, req.path, query, req.body, req.get_header_value("Authorization"),
                       req.get_header_value("Content-Type"), req.get_header_value("Accept"), req.target});
    });
    port = _svr.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _svr.listen_after_bind(); });
    while (!_svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    _svr.stop();
    _thread.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return _svr; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<Seen> seen() {
    std::lock_guard lock(_m);
    return _seen;
  }

  // A JSON reply with this status to every request of the method on the path.
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string type = "application/json") {
    auto handler = [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    };
    if (method == "GET")
      _svr.Get(path, handler);
    else
      _svr.Post(path, handler);
  }

  int port = 0;

 private:
  httplib::Server _svr;
  std::thread _thread;
  std::mutex _m;
  std::vector<Seen> _seen;
};

// A socket listening on a free loopback port, which `port` receives.
inline int listenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 8);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  port = ntohs(a.sin_port);
  return fd;
}

// A socket that listens (the kernel completes the handshake) but never reads or answers.
class SilentServer {
 public:
  SilentServer() {
    _fd = listenOnLoopback(port);
  }
  ~SilentServer() { close(_fd); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  int _fd = -1;
};

// A peer that reads each request whole and then hangs up without an answer: a connection reset
// after the request went out, which the client cannot tell from a server that applied it.
class HangUpServer {
 public:
  HangUpServer() {
    _fd = listenOnLoopback(port);
    _thread = std::thread([this] { serve(); });
  }
  ~HangUpServer() {
    shutdown(_fd, SHUT_RDWR);  // wakes the accept
    _thread.join();
    close(_fd);
  }
  HangUpServer(const HangUpServer&) = delete;
  HangUpServer& operator=(const HangUpServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  int requests() const { return _requests; }
  int port = 0;

 private:
  void serve() {
    for (;;) {
      int c = accept(_fd, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t want = std::string::npos;
      while (want == std::string::npos || in.size() < want) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
          size_t length = 0;
          for (const char* name : {"Content-Length: ", "content-length: "})
            if (size_t at = in.find(name); at != std::string::npos && at < end)
              length = std::stoul(in.substr(at + std::char_traits<char>::length(name)));
          want = end + 4 + length;
        }
      }
      ++_requests;
      close(c);
    }
  }
  int _fd = -1;
  std::thread _thread;
  std::atomic<int> _requests{0};
};

}  // namespace pos::test
