/*
 * Sends requests to the back-office server and turns what comes back into either decoded JSON or a
 * thrown ApiError. Api::call fills an HttpRequest from its path, options and device token, awaits
 * httpSend on the one session the object owns, then sorts the outcome: a transport failure, a
 * status of 400 or more, or a result. The error texts settle in ApiError's constructor, which
 * picks the one a notice shows.
 */
#include "pos_core/data/api.hpp"

#include <libsoup/soup.h>

#include "pos_core/core/json_text.hpp"
#include "pos_core/data/http.hpp"

namespace pos {

namespace {

// Skips empty lists and values that are not lists: {"name":[],"phone":["Too short"]} gives "Too
// short". An element that is not a string comes back as its JSON text.
std::string firstError(const Json& errors, const std::string& fallback) {
  if (!errors.is_object()) return fallback;
  for (auto& [field, value] : errors.items()) {
    if (value.is_array() && !value.empty()) {
      const Json& e = value.front();
      return e.is_string() ? e.get<std::string>() : e.dump();
    }
  }
  return fallback;
}

// The reply as JSON: null when empty, not UTF-8 or not JSON.
Json decode(const std::string& body) {
  if (body.empty() || !g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) return nullptr;
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

}  // namespace

// By the time _first is set, the parameters have been moved from, so it reads the members through
// this->; it must therefore stay declared after them.
ApiError::ApiError(int status, std::string message, bool offline, Json errors, bool unsent)
    : status(status),
      message(std::move(message)),
      offline(offline),
      errors(errors.is_object() ? std::move(errors) : Json::object()),
      unsent(unsent),
      _first(firstError(this->errors, this->message)) {}

Api::Api(std::string baseUrl) : baseUrl(std::move(baseUrl)), _session(soup_session_new()) {
  // Our own limits bound every request; the session's would only cut long bodies short.
  soup_session_set_timeout(_session, 0);
  soup_session_set_user_agent(_session, kAppVersion);
}

Api::~Api() {
  soup_session_abort(_session);
  g_object_unref(_session);
}

void Api::closeConnections() { soup_session_abort(_session); }

// Drops every trailing slash of the base but just one leading slash of the path, so "orders" and
// "/orders" resolve alike.
std::string Api::urlOf(const std::string& path) const {
  std::string url = baseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/";
  url += path.starts_with('/') ? path.substr(1) : path;
  return url;
}

Task<Json> Api::call(std::string path, Call how) {
  HttpRequest r;
  r.url = urlOf(path);
  // A bodyText that is set counts as a body even when empty, and it wins over `body`.
  const bool hasBody = how.bodyText || !how.body.is_null();
  r.method = how.method ? *how.method : (hasBody ? "POST" : "GET");
  r.accept = "application/json";
  if (!how.noAuth) {
    if (how.auth)
      r.bearer = *how.auth;
    else if (token)
      r.bearer = *token;
  }
  if (hasBody) {
    r.hasBody = true;
    r.body = how.bodyText ? std::move(*how.bodyText) : jsonText(how.body);
    r.contentType = "application/json";
  }
  r.timeout = how.timeout;

  HttpReply reply;
  std::optional<HttpFailure::Kind> failed;
  bool written = false;
  try {
    reply = co_await httpSend(_session, std::move(r));
  } catch (const HttpFailure& f) {
    failed = f.kind;
    written = f.written;
  }
  if (failed) {
    if (*failed == HttpFailure::timeout) throw ApiError(0, "Server did not respond", true, Json::object(), !written);
    throw ApiError(0, "You are offline", true, Json::object(), !written);
  }

  Json decoded = decode(reply.body);
  // An empty success reply thus returns null, not an error.
  if (reply.status < 400) co_return decoded;

  std::string message;
  if (decoded.is_object() && decoded.contains("message") && !decoded.at("message").is_null()) {
    const Json& m = decoded.at("message");
    message = m.is_string() ? m.get<std::string>() : m.dump();
  } else if (reply.status == 401) {
    message = "This device is no longer paired";
  } else {
    message = "Server error (" + std::to_string(reply.status) + ")";
  }
  Json errors = Json::object();
  if (decoded.is_object()) {
    auto e = decoded.find("errors");
    if (e != decoded.end() && e->is_object()) errors = *e;
  }
  // `unsent` keeps its default of false, because a reply proves the request arrived.
  throw ApiError(static_cast<int>(reply.status), std::move(message), false, std::move(errors));
}

}  // namespace pos
