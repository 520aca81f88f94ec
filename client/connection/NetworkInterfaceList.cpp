/*
 * Reads the host's IPv4 interfaces through getifaddrs and finds the one whose subnet holds an
 * address. GetInterfaces fills the list lazily under the mutex and returns a copy, and Invalidate
 * only clears the flag, so the old entries stay until the next fill. Addresses are kept as text
 * and parsed again for each comparison.
 */
#include "connection/NetworkInterfaceList.h"

#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "connection/SocketIo.h"

namespace {

// The dotted text of an IPv4 socket address, "0.0.0.0" for a missing or
// non-IPv4 one.
std::string Ipv4Text(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return "0.0.0.0";
    }
    // The stored address is in network order, while DottedAddress is given the host-order value.
    return DottedAddress(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
}

}  // namespace

NetworkInterfaceList& NetworkInterfaceList::Instance() {
    static NetworkInterfaceList instance;
    return instance;
}

std::vector<NetworkInterfaceInfo> NetworkInterfaceList::GetInterfaces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_filled) {
        Fill();
    }
    return m_interfaces;
}

void NetworkInterfaceList::Invalidate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filled = false;
}

NetworkInterfaceInfo NetworkInterfaceList::FindInterfaceForAddress(const std::string& address) {
    // The search runs on a copy, after GetInterfaces has released the mutex.
    return FindInList(GetInterfaces(), address);
}

NetworkInterfaceInfo NetworkInterfaceList::FindInList(
    const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& address) {
    const uint32_t sought = ParseDottedAddress(address);
    for (const NetworkInterfaceInfo& entry : interfaces) {
        const uint32_t entryAddress = ParseDottedAddress(entry.address);
        const uint32_t netmask = ParseDottedAddress(entry.netmask);
        // Under a netmask of 0 every address would compare equal, so such an entry is passed over
        // unless the sought address is itself 0.
        if (netmask == 0 && sought != 0) {
            continue;
        }
        if (((sought ^ entryAddress) & netmask) != 0) {
            continue;
        }
        return entry;
    }
    return NetworkInterfaceInfo{};
}

uint32_t NetworkInterfaceList::ParseDottedAddress(const std::string& text) {
    uint32_t value = 0;
    const char* number = text.c_str();
    for (int part = 0; part < 4; ++part) {
        long read = 0;
        if (number != nullptr) {
            read = std::strtol(number, nullptr, 10);
            const char* dot = std::strchr(number, '.');
            number = dot != nullptr ? dot + 1 : nullptr;
        }
        // Each part shifts the earlier ones up a byte. "10.0.300" gives 10, 0, 44 (300 & 0xFF) and
        // 0 for the missing part, so 0x0A002C00.
        value = (value << 8) | (static_cast<uint32_t>(read) & 0xFF);
    }
    return value;
}

void NetworkInterfaceList::Fill() {
    m_interfaces.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (address->sin_addr.s_addr == htonl(INADDR_ANY)) {
                continue;
            }
            m_interfaces.push_back(NetworkInterfaceInfo{
                entry->ifa_name != nullptr ? entry->ifa_name : "", Ipv4Text(entry->ifa_addr),
                Ipv4Text(entry->ifa_netmask), Ipv4Text(entry->ifa_broadaddr)});
        }
        // The entries hold their own strings by now, so the system's list can go.
        freeifaddrs(list);
    }
    // Set after a failed query too, so later calls return the empty list without asking the system
    // again.
    m_filled = true;
}
