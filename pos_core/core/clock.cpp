#include "pos_core/core/clock.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace pos {

std::string isoAt(Instant t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int64_t frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  if (frac % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac / 1000));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
  return buf;
}

std::string nowIso() { return isoAt(std::chrono::system_clock::now()); }

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

namespace {

struct V7State {
  std::mutex m;
  uint64_t lastMs = 0;
  uint16_t randA = 0;  // 12 bits
  uint64_t randB = 0;  // 62 bits
};

V7State& state() {
  static V7State s;
  return s;
}

void secureRandom(void* buf, int n) {
  if (RAND_bytes(static_cast<unsigned char*>(buf), n) != 1) throw std::runtime_error("no secure random source");
}

}  // namespace

std::string uuidv7() {
  using namespace std::chrono;
  auto& s = state();
  std::lock_guard lock(s.m);
  uint64_t ms = static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  if (ms > s.lastMs) {
    unsigned char r[10];
    secureRandom(r, sizeof r);
    s.lastMs = ms;
    // Leave the top bit of rand_a clear so a same-millisecond run has room to count up.
    s.randA = static_cast<uint16_t>(((r[0] << 8) | r[1]) & 0x07FF);
    uint64_t b = 0;
    for (int i = 2; i < 10; ++i) b = (b << 8) | r[i];
    s.randB = b & 0x3FFFFFFFFFFFFFFFull;
  } else {
    // Same millisecond (or the clock went back): count the 74-bit random part upward.
    if (++s.randB > 0x3FFFFFFFFFFFFFFFull) {
      s.randB = 0;
      if (++s.randA > 0x0FFF) {
        s.randA = 0;
        ++s.lastMs;  // borrow the next millisecond rather than lose the order
      }
    }
  }
  unsigned char b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(s.lastMs >> (8 * (5 - i)));
  b[6] = static_cast<unsigned char>(0x70 | ((s.randA >> 8) & 0x0F));
  b[7] = static_cast<unsigned char>(s.randA & 0xFF);
  b[8] = static_cast<unsigned char>(0x80 | ((s.randB >> 56) & 0x3F));
  for (int i = 9; i < 16; ++i) b[i] = static_cast<unsigned char>(s.randB >> (8 * (15 - i)));
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

}  // namespace pos
