// One HTTP exchange over libsoup 3 on the main loop, as an awaitable task.
#pragma once
#include <libsoup/soup.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "pos_core/core/task.hpp"

namespace pos {

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

// Why no reply arrived: the time limit passed, or the exchange failed (no route, refused,
// name resolution, TLS, a broken transfer). what() is libsoup's or GIO's own text.
struct HttpFailure : std::runtime_error {
  enum Kind { timeout, network } kind;
  // The request was written out whole before the failure: the server may have acted on it even
  // though no reply came back. False when it failed before that (refused, no route, the name
  // not found, the time limit passed while connecting or writing): a server cannot act on a
  // request it never received whole.
  bool written;
  HttpFailure(Kind k, const std::string& what, bool written = false)
      : std::runtime_error(what), kind(k), written(written) {}
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::string body;         // sent when `hasBody`
  bool hasBody = false;
  std::string contentType;  // of the body
  std::string accept;
  std::string bearer;       // "Authorization: Bearer …" when not empty
  // Connecting until the status and headers arrive; then the body read gets the same span
  // again, so a reply that stalls half-way cannot hold its caller for ever.
  std::chrono::milliseconds timeout{15000};
};

// Sends the request through `session`. Fails with HttpFailure only; any status is a reply.
Task<HttpReply> httpSend(SoupSession* session, HttpRequest request);

}  // namespace pos
