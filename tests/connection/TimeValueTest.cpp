/*
 * Checks how time values are added, subtracted, divided, compared and printed. One table drives
 * the arithmetic: a single loop compares the stored seconds, the stored microseconds and the text
 * of each row. In the expected results the microseconds stay within 0 to 999999 and the seconds
 * alone carry the sign. The other tests cover a zero divisor, the comparison operators and
 * building a value from a timeval.
 */
#include "connection/TimeValue.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"

namespace {

std::string Text(TimeValue value) {
    return value.ToString();
}

TEST(TimeValueTest, ArithmeticNormalisesTheMicroseconds) {
    struct Row {
        const char* what;
        TimeValue result;
        int64_t seconds;
        int64_t micros;
        const char* text;
    };
    // Stored fields and text differ for negative fractions: 3.7 s - 5.2 s is -1.5 s, held as -2 s
    // plus 500000 us but printed as -1 and 500000. Rounding can carry too: 1.999999 s / 2 is
    // 0.9999995 s, which becomes 1 s and 0 us.
    const Row rows[] = {
        {"difference borrows", TimeValue::Difference({5, 200000}, {3, 700000}), 1, 500000,
         "1\t500000"},
        {"negative difference", TimeValue::Difference({3, 700000}, {5, 200000}), -2, 500000,
         "-1\t500000"},
        {"whole negative seconds", TimeValue::Difference({1, 0}, {3, 0}), -2, 0, "-2\t000000"},
        {"sum carries", TimeValue::Sum({1, 600000}, {2, 700000}), 4, 300000, "4\t300000"},
        {"divide rounds", TimeValue::Divide({10, 0}, 3), 3, 333333, "3\t333333"},
        {"divide rounds up", TimeValue::Divide({0, 2}, 3), 0, 1, "0\t000001"},
        {"divide carries a rounded second", TimeValue::Divide({1, 999999}, 2), 1, 0, "1\t000000"},
        {"divide negative", TimeValue::Divide(TimeValue(-3, 0), 2), -2, 500000, "-1\t500000"},
        {"divide by negative", TimeValue::Divide({3, 0}, -2), -2, 500000, "-1\t500000"},
        {"constructor carries", TimeValue(1, 2500000), 3, 500000, "3\t500000"},
        {"constructor borrows", TimeValue(1, -1), 0, 999999, "0\t999999"},
        // The text keeps every digit of the largest counts.
        {"largest seconds", TimeValue(INT64_MAX, 999999), INT64_MAX, 999999,
         "9223372036854775807\t999999"},
        {"most negative text", TimeValue(-INT64_MAX, 1), -INT64_MAX, 1,
         "-9223372036854775806\t999999"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.seconds, row.result.Seconds());
        EXPECT_EQ(row.micros, row.result.Microseconds());
        EXPECT_EQ(row.text, Text(row.result));
    }
}

TEST(TimeValueTest, DivisionByZeroIsAnError) {
    EXPECT_THROW(TimeValue::Divide({1, 0}, 0), Norvek::OutOfRangeException);
}

TEST(TimeValueTest, ComparesSecondsFirstThenMicroseconds) {
    // The earlier value has the larger microseconds, so comparing those first would give the wrong
    // order.
    const TimeValue early(1, 900000);
    const TimeValue late(2, 100000);
    EXPECT_TRUE(early < late);
    EXPECT_TRUE(late > early);
    EXPECT_TRUE(early <= early);
    EXPECT_TRUE(late >= early);
    EXPECT_FALSE(late <= early);
    EXPECT_TRUE(TimeValue(2, 100000) == late);
    // This is -0.5 s, below zero although its microseconds are positive.
    EXPECT_TRUE(TimeValue(-1, 500000) < TimeValue());
    EXPECT_TRUE(TimeValue().IsZero());
    EXPECT_FALSE(TimeValue(0, 1).IsZero());
    timeval system{7, 42};
    EXPECT_EQ(TimeValue(7, 42), TimeValue(system));
}

}  // namespace
