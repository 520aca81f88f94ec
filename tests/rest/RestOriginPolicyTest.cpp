#include "remote/rest/RestOriginPolicy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Norvek::RestOriginPolicy;

TEST(RestOriginPolicyTest, OnlyLoopbackPagesAndRequestsWithoutOriginPass) {
    struct Case {
        std::string origin;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"http://localhost", true},
        {"http://localhost:7278", true},
        {"https://LOCALHOST:443", true},
        {"http://app.localhost:3000", true},
        {"http://127.0.0.1:8000", true},
        {"http://127.200.1.9", true},
        {"http://[::1]:8080", true},
        {"null", false},
        {"", false},
        {"file://", false},
        {"ftp://localhost", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.nip.example", false},
        {"http://128.0.0.1", false},
        {"http://192.168.1.20", false},
        {"https://example.com", false},
        {"http://user@localhost", false},
        {"http://localhost/path", false},
    };
    const RestOriginPolicy policy;
    EXPECT_TRUE(policy.Allows(false, ""));
    for (const Case& c : cases) {
        EXPECT_EQ(policy.Allows(true, c.origin), c.allowed) << c.origin;
    }
}

TEST(RestOriginPolicyTest, ListedOriginsAreAcceptedVerbatim) {
    const RestOriginPolicy policy({"https://ui.example:8443", "null"});
    EXPECT_TRUE(policy.Allows(true, "https://ui.example:8443"));
    EXPECT_TRUE(policy.Allows(true, "null"));
    EXPECT_FALSE(policy.Allows(true, "https://ui.example"));
    EXPECT_FALSE(policy.Allows(true, "http://ui.example:8443"));
    EXPECT_TRUE(RestOriginPolicy({"*"}).Allows(true, "https://anything.example"));
}

}  // namespace
