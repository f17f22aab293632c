// The HTTP face of the back office: routes, credentials, body parsing and error shapes.
#pragma once
#include <memory>
#include <string>

#include "tools/backoffice/backoffice.hpp"

namespace httplib {
class Server;
}

namespace backoffice {

class HttpServer {
 public:
  // Bodies above this size are refused with 413 before any handler runs.
  static constexpr size_t kMaxBody = 2 * 1024 * 1024;

  HttpServer(Backoffice& backoffice, bool logRequests);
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
