#include "tools/backoffice/http_server.hpp"

#include <httplib.h>

#include <cstdio>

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
Json objectBody(const httplib::Request& req) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  if (tooDeep(req.body)) throw ApiFailure(400, "The request body is nested too deeply.");
  Json j = Json::parse(req.body, nullptr, false);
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

}  // namespace

HttpServer::HttpServer(Backoffice& backoffice, bool logRequests)
    : bo_(backoffice), http_(std::make_unique<httplib::Server>()) {
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_timeout(5);
  // Replies go out in a header write and a body write; without this, delayed ACKs add 40 ms.
  http_->set_tcp_nodelay(true);

  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    const std::string& m = req.method;
    const bool get = m == "GET" || m == "HEAD";
    const bool post = m == "POST";
    std::string onlineId, onlineVerb, ebillToken;
    try {
      auto need = [&](bool ok) {
        if (!ok) throw ApiFailure(405, "Method not allowed.");
      };
      if (p == "/api/health") {
        need(get);
        sendJson(res, 200, bo_.health());
      } else if (p == "/api/pos/pair") {
        need(post);
        sendJson(res, 200, bo_.pair(objectBody(req), req.remote_addr));
      } else if (p == "/api/auth/login") {
        need(post);
        sendJson(res, 200, bo_.login(objectBody(req), req.remote_addr));
      } else if (p == "/api/me") {
        need(get);
        sendJson(res, 200, bo_.me(bearer(req)));
      } else if (p == "/api/pos/register-device") {
        need(post);
        std::string token = bearer(req);
        sendJson(res, 201, bo_.registerDevice(token, objectBody(req)));
      } else if (p == "/api/auth/logout") {
        need(post);
        sendJson(res, 200, bo_.logout(bearer(req)));
      } else if (p == "/api/pos/bootstrap") {
        need(get);
        sendJson(res, 200, bo_.bootstrap(bearer(req)));
      } else if (p == "/api/pos/sync/pull") {
        need(get);
        sendJson(res, 200, bo_.pull(bearer(req), req.get_param_value("since"), req.get_param_value("limit")));
      } else if (p == "/api/pos/sync/push") {
        need(post);
        std::string token = bearer(req);
        sendJson(res, 200, bo_.push(token, objectBody(req)));
      } else if (p == "/api/pos/staff-login") {
        need(post);
        std::string token = bearer(req);
        sendJson(res, 200, bo_.staffLogin(token, objectBody(req)));
      } else if (p == "/api/pos/approve") {
        need(post);
        std::string token = bearer(req);
        sendJson(res, 200, bo_.approve(token, objectBody(req)));
      } else if (p == "/api/pos/online-orders") {
        need(get);
        sendJson(res, 200, bo_.onlineOrders(bearer(req)));
      } else if (onlineActionPath(p, onlineId, onlineVerb)) {
        need(post);
        std::string token = bearer(req);
        sendJson(res, 200, bo_.onlineAction(token, onlineId, onlineVerb, objectBody(req)));
      } else if (segmentAfter(p, "/b/", 64, ebillToken)) {
        need(get);
        auto page = bo_.ebillPage(ebillToken);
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
      } else {
        sendFailure(res, 404, "Not found.");
      }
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
  http_->Get(".*", dispatch);
  http_->Post(".*", dispatch);
  http_->Put(".*", dispatch);
  http_->Patch(".*", dispatch);
  http_->Delete(".*", dispatch);
  http_->Options(".*", dispatch);

  // Statuses that the library sets itself (413, 400 for an unreadable request) reach the
  // client with the same JSON shape as every other refusal.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendFailure(res, res.status, reason(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendFailure(res, 500, "The back office failed. Try again.");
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
