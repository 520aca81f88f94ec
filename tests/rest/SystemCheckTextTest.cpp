/*
 * Checks the text SystemCheckText gives for a code against one table, including codes that share a
 * text and unlisted ones that fall back to ERR_GENERAL.
 */
#include "remote/rest/SystemCheckText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SystemCheckTextTest, EveryCodeHasItsTextAndOnlyZeroIsOk) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "OK"},
        {10, "NOT_INITIALIZED"},
        {27, "DISCONNECTED"},
        {28, "ERR_GENERAL"},
        {29, "DISCONNECTED"},
        {30, "ERR_NOCAMS_FOUND"},
        {31, "ERR_NOTENOUGHTCAMS_FOUND"},
        {32, "ERR_INITERROR"},
        {33, "ERR_CANNOT_START_CAMS"},
        {34, "ERR_CANNOT_SETUP_CAMS"},
        {35, "ERR_GENERAL"},
        // Codes the tracker is not known to give are faults, never "OK".
        {1, "ERR_GENERAL"},
        {11, "ERR_GENERAL"},
        {36, "ERR_GENERAL"},
        {-1, "ERR_GENERAL"},
    };
    // The code goes into the failure message because several rows expect the same text.
    for (const auto& c : cases) EXPECT_EQ(Norvek::SystemCheckText(c.first), c.second) << c.first;
}

}  // namespace
