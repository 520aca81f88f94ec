#pragma once
// The choice of the local interface the VRPN server listens on: one entry per
// local IPv4 address, shown as the name under which a VRPN client reaches the
// tracker ("zavtrack0@<address>:<port>"). It refills itself whenever it is
// shown and on the main window's refresh; it is inactive while the server
// runs, since the address takes effect only at the next start.

#include <string>
#include <vector>

#include <FL/Fl_Choice.H>

#include "connection/NetworkInterfaceList.h"

class VRPNAddressSelector : public Fl_Choice {
public:
    // The entries for a list of interfaces, and which one to select.
    struct Entries {
        std::vector<std::string> labels;
        int selected = -1;         // -1: none
        bool useLoopback = false;  // the current address is gone: take 127.0.0.1
    };
    static Entries MakeEntries(const std::vector<NetworkInterfaceInfo>& interfaces,
                               const std::string& current, int port);

    VRPNAddressSelector(int x, int y, int w, int h, const char* label = nullptr);

    void Refresh();
    int handle(int event) override;

private:
    static void SelectVRPNInterface(Fl_Widget* widget, void* data);
};
