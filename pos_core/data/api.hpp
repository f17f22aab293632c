// The back-office server client and its one error type.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"

typedef struct _SoupSession SoupSession;

namespace pos {

// Every failure of a server exchange, and every refusal the device raises in its place.
// Its text (what()) is `first()`: the text a notice shows.
class ApiError : public std::exception {
 public:
  ApiError(int status, std::string message, bool offline = false, Json errors = Json::object(),
           bool unsent = false);

  const int status;           // HTTP status; 0 when no reply arrived or the device raised it
  const std::string message;  // the text to show
  const bool offline;         // true exactly when no reply arrived (time-out, no connection)
  const Json errors;          // the server's per-field errors: field -> list of texts (or any JSON)
  // True when the request never reached the server whole (refused, no route, the name not
  // found, the time limit passed before it was written out): the server cannot have acted on
  // it. False whenever it may have: a reply came, or the exchange broke after the request
  // was written (a reset, a time-out waiting for the answer).
  const bool unsent;

  // The first element of the first non-empty list among the values of `errors`, as text;
  // `message` when there is none.
  const std::string& first() const noexcept { return _first; }
  const char* what() const noexcept override { return _first.c_str(); }

 private:
  std::string _first;
};

// The application version text sent when pairing and registering.
inline constexpr const char* kAppVersion = "quillo-linux-0.1.0";

// How one request is made; every field has the usual default.
struct ApiCall {
  std::optional<std::string> method;  // none: POST with a body, else GET
  Json body;                          // sent as JSON unless null
  std::optional<std::string> bodyText;  // JSON text sent as it stands, in place of `body`
  std::optional<std::string> auth;    // a token in place of the device token
  bool noAuth = false;                // no credentials at all
  std::chrono::milliseconds timeout{15000};
};

class Api {
 public:
  using Call = ApiCall;

  explicit Api(std::string baseUrl);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  std::string baseUrl;               // the server's base URL
  std::optional<std::string> token;  // the device token; none until paired

  // One request to baseUrl + "/api/" + path: the decoded reply (null when empty or not JSON),
  // or an ApiError, and nothing else, for every network or HTTP failure.
  Task<Json> call(std::string path, Call how = {});

  // Closes the connections kept open for the next request (when the server changes, and when
  // the program ends).
  void closeConnections();

  // The address a path resolves to (for messages and tests).
  std::string urlOf(const std::string& path) const;

 private:
  SoupSession* _session;
};

}  // namespace pos
