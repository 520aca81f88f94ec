#include "base/FieldNumbers.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>

namespace zavclient {

int ClampedInt(double value, int minimum, int maximum) {
    if (std::isnan(value)) return minimum;
    // Compared as doubles: every int is exact in a double, so the cast below
    // only ever sees a number within [minimum, maximum].
    if (value <= minimum) return minimum;
    if (value >= maximum) return maximum;
    return static_cast<int>(value);
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Moves past the digits at `at`; false when there are none.
bool SkipDigits(const char*& at) {
    const char* start = at;
    while (IsDigit(*at)) ++at;
    return at != start;
}

}  // namespace

DecimalText ReadDecimal(const char* text, bool wholeOnly) {
    DecimalText result;
    if (text == nullptr) return result;
    const char* at = text;
    while (IsBlank(*at)) ++at;
    const char* start = at;
    if (*at == '+' || *at == '-') ++at;
    const bool integerDigits = SkipDigits(at);
    bool fractionDigits = false;
    if (!wholeOnly && *at == '.') {
        ++at;
        fractionDigits = SkipDigits(at);
    }
    if (!integerDigits && !fractionDigits) return result;
    if (!wholeOnly && (*at == 'e' || *at == 'E')) {
        const char* mark = at++;
        if (*at == '+' || *at == '-') ++at;
        if (!SkipDigits(at)) at = mark;
    }
    // Only the decimal number found above is converted, in the C locale
    // (a decimal point whatever the process locale says): strtod itself
    // would also read "0x1E" and "inf". Beyond a double's range it gives an
    // infinity (or zero) of the right sign.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string number(start, at);
    const double value = strtod_l(number.c_str(), nullptr, cLocale);
    result.value = value;
    while (IsBlank(*at)) ++at;
    result.complete = *at == '\0';
    return result;
}

bool IsUdpPort(double value) {
    // The comparisons are false for a value that is not a number.
    return value >= kLowestPort && value <= kHighestPort && value == std::trunc(value);
}

std::string NumberText(double value) {
    char text[64];
    // Whole numbers up to 2^53 are exact in a double and print in full.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else
        std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace zavclient
