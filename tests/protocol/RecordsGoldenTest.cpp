// Every primitive and every protocol record against its golden encoding:
// written by the server side, the bytes must match exactly; read by the
// client side and written again, the value must survive unchanged.

#include "protocol/GoldenMessages.h"

#include <gtest/gtest.h>

namespace {

using zavtest::GoldenCase;

// Binary messages compare as hex, text messages as they are.
std::string Show(const GoldenCase& c, const std::string& message) {
    return c.kind == 1 ? zavtest::ToHex(message) : message;
}

TEST(Records, GoldenMessagesForEveryPeerVersion) {
    for (const GoldenCase& c : zavtest::GoldenCases()) {
        for (const std::string& version : c.versions) {
            SCOPED_TRACE(c.name + ", peer version \"" + version + "\"");
            EXPECT_EQ(Show(c, c.encode(version, 0)), Show(c, c.encoded));
            EXPECT_EQ(Show(c, c.reencode(c.encoded, version, 1)), Show(c, c.encoded));
        }
    }
}

}  // namespace
