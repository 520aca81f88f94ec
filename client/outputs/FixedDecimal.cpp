/*
 * Appends numbers to a string with std::to_chars, which ignores the locale. Floats up to 2^36 are
 * split into mantissa and exponent, scaled by 10^8 in 64-bit integers and rounded once, then
 * written as whole part, point and eight digits; larger ones, NaN and infinities go through the
 * double overload. The overloads with a `decimalPoint` call the plain ones and then swap the point
 * in what was just appended.
 */
#include "outputs/FixedDecimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kScale = 100000000;  // 10^8: the 8 decimals
// Floats up to 2^(24 + kMaxExponent) take the integer path: their scaled
// value then stays below 2^63.
constexpr int kMaxExponent = 12;

// value = mantissa * 2^exponent, mantissa below 2^24.
void Decompose(float value, std::uint64_t& mantissa, int& exponent) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int field = static_cast<int>((bits >> 23) & 0xFF);
    mantissa = bits & 0x7FFFFF;
    if (field == 0) {
        exponent = -149;  // subnormal
    } else {
        mantissa |= 0x800000;
        // 150 is the exponent bias 127 plus the 23 fraction bits: 1.0f has field 127, so mantissa
        // 2^23 and exponent -23.
        exponent = field - 150;
    }
}

// value * 10^8 rounded to the nearest integer, ties to even, as printf
// rounds the exact binary value.
std::uint64_t ScaledAndRounded(std::uint64_t mantissa, int exponent) {
    const std::uint64_t scaled = mantissa * kScale;  // below 2^51
    if (exponent >= 0) return scaled << exponent;
    const int shift = -exponent;
    if (shift > 52) return 0;  // below half a unit of the last decimal
    std::uint64_t quotient = scaled >> shift;
    const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // 2^-9 scales to 195312.5, a tie: the quotient 195312 is even and stays, giving 0.00195312.
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// Puts the decimal point into the number appended from `start` on.
void ReplacePoint(std::string& text, std::size_t start, char decimalPoint) {
    if (decimalPoint == '.') return;
    const std::size_t point = text.find('.', start);
    if (point != std::string::npos) text[point] = decimalPoint;
}

}  // namespace

void AppendFixed8(std::string& text, double value) {
    // Room for the longest double: a sign, 309 digits, the point and 8 decimals.
    char buffer[512];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 8);
    text.append(buffer, result.ptr);
}

void AppendFixed8(std::string& text, float value) {
    std::uint64_t mantissa = 0;
    int exponent = 0;
    Decompose(value, mantissa, exponent);
    if (!std::isfinite(value) || exponent > kMaxExponent) {
        AppendFixed8(text, static_cast<double>(value));
        return;
    }
    const std::uint64_t scaled = ScaledAndRounded(mantissa, exponent);
    char buffer[40];
    char* end = buffer;
    // Decompose drops the sign, so it is read from the value itself; negative zero keeps its "-".
    if (std::signbit(value)) *end++ = '-';
    end = std::to_chars(end, buffer + sizeof buffer, scaled / kScale).ptr;
    *end++ = '.';
    std::uint64_t fraction = scaled % kScale;
    // Filled from the right so that leading zeros stay: a fraction of 5 becomes 00000005.
    for (int digit = 7; digit >= 0; --digit) {
        end[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    text.append(buffer, end + 8);
}

void AppendFixed8(std::string& text, double value, char decimalPoint) {
    // Points already in the text before this position must stay as they are.
    const std::size_t start = text.size();
    AppendFixed8(text, value);
    ReplacePoint(text, start, decimalPoint);
}

void AppendFixed8(std::string& text, float value, char decimalPoint) {
    const std::size_t start = text.size();
    AppendFixed8(text, value);
    ReplacePoint(text, start, decimalPoint);
}

void AppendInteger(std::string& text, std::int64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}
