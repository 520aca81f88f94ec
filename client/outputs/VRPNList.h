#pragma once
// The list of the machines of the connected VRPN clients. It refills itself
// whenever it is shown and on the main window's refresh.

#include <FL/Fl_Hold_Browser.H>

class VRPNList : public Fl_Hold_Browser {
public:
    VRPNList(int x, int y, int w, int h, const char* label = nullptr);

    void Refresh();
    int handle(int event) override;
};
