// Floating results of the arithmetic cells: the exact value of the operation rounded once to
// 53 significant bits with no exponent limit, then to double.
//
// Plain double arithmetic meets that rule except in two cases, which are computed exactly
// here with 128-bit integers:
//   - an Int64 operand beyond 2^53 in magnitude, which a double cannot hold: it takes part
//     with all its bits, so the result is rounded only once;
//   - a product or quotient below the normal double range, which the hardware rounds once,
//     straight to its subnormal place, where the rule rounds to 53 bits first.
// A sum or difference of two doubles is always right: a sum below the normal range is exact,
// and overflow is judged on the value rounded with an unbounded exponent in both.
//
// Nothing here touches errno or the floating-point environment.
#include "Lang/Private/ArithmeticCommon.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace Lang::Arithmetic {

namespace {

__extension__ typedef unsigned __int128 Wide;

// A nonzero value: -1^negative × magnitude × 2^exponent, held exactly.
struct Exact {
    bool negative;
    Wide magnitude;
    int exponent;
};

int bitLength(Wide v) noexcept
{
    const auto high = static_cast<uint64_t>(v >> 64);
    if (high) {
        return 128 - std::countl_zero(high);
    }
    return 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// A finite nonzero double.
Exact exactOf(double d) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const auto field = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (field == 0) {
        return {negative, fraction, -1074};
    }
    return {negative, fraction | (uint64_t{1} << 52), field - 1075};
}

// A nonzero integer.
Exact exactOf(int64_t i) noexcept
{
    const bool negative = i < 0;
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    return {negative, magnitude, 0};
}

// 2^e for -1022 <= e <= 1023.
double powerOfTwo(int e) noexcept
{
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// x × 2^e for an integer x of at most 53 bits, rounded once to double (a subnormal, a zero or
// an infinity where it falls outside the normal range). The steps before the last one are
// exact or already decide the result (an overflow, or a value far below the smallest double).
double scaled(double x, int e) noexcept
{
    while (e > 1000) {
        x *= 0x1p1000;
        e -= 1000;
    }
    while (e < -1000) {
        x *= 0x1p-1000;
        e += 1000;
    }
    return x * powerOfTwo(e);
}

// ±magnitude × 2^exponent rounded to 53 significant bits (to nearest, ties to even), then to
// double. The lowest bit of an inexact magnitude must be set (the sticky bit), and an inexact
// magnitude must have at least two bits beyond the 53 kept.
double rounded(bool negative, Wide magnitude, int exponent) noexcept
{
    const int length = bitLength(magnitude);
    if (length > 53) {
        const int drop = length - 53;
        const Wide kept = magnitude >> drop;
        const Wide rest = magnitude & ((Wide{1} << drop) - 1);
        const Wide half = Wide{1} << (drop - 1);
        magnitude = kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
        exponent += drop;
    }
    const auto m = static_cast<double>(static_cast<uint64_t>(magnitude)); // at most 2^53: exact
    return scaled(negative ? -m : m, exponent);
}

// At most one operand is an Int64 (of 64 bits), the other a double (53): the product fits.
double exactProduct(const Exact& a, const Exact& b) noexcept
{
    return rounded(a.negative != b.negative, a.magnitude * b.magnitude, a.exponent + b.exponent);
}

double exactQuotient(const Exact& a, const Exact& b) noexcept
{
    // The dividend's top bit to bit 125: a divisor below 2^64 leaves at least 62 quotient
    // bits, and a nonzero remainder becomes the sticky bit below them.
    const int shift = 126 - bitLength(a.magnitude);
    const Wide dividend = a.magnitude << shift;
    const Wide quotient = dividend / b.magnitude;
    const bool inexact = dividend % b.magnitude != 0;
    return rounded(a.negative != b.negative, (quotient << 1) | (inexact ? 1 : 0), a.exponent - shift - b.exponent - 1);
}

double exactSum(Exact a, Exact b) noexcept
{
    if (a.exponent + bitLength(a.magnitude) < b.exponent + bitLength(b.magnitude)) {
        std::swap(a, b);
    }
    // The larger operand's top bit to bit 125; the smaller one aligned to it, its bits below
    // the alignment folded into a sticky bit (there are 70 bits or more above it to round).
    const int shift = 126 - bitLength(a.magnitude);
    const Wide large = a.magnitude << shift;
    const int exponent = a.exponent - shift;
    const int offset = b.exponent - exponent;
    Wide small;
    if (offset >= 0) {
        small = b.magnitude << offset;
    } else if (offset > -128) {
        const int drop = -offset;
        small = (b.magnitude >> drop) | ((b.magnitude & ((Wide{1} << drop) - 1)) != 0 ? 1 : 0);
    } else {
        small = 1;
    }
    if (a.negative == b.negative) {
        return rounded(a.negative, large + small, exponent);
    }
    if (large == small) {
        return 0.0;
    }
    return large > small ? rounded(a.negative, large - small, exponent) : rounded(b.negative, small - large, exponent);
}

double plain(FloatingOperation operation, double a, double b) noexcept
{
    switch (operation) {
    case FloatingOperation::Add: return a + b;
    case FloatingOperation::Subtract: return a - b;
    case FloatingOperation::Multiply: return a * b;
    case FloatingOperation::Divide: break;
    }
    return a / b;
}

// An Int64 that a double holds exactly.
bool fitsDouble(int64_t i) noexcept
{
    constexpr int64_t limit = int64_t{1} << 53;
    return i >= -limit && i <= limit;
}

bool isOrdinary(double d) noexcept
{
    return d != 0 && std::isfinite(d);
}

} // namespace

double floatingResult(FloatingOperation operation, Real lhs, Real rhs) noexcept
{
    const double a = lhs.isInteger ? static_cast<double>(lhs.integer) : lhs.value;
    const double b = rhs.isInteger ? static_cast<double>(rhs.integer) : rhs.value;
    const double result = plain(operation, a, b);
    const bool wideInteger = (lhs.isInteger && !fitsDouble(lhs.integer)) || (rhs.isInteger && !fitsDouble(rhs.integer));
    // A zero, an infinity or a NaN decides the result alone (an Int64 beyond 2^53 is neither
    // of them, and the double nearest to it is correctly rounded).
    if (!isOrdinary(a) || !isOrdinary(b)) {
        return result;
    }
    if (!wideInteger) {
        const bool smallProductOrQuotient =
            (operation == FloatingOperation::Multiply || operation == FloatingOperation::Divide) &&
            std::fabs(result) < DBL_MIN;
        if (!smallProductOrQuotient) {
            return result;
        }
    }
    const Exact x = lhs.isInteger ? exactOf(lhs.integer) : exactOf(a);
    Exact y = rhs.isInteger ? exactOf(rhs.integer) : exactOf(b);
    switch (operation) {
    case FloatingOperation::Add: return exactSum(x, y);
    case FloatingOperation::Subtract: y.negative = !y.negative; return exactSum(x, y);
    case FloatingOperation::Multiply: return exactProduct(x, y);
    case FloatingOperation::Divide: break;
    }
    return exactQuotient(x, y);
}

float toFloat(double d) noexcept
{
    constexpr double halfwayToOverflow = 0x1p128 - 0x1p103; // between FLT_MAX and 2^128
    if (std::isnan(d)) {
        return std::copysign(std::numeric_limits<float>::quiet_NaN(), std::signbit(d) ? -1.0f : 1.0f);
    }
    if (d >= halfwayToOverflow) {
        return std::numeric_limits<float>::infinity();
    }
    if (d <= -halfwayToOverflow) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

} // namespace Lang::Arithmetic
