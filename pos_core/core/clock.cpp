#include "pos_core/core/clock.hpp"

#include <openssl/rand.h>

#include <cstdint>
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
  // Written digit by digit: every saved change stamps itself, and a formatted print costs ten
  // times as much. The clock's range (1677 to 2262) always has four-digit years.
  char out[32];
  char* p = out;
  auto digits = [&p](int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += width;
  };
  digits(tm.tm_year + 1900, 4);
  *p++ = '-';
  digits(tm.tm_mon + 1, 2);
  *p++ = '-';
  digits(tm.tm_mday, 2);
  *p++ = 'T';
  digits(tm.tm_hour, 2);
  *p++ = ':';
  digits(tm.tm_min, 2);
  *p++ = ':';
  digits(tm.tm_sec, 2);
  *p++ = '.';
  if (frac % 1000 == 0)
    digits(frac / 1000, 3);
  else
    digits(frac, 6);
  *p++ = 'Z';
  return std::string(out, p);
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
