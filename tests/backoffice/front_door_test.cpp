// What a hostile or broken client can do to the back office's front door: guess passwords and
// pairing codes from many places or in many spellings, hold connections open with requests that
// never finish, and send bodies without end. Real sockets over loopback; a client address other
// than 127.0.0.1 is another loopback address the client binds to.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The status of a direct call to the back office: 200 for a reply, else the refusal's.
int statusOf(const std::function<Json()>& call) {
  try {
    call();
    return 200;
  } catch (const backoffice::ApiFailure& f) {
    return f.status;
  }
}

// A socket written byte by byte, for what a client library will not send.
class RawClient {
 public:
  RawClient(int port, const std::string& from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    TestServer::bindSource(fd_, from);
    // Nothing below may hang the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // All of it, or false once the connection refuses more.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Takes in what has arrived, without waiting. True once the server has closed the connection.
  bool pump() {
    while (!closed_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
      } else {
        received_.append(buf, static_cast<size_t>(n));
      }
    }
    return closed_;
  }

  // Everything until the server closes the connection, or until `limit` passes.
  const std::string& readToEnd(std::chrono::seconds limit = 15s) {
    auto until = Clock::now() + limit;
    while (!pump() && Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return received_;
  }

  // Sends a health request and waits for its reply: then the server is serving this connection.
  bool health() {
    if (!send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
    auto until = Clock::now() + 15s;
    while (received_.find("\"ok\"") == std::string::npos && !closed_ && Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      pump();
    }
    return received_.find("\"ok\"") != std::string::npos;
  }

  bool closedByServer() const { return closed_; }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

int statusLine(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

size_t replyCount(const std::string& received) {
  size_t n = 0;
  for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1))
    if (at == 0 || received[at - 1] == '\n') ++n;
  return n;
}

std::string headerBlock(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n")); }

// Clients that send a request's headers a line at a time, a line every 100 ms: each read on the
// server finds a new byte well within its timeout, so only a deadline for the whole request
// ends them.
class Tricklers {
 public:
  Tricklers(int port, const std::string& from, int count, bool servedFirst = false) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<RawClient>(port, from));
      // A health exchange first proves the server took the connection in.
      if (servedFirst && !clients_.back()->health()) throw std::runtime_error("not served");
      closed_.push_back(std::make_unique<std::atomic<bool>>(false));
    }
    for (auto& c : clients_) c->send("POST /api/pos/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() { stop(); }

  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool closed(size_t i) const { return *closed_[i]; }
  size_t size() const { return clients_.size(); }
  // After stop().
  RawClient& client(size_t i) { return *clients_[i]; }

 private:
  void run() {
    auto until = Clock::now() + 40s;
    for (int line = 0; !quit_ && Clock::now() < until; ++line) {
      bool allClosed = true;
      for (size_t i = 0; i < clients_.size(); ++i) {
        RawClient& c = *clients_[i];
        if (!c.pump() && !c.send("X-Wait-" + std::to_string(line) + ": 1\r\n")) c.readToEnd(1s);
        *closed_[i] = c.closedByServer();
        allClosed = allClosed && c.closedByServer();
      }
      if (allClosed) return;
      std::this_thread::sleep_for(100ms);
    }
  }

  std::vector<std::unique_ptr<RawClient>> clients_;
  std::vector<std::unique_ptr<std::atomic<bool>>> closed_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

Reply healthWithin(int port, const std::string& from, int seconds) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(seconds, 0);
  client.set_read_timeout(seconds, 0);
  client.set_socket_options([from](socket_t sock) { TestServer::bindSource(sock, from); });
  Reply out;
  if (auto r = client.Get("/api/health")) {
    out.status = r->status;
    out.body = r->body;
  }
  return out;
}

// ---- sign-in and pairing limits ----

TEST(BackofficeFrontDoor, WrongPasswordsCountForTheAccountHoweverTheEmailIsSpelt) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  const std::string spellings[] = {"OWNER@SPICEROUTE.IN", "Owner@SpiceRoute.in", "oWnEr@sPiCeRoUtE.iN",
                                   "owner@Spiceroute.IN", "OWNER@spiceroute.in"};
  ASSERT_NE(spellings[0], demo.email);
  // Each guess from its own address, so only the account's count can stop them.
  for (int i = 0; i < 10; ++i) {
    Json guess{{"email", spellings[i % 5]}, {"password", "guess-" + std::to_string(i)}};
    EXPECT_EQ(statusOf([&] { return s.bo->login(guess, "10.0.0." + std::to_string(i)); }), 422) << i;
  }
  for (const std::string& email : {spellings[1], demo.email}) {
    Json right{{"email", email}, {"password", demo.password}};
    EXPECT_EQ(statusOf([&] { return s.bo->login(right, "10.0.1.1"); }), 429) << email;
  }
  // Through HTTP as well, from an address that never guessed.
  Reply locked = s.callFrom("127.0.0.2", "POST", "/api/auth/login",
                            Json{{"email", spellings[2]}, {"password", demo.password}});
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_EQ(locked.json.value("message", ""), "Too many failed sign-ins. Wait a few minutes and try again.");
}

TEST(BackofficeFrontDoor, WrongPasswordsCountForTheAddressAcrossAccounts) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  Json right{{"email", demo.email}, {"password", demo.password}};
  // A different account every time, so only the address's count can stop them.
  for (int i = 0; i < 20; ++i) {
    Json guess{{"email", "person" + std::to_string(i) + "@example.com"}, {"password", "guess"}};
    Reply r = s.callFrom("127.0.0.2", "POST", "/api/auth/login", guess);
    ASSERT_EQ(r.status, 422) << i << ": " << r.body;
  }
  EXPECT_EQ(s.callFrom("127.0.0.2", "POST", "/api/auth/login", right).status, 429);
  // The owner elsewhere is not held up, and signing in does not reopen the guessing address.
  Reply owner = s.callFrom("127.0.0.3", "POST", "/api/auth/login", right);
  EXPECT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(statusOf([&] { return s.bo->login(right, "127.0.0.2"); }), 429);
}

TEST(BackofficeFrontDoor, WrongPairingCodesFromOneAddressDoNotStopTheOthers) {
  TestServer s;
  for (int i = 0; i < 20; ++i) {
    Reply r = s.callFrom("127.0.0.2", "POST", "/api/pos/pair", Json{{"code", "guess-" + std::to_string(i)}});
    ASSERT_EQ(r.status, 422) << i << ": " << r.body;
  }
  std::string code = s.bo->newPairingCode();
  Reply refused = s.callFrom("127.0.0.2", "POST", "/api/pos/pair", Json{{"code", code}});
  EXPECT_EQ(refused.status, 429) << refused.body;
  // The refusal did not spend the code: the outlet's terminal on another address pairs with it.
  Reply paired = s.callFrom("127.0.0.1", "POST", "/api/pos/pair", Json{{"code", code}});
  EXPECT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(statusOf([&] { return s.bo->pair(Json{{"code", s.bo->newPairingCode()}}, "192.168.1.20"); }), 200);
}

TEST(BackofficeFrontDoor, WrongPairingCodesFromManyAddressesMeetACeiling) {
  TestServer s;
  // Guessers that each stay well under the per-address count still cannot try codes without end.
  int guesses = 0, refusedAt = 0;
  for (int addr = 0; addr < 400 && !refusedAt; ++addr) {
    std::string from = "10.2." + std::to_string(addr / 250) + "." + std::to_string(addr % 250);
    for (int k = 0; k < 5 && !refusedAt; ++k) {
      int status = statusOf([&] { return s.bo->pair(Json{{"code", "guess-" + std::to_string(guesses)}}, from); });
      if (status == 429) refusedAt = guesses;
      else ASSERT_EQ(status, 422) << guesses;
      ++guesses;
    }
  }
  ASSERT_GT(refusedAt, 20) << "one address's count must not be the ceiling";
  // At most a thousand guesses in ten minutes: against a million codes, finding one stays out of reach.
  EXPECT_LE(refusedAt, 1000);
}

// ---- connections ----

TEST(BackofficeFrontDoor, SlowRequestsAreCutOffAndHealthStillAnswers) {
  // More slow clients than workers; each would hold its worker for ever without a deadline.
  backoffice::HttpLimits limits;
  limits.requestTime = 1s;
  limits.connectionsPerAddress = 100;
  limits.threads = 3;
  TestServer s(true, limits);
  Tricklers slow(s.port, "127.0.0.1", 6);
  Reply health = healthWithin(s.port, "127.0.0.1", 30);
  EXPECT_EQ(health.status, 200) << "health did not answer while slow clients were connected";
  auto until = Clock::now() + 30s;
  auto allClosed = [&] {
    for (size_t i = 0; i < slow.size(); ++i)
      if (!slow.closed(i)) return false;
    return true;
  };
  while (!allClosed() && Clock::now() < until) std::this_thread::sleep_for(100ms);
  slow.stop();
  for (size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow.client(i).closedByServer()) << "slow client " << i << " was never cut off";
    const std::string& reply = slow.client(i).received();
    EXPECT_EQ(statusLine(reply), 408) << reply.substr(0, 200);
    EXPECT_NE(headerBlock(reply).find("Connection: close"), std::string::npos) << reply.substr(0, 200);
  }
}

TEST(BackofficeFrontDoor, ConnectionsBeyondTheAddressLimitAreRefusedAtOnce) {
  backoffice::HttpLimits limits;
  limits.requestTime = 60s;
  limits.connectionsPerAddress = 2;
  limits.threads = 8;
  TestServer s(true, limits);
  Tricklers held(s.port, "127.0.0.2", 2, true);

  RawClient third(s.port, "127.0.0.2");
  const std::string& reply = third.readToEnd(15s);
  EXPECT_TRUE(third.closedByServer());
  EXPECT_EQ(statusLine(reply), 429) << reply;
  EXPECT_NE(reply.find("Too many connections from this address."), std::string::npos) << reply;
  // It was the count that refused it: the two held connections are still open.
  EXPECT_FALSE(held.closed(0));
  EXPECT_FALSE(held.closed(1));
  // Other clients are served as usual.
  EXPECT_EQ(healthWithin(s.port, "127.0.0.1", 15).status, 200);

  // Once the held connections close, the address is served again.
  held.stop();
  held.client(0).close();
  held.client(1).close();
  int status = 0;
  for (auto until = Clock::now() + 15s; status != 200 && Clock::now() < until;) {
    status = healthWithin(s.port, "127.0.0.2", 15).status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
}

// ---- bodies ----

struct BodyCase {
  const char* name;
  std::string head;   // request line and headers, with the blank line
  std::string piece;  // body bytes sent `pieces` times, then `tail`
  int pieces;
  std::string tail;
  int status;
  bool cutOff;  // the server must stop taking the body before the client has sent it all
};

std::string chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST(BackofficeFrontDoor, BodiesAreRefusedBeforeOrWhileTheyAreRead) {
  TestServer s;
  std::string device = s.pairDevice();
  const std::string asDevice = "Authorization: Bearer " + device + "\r\n";
  const std::string hidden = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string hiddenLength = "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n";
  const std::string push = "POST /api/pos/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";

  const BodyCase cases[] = {
      {"chunked body above the limit", push + asDevice + chunked, chunk(std::string(64 * 1024, ' ')), 512,
       "0\r\n\r\n", 413, true},
      {"length above the limit", push + asDevice + "Content-Length: 3145728\r\n\r\n", "", 0, "", 413, false},
      {"huge length without a token", push + "Content-Length: 134217728\r\n\r\n", "", 0, "", 401, false},
      {"chunked body without a token", push + chunked, "", 0, "", 401, false},
      {"device token on an owner route",
       "POST /api/pos/register-device HTTP/1.1\r\n" + asDevice + "Content-Length: 100\r\n\r\n", "", 0, "", 401,
       false},
      {"unknown path", "POST /api/everything HTTP/1.1\r\nContent-Length: 100\r\n\r\n", "", 0, "", 404, false},
      {"form instead of JSON",
       "POST /api/pos/pair HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 100\r\n\r\n",
       "", 0, "", 400, false},
      {"method no route takes", "PRI /api/pos/pair HTTP/1.1\r\n" + chunked, "", 0, "", 405, false},
      {"request hidden in a refused body", push + hiddenLength, hidden, 1, "", 401, false},
      {"request hidden in the body of a GET", "GET /api/health HTTP/1.1\r\n" + hiddenLength, hidden, 1, "", 200,
       false},
      {"chunked body within the limit", push + asDevice + "Connection: close\r\n" + chunked,
       chunk(R"({"mutations": )"), 1, chunk("[]}") + "0\r\n\r\n", 200, false},
  };
  for (const auto& c : cases) {
    RawClient client(s.port);
    bool sentAll = client.send(c.head);
    for (int i = 0; sentAll && i < c.pieces; ++i) sentAll = client.send(c.piece);
    if (sentAll) sentAll = client.send(c.tail);
    const std::string& received = client.readToEnd();
    EXPECT_EQ(statusLine(received), c.status) << c.name << ": " << received.substr(0, 300);
    // One reply, and the connection ends with it: nothing left of the body is read as a request.
    EXPECT_EQ(replyCount(received), 1u) << c.name << ": " << received.substr(0, 600);
    EXPECT_TRUE(client.closedByServer()) << c.name;
    EXPECT_NE(headerBlock(received).find("Connection: close"), std::string::npos) << c.name;
    EXPECT_EQ(!sentAll, c.cutOff) << c.name;
    if (c.status != 200) {
      Json body = Json::parse(received.substr(std::min(received.size(), received.find("\r\n\r\n") + 4)), nullptr,
                              false);
      EXPECT_TRUE(body.is_object() && body.contains("message")) << c.name << ": " << received.substr(0, 300);
    }
  }
  // Nothing of it was stored, and the server answers as before.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_EQ(s.call("GET", "/api/health").status, 200);
}

}  // namespace
}  // namespace bo_test
