// The fixed 8-decimal writer against printf's "%.8f" (C locale): random
// floats of every size and sign, ties, subnormals, zeros, the special values;
// and, with a chosen decimal point, against a stream imbued with that point.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PunctFacet.h"
#include "outputs/FixedDecimal.h"

namespace {

// Tests AppendFixed8 and AppendInteger by comparing their text, character for character, with that
// of a reference formatter for the same value. Without a decimal point argument the reference is
// snprintf's "%.8f"; with one it is an ostringstream whose locale carries that point. Both sides
// get values picked by hand for rounding, sign and range, then seeded random ones. Mismatches are
// counted over a whole run and only the first ten are spelled out, so that a broken writer does
// not flood the log.
std::string Printf(double value) {
    char buffer[512];
    // The longest finite double has 309 digits before the point; with a sign, the point, 8
    // decimals and the terminator that makes 320 characters, so 512 never truncates.
    std::snprintf(buffer, sizeof buffer, "%.8f", value);
    return buffer;
}

// The leading "x" is cut off again with substr(1). A writer that replaced the string instead of
// appending to it would lose its own first character there and fail the comparison.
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
            // m / 2^k is exact in a float. At k = 9 an odd m ends in a 5 at the ninth decimal:
            // 1/512 = 0.001953125 and 3/512 = 0.005859375. Where printf rounds ties to even, the
            // first goes down to 0.00195312 and the second up to 0.00585938, so always rounding
            // halves up or always down would show.
            values.push_back(std::ldexp(static_cast<float>(m), -k));
            values.push_back(-std::ldexp(static_cast<float>(m), -k));
        }
    }
    // The fixed seed repeats the same values on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240302);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_real_distribution<float> ordinary(-20000.0f, 20000.0f);
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t bits = anyBits(random);
        float value = 0.0f;
        // Copying random bits reaches every exponent, subnormals, infinities and NaNs included.
        // Few such values have the size of everyday numbers, hence the second draw from a plain
        // range.
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        values.push_back(ordinary(random));
    }
    int mismatches = 0;
    for (float value : values) {
        // NaNs are compared only for containing "nan", so a difference in the sign that is printed
        // does not count here.
        if (std::isnan(value)) {
            EXPECT_EQ(Printf(static_cast<double>(value)).find("nan") != std::string::npos,
                      Written(value).find("nan") != std::string::npos);
            continue;
        }
        // The counter is incremented only when the texts differ, and goes on past ten, so the
        // check after the loop reports the full number.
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

// A stream in the user's number style: fixed, 8 decimals, the chosen point,
// no grouping.
class StyledStream {
public:
    explicit StyledStream(char decimalPoint) {
        // The locale takes the facet over through its reference count, which is why nothing here
        // deletes it.
        m_stream.imbue(std::locale(std::locale::classic(), new punct_facet(decimalPoint)));
        m_stream << std::fixed << std::setprecision(8);
    }
    template <typename T>
    std::string Write(T value) {
        // Emptying the text leaves the locale, fixed and the precision in place, so one stream
        // serves all values of a point.
        m_stream.str(std::string());
        m_stream << value;
        return m_stream.str();
    }

private:
    std::ostringstream m_stream;
};

TEST(FixedDecimalTest, ChosenDecimalPointWritesWhatAStyledStreamWrites) {
    // Besides signs and extremes, these include values where rounding can carry through a row of
    // nines, such as 9.999999995. 1e15 + 0.5 is exact in a double, so its fraction must survive
    // after 16 integer digits.
    std::vector<double> doubles = {0.0,
                                   -0.0,
                                   0.5,
                                   -12.25,
                                   1e-9,
                                   -1e-9,
                                   5e-9,
                                   -5e-9,
                                   0.000000015,
                                   0.999999995,
                                   -0.999999995,
                                   9.999999995,
                                   1234567.123456785,
                                   1e15 + 0.5,
                                   1e300,
                                   -1e300,
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN()};
    // Some literals are not floats: 16777217 becomes 16777216 and 99999.99999 becomes 100000. This
    // does no harm, as both sides are given the stored float.
    std::vector<float> floats = {0.0f,
                                 -0.0f,
                                 0.1f,
                                 -0.30000001f,
                                 0.000000005f,
                                 -0.000000005f,
                                 0.000000015f,
                                 99999.99999f,
                                 1234567.0f,
                                 -123456.789f,
                                 16777217.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN()};
    // Exact ties at the ninth decimal and their neighbours.
    for (int k = 1; k <= 34; ++k) {
        // At k = 9, -5/512 = -0.009765625 is a tie as well; nextafter moves 3/512 one float off
        // its tie, where rounding no longer depends on the tie rule.
        floats.push_back(std::ldexp(3.0f, -k));
        floats.push_back(std::nextafter(std::ldexp(3.0f, -k), 1.0f));
        floats.push_back(-std::ldexp(5.0f, -k));
    }
    std::mt19937 random(20240302);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_real_distribution<double> ordinary(-2000.0, 2000.0);
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t bits = anyBits(random);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        floats.push_back(value);
        floats.push_back(static_cast<float>(ordinary(random)));
        doubles.push_back(ordinary(random));
    }
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negates would
    // overflow. The values from 1000 up would show any thousands separator.
    const std::int64_t integers[] = {0, 7, -7, 1000, -1000, 1234567, INT64_MAX, INT64_MIN};

    for (char point : {'.', ',', ';', ' '}) {
        StyledStream stream(point);
        int mismatches = 0;
        // Unlike the printf test, this compares NaNs as whole text too, so their sign and spelling
        // must match the stream's.
        auto check = [&](const std::string& written, const std::string& expected) {
            if (written != expected && ++mismatches <= 10) {
                ADD_FAILURE() << "point '" << point << "': " << written << " instead of "
                              << expected;
            }
        };
        for (double value : doubles) {
            std::string text = "x";  // appended, not replaced
            AppendFixed8(text, value, point);
            check(text.substr(1), stream.Write(value));
        }
        for (float value : floats) {
            std::string text = "x";
            AppendFixed8(text, value, point);
            // The stream is given the float widened to double.
            check(text.substr(1), stream.Write(static_cast<double>(value)));
        }
        for (std::int64_t value : integers) {
            std::string text = "x";
            // No point is passed: the stream ignores fixed and the precision for integers, so 7 is
            // expected as "7" whatever the point.
            AppendInteger(text, value);
            check(text.substr(1), stream.Write(value));
        }
        EXPECT_EQ(0, mismatches) << "point '" << point << "'";
    }
}

}  // namespace
