// The fixed 8-decimal writer against printf's "%.8f" (C locale): random
// floats of every size and sign, ties, subnormals, zeros, the special values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "outputs/FixedDecimal.h"

namespace {

std::string Printf(double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.8f", value);
    return buffer;
}

std::string Written(float value) {
    std::string text = "x";  // appended, not replaced
    AppendFixed8(text, value);
    return text.substr(1);
}

TEST(FixedDecimalTest, FloatsAreWrittenAsPrintfWritesTheirDouble) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.1f,
                                 100.0f,
                                 1234.5f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 0.000000005f,
                                 -0.000000004999f};
    // Exact ties at the ninth decimal (2^-9 = 0.001953125) and their odd and
    // even neighbours.
    for (int k = 1; k <= 40; ++k) {
        for (int m = 1; m <= 9; ++m) {
            values.push_back(std::ldexp(static_cast<float>(m), -k));
            values.push_back(-std::ldexp(static_cast<float>(m), -k));
        }
    }
    std::mt19937 random(20240302);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_real_distribution<float> ordinary(-20000.0f, 20000.0f);
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t bits = anyBits(random);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        values.push_back(ordinary(random));
    }
    int mismatches = 0;
    for (float value : values) {
        if (std::isnan(value)) {
            EXPECT_EQ(Printf(static_cast<double>(value)).find("nan") != std::string::npos,
                      Written(value).find("nan") != std::string::npos);
            continue;
        }
        if (Written(value) != Printf(static_cast<double>(value)) && ++mismatches <= 10) {
            ADD_FAILURE() << "value " << value << ": " << Written(value) << " instead of "
                          << Printf(static_cast<double>(value));
        }
    }
    EXPECT_EQ(0, mismatches);
}

TEST(FixedDecimalTest, DoublesAreWrittenAsPrintfWritesThem) {
    for (double value : {0.0, -0.0, 2.5, -12.25, 1234.56789012345, 1e-9, -5e-9, 5.000000005e-9,
                         1e300, 0.123456785, 987654321.987654321}) {
        std::string text;
        AppendFixed8(text, value);
        EXPECT_EQ(Printf(value), text) << value;
    }
}

}  // namespace
