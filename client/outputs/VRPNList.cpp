#include "outputs/VRPNList.h"

#include <string>

#include "outputs/VRPNOutput.h"

VRPNList::VRPNList(int x, int y, int w, int h, const char* label)
    : Fl_Hold_Browser(x, y, w, h, label) {
    // Machine names are shown as they are, never as formatting codes.
    format_char(0);
}

void VRPNList::Refresh() {
    clear();
    for (const std::string& name : VRPNOutput::Instance().GetClients()) add(name.c_str());
}

int VRPNList::handle(int event) {
    if (event == FL_SHOW) Refresh();
    return Fl_Hold_Browser::handle(event);
}
