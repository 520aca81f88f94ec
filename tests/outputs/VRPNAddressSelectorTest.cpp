// The VRPN address choice's entries: the names clients use, the selection of
// the current address, and the fall-back to loopback when it is gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/VRPNAddressSelector.h"

namespace {

// Builds interface entries that differ only in name and address, which a table of cases passes to
// MakeEntries to check the selected index and the loopback flag; a last call checks the label
// texts.
NetworkInterfaceInfo Interface(const std::string& name, const std::string& address) {
    return {name, address, "255.0.0.0", "0.0.0.0"};
}

TEST(VRPNAddressSelector, EntriesSelectTheCurrentAddressOrFallBackToLoopback) {
    const std::vector<NetworkInterfaceInfo> host = {Interface("lo", "127.0.0.1"),
                                                    Interface("eth0", "192.168.4.20")};
    struct Case {
        const char* what;
        std::vector<NetworkInterfaceInfo> interfaces;
        const char* current;
        // Position in the interface list, or -1 when neither the current address nor loopback is
        // in it.
        int selected;
        bool useLoopback;
    };
    const Case cases[] = {
        {"current is loopback", host, "127.0.0.1", 0, false},
        {"current is another interface", host, "192.168.4.20", 1, false},
        {"current is gone", host, "10.0.0.1", 0, true},
        {"current is gone, no loopback", {host[1]}, "10.0.0.1", -1, false},
        {"no interfaces", {}, "127.0.0.1", -1, false},
    };
    for (const Case& c : cases) {
        const VRPNAddressSelector::Entries entries =
            VRPNAddressSelector::MakeEntries(c.interfaces, c.current, 3883);
        // Labels don't depend on a selection: the fourth case expects one label with selected at
        // -1.
        EXPECT_EQ(c.interfaces.size(), entries.labels.size()) << c.what;
        EXPECT_EQ(c.selected, entries.selected) << c.what;
        EXPECT_EQ(c.useLoopback, entries.useLoopback) << c.what;
    }
    // Port 4000 differs from the loop's 3883, so labels that ignored the argument would fail here.
    const VRPNAddressSelector::Entries entries =
        VRPNAddressSelector::MakeEntries(host, "127.0.0.1", 4000);
    EXPECT_EQ(
        (std::vector<std::string>{"zavtrack0@@127.0.0.1:4000", "zavtrack0@@192.168.4.20:4000"}),
        entries.labels);
}

}  // namespace
