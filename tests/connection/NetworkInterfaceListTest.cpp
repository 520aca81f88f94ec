/*
 * Checks how dotted text becomes a 32-bit number, how an address is matched to an interface by
 * subnet, and how the shared host list behaves across Invalidate. The first two work on fixed data
 * and need no network. The last reads the interfaces of the machine running it, so it expects only
 * the loopback entry by value.
 */
#include "connection/NetworkInterfaceList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

NetworkInterfaceInfo Entry(const std::string& name, const std::string& address,
                           const std::string& netmask) {
    return NetworkInterfaceInfo{name, address, netmask, "0.0.0.0"};
}

TEST(NetworkInterfaceListTest, ParseDottedAddressReadsFourNumbersKeepingTheirLowByte) {
    struct Row {
        std::string text;
        uint32_t value;
    };
    // Missing numbers count as 0 and a fifth is ignored. 300 is 0x12C and keeps 0x2C; -1 keeps
    // 0xFF.
    const Row rows[] = {
        {"192.168.1.20", 0xC0A80114u},
        {"10.0.300.1", 0x0A002C01u},
        {"1.2", 0x01020000u},
        {"", 0u},
        {"abc", 0u},
        {"1.2.3.4.5", 0x01020304u},
        {"-1.0.0.0", 0xFF000000u},
        {"255.255.255.0", 0xFFFFFF00u},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.value, NetworkInterfaceList::ParseDottedAddress(row.text)) << row.text;
    }
}

TEST(NetworkInterfaceListTest, FindInListTakesTheFirstInterfaceWhoseSubnetHoldsTheAddress) {
    const std::vector<NetworkInterfaceInfo> list = {
        Entry("any", "0.0.0.0", "0.0.0.0"),
        Entry("lo", "127.0.0.1", "255.0.0.0"),
        Entry("eth0", "192.168.1.5", "255.255.255.0"),
        Entry("eth1", "192.168.1.9", "255.255.0.0"),
        Entry("eth2", "10.0.44.7", "255.255.255.0"),
    };
    struct Row {
        std::string address;
        std::string name;  // empty: no interface
    };
    const Row rows[] = {
        {"192.168.1.20", "eth0"}, {"192.168.7.1", "eth1"}, {"127.3.2.1", "lo"},
        {"10.0.300.9", "eth2"},   {"0.0.0.0", "any"},      {"172.16.0.1", ""},
    };
    for (const Row& row : rows) {
        const NetworkInterfaceInfo found = NetworkInterfaceList::FindInList(list, row.address);
        EXPECT_EQ(row.name, found.name) << row.address;
        if (row.name.empty()) {
            EXPECT_TRUE(found.address.empty() && found.netmask.empty() && found.broadcast.empty());
        }
    }
}

TEST(NetworkInterfaceListTest, TheHostListHasTheLoopbackAddressAndIsKeptUntilInvalidated) {
    NetworkInterfaceList& list = NetworkInterfaceList::Instance();
    EXPECT_EQ(&list, &NetworkInterfaceList::Instance());
    // Held as a copy, so that it can still be compared after the list is invalidated and read
    // again.
    const std::vector<NetworkInterfaceInfo> first = list.GetInterfaces();
    bool loopback = false;
    for (const NetworkInterfaceInfo& entry : first) {
        EXPECT_NE("0.0.0.0", entry.address);
        if (entry.address == "127.0.0.1") {
            loopback = true;
            EXPECT_EQ("255.0.0.0", entry.netmask);
        }
    }
    EXPECT_TRUE(loopback);

    list.Invalidate();
    const std::vector<NetworkInterfaceInfo> again = list.GetInterfaces();
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, again[i].name);
        EXPECT_EQ(first[i].address, again[i].address);
    }
    EXPECT_EQ("127.0.0.1", list.FindInterfaceForAddress("127.0.0.9").address);
}

}  // namespace
