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
        {"http://127.0.0.1 evil.example", false},
        {"http://127.0.0.1%20evil.example", false},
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

TEST(RestOriginPolicyTest, HostsMustBeLoopbackOrOfAListedSite) {
    struct Case {
        std::string host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:7278", true},
        {"127.0.0.1", true},
        {"127.9.8.7:1", true},
        {"localhost", true},
        {"LocalHost:7278", true},
        {"ui.localhost:7278", true},
        {"[::1]:7278", true},
        {"[::1]", true},
        {" localhost:7278 ", true},
        {"tracker-ui.lan:7278", true},  // the host of a listed origin, any port
        {"TRACKER-UI.LAN", true},
        {"rebound.example:7278", false},
        {"rebound.example", false},
        {"127.0.0.1.rebound.example", false},
        {"localhost.rebound.example", false},
        {"192.168.1.20:7278", false},
        {"", false},
        {":7278", false},
        {"localhost:port", false},
        {"localhost:7278:1", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"ui.example:7278", false},  // a listed origin that is not valid as such
        // A host with an optional port and nothing else: a trailing word
        // would otherwise be cut off by the address parser.
        {"127.0.0.1 evil.example", false},
        {"127.0.0.1\tevil", false},
        {"127.0.0.1:7278 evil.example", false},
        {"localhost evil.example", false},
        {"[::1] evil.example", false},
        {"[::1 evil]:7278", false},
        {"127.0.0.1,evil.example", false},
        {"tracker-ui.lan evil.example", false},
    };
    const RestOriginPolicy policy({"http://tracker-ui.lan:8080", "ui.example"}, true);
    for (const Case& c : cases) {
        EXPECT_EQ(policy.AllowsHost(c.host), c.allowed) << c.host;
    }
    // Off for a server bound to another address, and "*" admits every host.
    EXPECT_TRUE(RestOriginPolicy({}, false).AllowsHost("rebound.example"));
    EXPECT_TRUE(RestOriginPolicy({"*"}, true).AllowsHost("rebound.example:7278"));
}

TEST(RestOriginPolicyTest, AnAbsoluteTargetNamesTheHostInPlaceOfTheHostHeader) {
    struct Case {
        std::string target;
        std::string host;  // the host the request names
    };
    const std::vector<Case> cases = {
        {"/ZAVapi/GetVersionInfo", "header.example"},
        {"/ZAVapi/GetTargetInfo?a:b", "header.example"},
        {"*", "header.example"},
        {"http://example.com/ZAVapi/GetVersionInfo", "example.com"},
        {"HTTPS://127.0.0.1:7278/ZAVapi/GetVersionInfo", "127.0.0.1:7278"},
        {"http://[::1]:7278?x", "[::1]:7278"},
        {"http://user:secret@example.com#f", "example.com"},
        {"http://127.0.0.1@example.com/", "example.com"},
        {"http:/ZAVapi/GetVersionInfo", ""},
        {"http:", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RestOriginPolicy::RequestHost(c.target, "header.example"), c.host) << c.target;
    }
}

}  // namespace
