// Money is integer paise (int64_t) everywhere; rates are integer basis points (10000 = 100 %).
// Real numbers appear only between a division and the rounding that follows it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// The largest amount the rules accept in a single value (2^53 paise, about 90 lakh crore
// rupees). Inputs beyond it are refused instead of overflowing the arithmetic.
inline constexpr int64_t kMaxPaise = int64_t{1} << 53;

// An amount in paise read from a document: whole, within ±kMaxPaise; nullopt otherwise.
inline std::optional<int64_t> paiseOf(const Json& v) { return wholeNumber(v, -kMaxPaise, kMaxPaise); }

// "₹12,34,567.89": rupee sign, Indian digit grouping, always two paise digits; "-" before the sign.
std::string formatINR(int64_t paise);

// "1234567.89": no sign, no grouping; for receipts, payment links and amount fields.
std::string paiseToRupees(int64_t paise);

// Half away from zero, after snapping to six decimals so that floating-point noise just
// below a half (2.4999996) still counts as the half. Throws std::out_of_range for a
// non-finite number or one beyond the 64-bit range.
int64_t roundHalfUp(double x);

// floor(x + 0.5): halves go towards plus infinity. Used to turn quantities into thousandths.
// Throws std::out_of_range like roundHalfUp.
int64_t roundJs(double x);

// The exact quotient num / den (den > 0) rounded half away from zero. This is what
// roundHalfUp gives for such a quotient whenever the quotient is exact in a double; it stays
// exact beyond that. Throws std::out_of_range when the result does not fit 64 bits.
int64_t roundDiv(__int128 num, __int128 den);

struct RoundOff {
  int64_t roundOff;  // paise added (+) or removed (−)
  int64_t total;     // whole rupees, in paise
};
RoundOff roundOffToRupee(int64_t paise);

// roundHalfUp(amount × bps / 10000) with the product taken exactly.
int64_t pct(int64_t paise, int64_t bps);

// Largest-remainder split of amount over the weights: the shares add up to exactly amount,
// ties go to the lower index. A weight sum below 1 puts everything on the first position.
std::vector<int64_t> allocate(int64_t amount, std::span<const int64_t> weights);
std::vector<int64_t> allocate(int64_t amount, const std::vector<int64_t>& weights);

// The same split written into out (same size as weights), reusing scratch between calls so a
// caller on a hot path allocates nothing once the buffers have grown.
struct AllocateScratch {
  std::vector<uint32_t> order;
};
void allocateInto(int64_t amount, std::span<const int64_t> weights, std::span<int64_t> out,
                  AllocateScratch& scratch);

}  // namespace pos
