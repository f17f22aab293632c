// The HTTP face of the back office: routes, credentials, body parsing and error shapes.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tools/backoffice/backoffice.hpp"

namespace httplib {
class Server;
}

namespace backoffice {

// What keeps a few clients from occupying the server. The defaults suit an outlet's network;
// tests, whose clients all come from one address, set small values.
struct HttpLimits {
  // From a request's first byte until its last body byte. A client still sending then is cut
  // off, however steadily it trickles: the per-read timeout alone lets a byte every few seconds
  // hold a worker for ever.
  std::chrono::milliseconds requestTime = std::chrono::seconds(10);
  // Connections one client address may hold open at once; another one is refused at once. A
  // terminal keeps two; the room above that is for terminals sharing one address (a test host,
  // an outlet behind one router), while one address can still hold only an eighth of the workers.
  int connectionsPerAddress = 8;
  // Workers serving connections. A keep-alive connection holds its worker while it waits for its
  // next request, and a connection beyond the workers waits for one however idle the others
  // are: an outlet's twenty-odd terminals, two connections each, need this many. The limits
  // above keep them free.
  int threads = 64;
};

class HttpServer {
 public:
  // Bodies above this size are refused with 413, counted on the bytes actually read (a chunked
  // body has no length to check beforehand).
  static constexpr size_t kMaxBody = 2 * 1024 * 1024;

  HttpServer(Backoffice& backoffice, bool logRequests, HttpLimits limits = {});
  ~HttpServer();

  // Binds; port 0 takes any free port. Returns the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when the server could not run.
  bool run();
  void stop();
  bool running() const;

 private:
  Backoffice& bo_;
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace backoffice
