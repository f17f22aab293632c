#include "pos_core/domain/money.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pos {

namespace {

// Doubles at or beyond ±2^63 cannot be converted to int64_t.
constexpr double kInt64Edge = 9223372036854775808.0;

int64_t toInt64(double r) {
  if (!(r > -kInt64Edge && r < kInt64Edge)) throw std::out_of_range("number out of range");
  return static_cast<int64_t>(r);
}

constexpr __int128 kInt64Max = INT64_MAX;
constexpr __int128 kInt64Min = INT64_MIN;

int64_t narrow(__int128 v) {
  if (v > kInt64Max || v < kInt64Min) throw std::out_of_range("amount out of range");
  return static_cast<int64_t>(v);
}

__int128 floorDiv(__int128 a, __int128 b) {  // b > 0
  __int128 q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

__int128 ceilDiv(__int128 a, __int128 b) {  // b > 0
  __int128 q = a / b;
  if (a % b != 0 && a > 0) ++q;
  return q;
}

// Writes the rupees of |paise| into the end of buf (grouped the Indian way when asked) and
// returns the start. buf must hold at least 32 characters.
char* writeAmount(char* end, uint64_t mag, bool group) {
  char* p = end;
  uint64_t paise = mag % 100;
  uint64_t rupees = mag / 100;
  *--p = static_cast<char>('0' + paise % 10);
  *--p = static_cast<char>('0' + paise / 10);
  *--p = '.';
  int digits = 0;
  do {
    // After the last three digits, a comma every two.
    if (group && digits >= 3 && (digits - 3) % 2 == 0) *--p = ',';
    *--p = static_cast<char>('0' + rupees % 10);
    rupees /= 10;
    ++digits;
  } while (rupees != 0);
  return p;
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

std::string formatINR(int64_t paise) {
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = writeAmount(end, magnitude(paise), true);
  static constexpr char kRupee[] = "\u20B9";  // three UTF-8 bytes
  p -= 3;
  std::copy(kRupee, kRupee + 3, p);
  if (paise < 0) *--p = '-';
  return std::string(p, end);
}

std::string paiseToRupees(int64_t paise) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = writeAmount(end, magnitude(paise), false);
  if (paise < 0) *--p = '-';
  return std::string(p, end);
}

int64_t roundHalfUp(double x) {
  if (!std::isfinite(x)) throw std::out_of_range("number out of range");
  double a = x == 0.0 ? 0.0 : std::fabs(x);
  double s = std::floor(a * 1000000.0 + 0.5) / 1000000.0;
  int64_t r = toInt64(std::floor(s + 0.5));
  return x < 0 ? -r : r;
}

int64_t roundJs(double x) {
  if (!std::isfinite(x)) throw std::out_of_range("number out of range");
  return toInt64(std::floor(x + 0.5));
}

int64_t roundDiv(__int128 num, __int128 den) {
  if (den <= 0) throw std::invalid_argument("roundDiv needs a positive divisor");
  bool neg = num < 0;
  unsigned __int128 n = neg ? -static_cast<unsigned __int128>(num) : static_cast<unsigned __int128>(num);
  unsigned __int128 d = static_cast<unsigned __int128>(den);
  unsigned __int128 q = n / d;
  unsigned __int128 r = n % d;
  if (r >= d - r) ++q;  // r / d ≥ 1/2
  if (q > static_cast<unsigned __int128>(kInt64Max) + (neg ? 1 : 0))
    throw std::out_of_range("amount out of range");
  return neg ? static_cast<int64_t>(-static_cast<__int128>(q)) : static_cast<int64_t>(q);
}

RoundOff roundOffToRupee(int64_t paise) {
  int64_t total = narrow(static_cast<__int128>(roundDiv(paise, 100)) * 100);
  return {narrow(static_cast<__int128>(total) - paise), total};
}

int64_t pct(int64_t paise, int64_t bps) { return roundDiv(static_cast<__int128>(paise) * bps, 10000); }

void allocateInto(int64_t amount, std::span<const int64_t> weights, std::span<int64_t> out,
                  AllocateScratch& scratch) {
  if (out.size() != weights.size()) throw std::invalid_argument("allocate: output size differs from weights");
  const size_t n = weights.size();
  if (n == 0) return;
  __int128 total = 0;
  for (int64_t w : weights) total += w;
  if (total < 1) {
    std::fill(out.begin(), out.end(), 0);
    out[0] = amount;
    return;
  }
  // Shares round towards zero first; the paise left over go one at a time to the positions
  // with the largest dropped fraction. The fractions share the denominator total, so their
  // numerators compare exactly.
  __int128 sum = 0;
  for (size_t i = 0; i < n; ++i) {
    __int128 num = static_cast<__int128>(amount) * weights[i];
    __int128 base = amount >= 0 ? floorDiv(num, total) : ceilDiv(num, total);
    out[i] = narrow(base);
    sum += base;
  }
  __int128 remainder = static_cast<__int128>(amount) - sum;
  if (remainder == 0) return;
  auto fracNum = [&](uint32_t i) {
    __int128 d = static_cast<__int128>(amount) * weights[i] - static_cast<__int128>(out[i]) * total;
    return d < 0 ? -d : d;
  };
  auto& order = scratch.order;
  order.resize(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  auto before = [&](uint32_t a, uint32_t b) {
    __int128 fa = fracNum(a), fb = fracNum(b);
    return fa != fb ? fa > fb : a < b;
  };
  const int64_t step = remainder > 0 ? 1 : -1;
  __int128 left = remainder > 0 ? remainder : -remainder;
  // Only the first `left` entries of the sorted order receive a paisa (the walk wraps round
  // when the remainder outlasts the list).
  size_t needed = left < static_cast<__int128>(n) ? static_cast<size_t>(left) : n;
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(needed), order.end(), before);
  __int128 rounds = left / static_cast<__int128>(n);
  size_t extra = static_cast<size_t>(left % static_cast<__int128>(n));
  for (size_t k = 0; k < n; ++k) {
    __int128 add = rounds + (k < extra ? 1 : 0);
    if (add != 0) out[order[k]] = narrow(static_cast<__int128>(out[order[k]]) + add * step);
  }
}

std::vector<int64_t> allocate(int64_t amount, std::span<const int64_t> weights) {
  std::vector<int64_t> out(weights.size());
  AllocateScratch scratch;
  allocateInto(amount, weights, out, scratch);
  return out;
}

std::vector<int64_t> allocate(int64_t amount, const std::vector<int64_t>& weights) {
  return allocate(amount, std::span<const int64_t>(weights));
}

}  // namespace pos
