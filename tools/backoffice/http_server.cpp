#include "tools/backoffice/http_server.hpp"

#include "tools/backoffice/http_connection.hpp"
#include "tools/backoffice/store/sql.hpp"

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
     [](Backoffice& bo, Call& c) {
       Json h = bo.health();
       sendJson(c.res, h.value("status", "") == "ok" ? 200 : 503, h);
     }},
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
     [](Backoffice& bo, Call& c) {
       c.res.status = 200;
       c.res.set_content(bo.pushReply(c.token, c.body), "application/json");
     }},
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
    : bo_(backoffice), http_(makeGuardedServer(limits)) {
  // A backstop only: the handlers count the bytes they read themselves.
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_timeout(5);
  // A terminal pushes and pulls all day over the same two connections; closing them every few
  // requests (the library's default is five) would have a whole outlet reconnecting at once.
  http_->set_keep_alive_max_count(100000);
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
        // Room for the announced length, within the limit, so that the body is not copied as it grows.
        body.reserve(std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), kMaxBody));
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
        keepConnection();
        call.body = objectBody(body);
      } else if (post) {
        call.body = Json::object();
      }
      route->handle(bo_, call);
    } catch (const ApiFailure& f) {
      sendFailure(res, f.status, f.what(), f.errors);
    } catch (const Json::exception&) {
      sendFailure(res, 400, "The request has a field of the wrong type.");
    } catch (const store::DbError& e) {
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
    if (!closesAfterReply()) return;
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
  int bound = port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (bound > 0) widenBacklog(*http_);
  return bound;
}

bool HttpServer::run() { return http_->listen_after_bind(); }

void HttpServer::stop() {
  if (http_) http_->stop();
}

bool HttpServer::running() const { return http_->is_running(); }

}  // namespace backoffice
