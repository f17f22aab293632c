// The server's connection handling: httplib's server with connections counted per client
// address and a deadline for each request to arrive by. The route table (http_server.cpp) marks,
// through the functions below, what a request means for the connection it came on.
#pragma once
#include <memory>

#include "tools/backoffice/http_server.hpp"

namespace backoffice {

std::unique_ptr<httplib::Server> makeGuardedServer(const HttpLimits& limits);
// After bind: lets a whole outlet's terminals connect at once. The library listens with a
// backlog of five; the sixth of twenty terminals reconnecting together would have its SYN
// dropped and wait a second to try again.
void widenBacklog(httplib::Server& server);

// For the request this thread is serving: its connection ends after the reply (bytes of the
// request may still be unread, which would otherwise be taken for the next request) …
void closeAfterReply();
// … or carries on, the request having been read to its end.
void keepConnection();
bool closesAfterReply();
// The request did not arrive in time.
bool requestTimedOut();

}  // namespace backoffice
