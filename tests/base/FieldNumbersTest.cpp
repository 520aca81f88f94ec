// Numbers typed into the numeric fields, read as decimal whatever their
// leading zeros, and the ports a DTrack destination takes.

#include "base/FieldNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using zavclient::ReadDecimal;

TEST(FieldNumbersTest, TypedNumbersAreDecimal) {
    struct Case {
        const char* text;
        bool wholeOnly;
        double value;
        bool complete;
    };
    // An incomplete read still gives the number found before the text stopped fitting: "12abc"
    // gives 12, "0x10" gives 0 because reading stops at the x, and "1e3" gives 1 when only whole
    // numbers are wanted. Blanks around a number do not make it incomplete.
    const std::vector<Case> cases = {
        {"010", true, 10, true},
        {"08", true, 8, true},
        {"09", true, 9, true},
        {"-012", true, -12, true},
        {"+7", true, 7, true},
        {"  42 ", true, 42, true},
        {"0x10", true, 0, false},
        {"0X1F", false, 0, false},
        {"1.5", true, 1, false},
        {"1.5", false, 1.5, true},
        {"0.9999999", false, 0.9999999, true},
        {".5", false, 0.5, true},
        {"5.", false, 5, true},
        {"1e3", false, 1000, true},
        {"1e3", true, 1, false},
        {"7e", false, 7, false},
        {"99999999999", true, 99999999999.0, true},
        {"", true, 0, false},
        {"-", true, 0, false},
        {".", false, 0, false},
        {"inf", false, 0, false},
        {"nan", false, 0, false},
        {"12abc", true, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"" + (c.wholeOnly ? " whole" : ""));
        const zavclient::DecimalText read = ReadDecimal(c.text, c.wholeOnly);
        // Compared without a tolerance: 0.9999999 must come out as the very double the literal
        // makes.
        EXPECT_EQ(c.value, read.value);
        EXPECT_EQ(c.complete, read.complete);
    }
    // Beyond a double's range: an infinity of the number's sign.
    const std::string huge(400, '9');
    EXPECT_EQ(HUGE_VAL, ReadDecimal(huge.c_str(), true).value);
    EXPECT_EQ(-HUGE_VAL, ReadDecimal(("-" + huge).c_str(), true).value);
    // A null text reads as 0 instead of being dereferenced.
    EXPECT_EQ(0.0, ReadDecimal(nullptr, true).value);
}

TEST(FieldNumbersTest, PortsAreWholeNumbersFrom1To65535) {
    for (double port : {1.0, 5000.0, 7625.0, 65535.0})
        EXPECT_TRUE(zavclient::IsUdpPort(port)) << port;
    // Fractions must be refused, not cut off: as ints, 7625.9 and 65535.5 would pass as 7625 and
    // 65535. NaN compares false with every number, so a check that only rejects values below 1 or
    // above 65535 would let it through.
    for (double port :
         {0.0, 0.9999999, 1.5, 7625.9, 65535.5, 65536.0, -7.0, HUGE_VAL, std::nan("")})
        EXPECT_FALSE(zavclient::IsUdpPort(port)) << port;
}

}  // namespace
