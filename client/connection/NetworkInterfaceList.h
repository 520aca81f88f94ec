#pragma once
// The host's IPv4 network interfaces, read once and kept for the process.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One IPv4 address of one interface; addresses are dotted decimal texts.
struct NetworkInterfaceInfo {
    std::string name;
    std::string address;
    std::string netmask;
    std::string broadcast;  // or the point-to-point destination
};

class NetworkInterfaceList {
public:
    // The process-wide list, made empty on first use.
    static NetworkInterfaceList& Instance();

    // Fills the list on the first call (and the first after Invalidate),
    // then returns the kept copy. One entry per IPv4 address other than
    // 0.0.0.0, in the system's order; a missing or non-IPv4 netmask or
    // broadcast address is "0.0.0.0". When the system cannot list the
    // interfaces the list stays empty until the next Invalidate.
    std::vector<NetworkInterfaceInfo> GetInterfaces();

    // Makes the next GetInterfaces read the system's list again.
    void Invalidate();

    // The first interface whose subnet holds `address` (dotted text); four
    // empty texts when none does.
    NetworkInterfaceInfo FindInterfaceForAddress(const std::string& address);

    // The matching rule of FindInterfaceForAddress over a given list: an
    // entry matches unless its netmask is 0 while the address is not, or
    // the address and the entry's address differ under the netmask.
    static NetworkInterfaceInfo FindInList(const std::vector<NetworkInterfaceInfo>& interfaces,
                                           const std::string& address);

    // The host-order value of a dotted text: one number (base 10, low 8
    // bits kept) at the start and after each ".", highest byte first, four
    // at most; missing numbers count as 0.
    static uint32_t ParseDottedAddress(const std::string& text);

    NetworkInterfaceList(const NetworkInterfaceList&) = delete;
    NetworkInterfaceList& operator=(const NetworkInterfaceList&) = delete;

private:
    NetworkInterfaceList() = default;

    void Fill();

    // Guards the two members below: the main thread and the pool's
    // operations both read the list. A leaf lock; nothing is called under it
    // but the system's interface query.
    std::mutex m_mutex;
    bool m_filled = false;
    std::vector<NetworkInterfaceInfo> m_interfaces;
};
