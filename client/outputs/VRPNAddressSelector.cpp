/*
 * Fills a drop-down from the current interface list and writes the user's pick back to the
 * VRPNOutput singleton. Refresh rebuilds the labels through MakeEntries in the order of the
 * interface list, so an entry's index doubles as an index into that list. The selection callback
 * relies on this when it turns the chosen index back into an address.
 */
#include "outputs/VRPNAddressSelector.h"

#include "base/UnitSelector.h"
#include "outputs/VRPNOutput.h"

VRPNAddressSelector::Entries VRPNAddressSelector::MakeEntries(
    const std::vector<NetworkInterfaceInfo>& interfaces, const std::string& current, int port) {
    Entries entries;
    int loopback = -1;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // The toolkit draws "@@" in a label as one "@".
        entries.labels.push_back("zavtrack0@@" + interfaces[i].address + ":" +
                                 std::to_string(port));
        // The first match wins if an address occurs twice.
        if (entries.selected < 0 && interfaces[i].address == current)
            entries.selected = static_cast<int>(i);
        if (loopback < 0 && interfaces[i].address == "127.0.0.1") loopback = static_cast<int>(i);
    }
    if (entries.selected < 0 && loopback >= 0) {
        entries.selected = loopback;
        entries.useLoopback = true;
    }
    return entries;
}

VRPNAddressSelector::VRPNAddressSelector(int x, int y, int w, int h, const char* label)
    : Fl_Choice(x, y, w, h, label) {
    callback(SelectVRPNInterface, this);
}

void VRPNAddressSelector::Refresh() {
    VRPNOutput& output = VRPNOutput::Instance();
    const Entries entries = MakeEntries(NetworkInterfaceList::Instance().GetInterfaces(),
                                        output.GetInterface(), output.GetPort());
    SetChoiceEntries(*this, entries.labels);
    if (entries.selected >= 0) value(entries.selected);
    if (entries.useLoopback) output.SetInterface("127.0.0.1");
    if (output.IsRunning())
        deactivate();
    else
        activate();
}

int VRPNAddressSelector::handle(int event) {
    if (event == FL_SHOW) Refresh();
    return Fl_Choice::handle(event);
}

void VRPNAddressSelector::SelectVRPNInterface(Fl_Widget* /*widget*/, void* data) {
    auto* self = static_cast<VRPNAddressSelector*>(data);
    const int index = self->value();
    const std::vector<NetworkInterfaceInfo> interfaces =
        NetworkInterfaceList::Instance().GetInterfaces();
    // The list is fetched anew here, so the index is checked against its present size; a value of
    // -1 for no selection is dropped too.
    if (index >= 0 && static_cast<std::size_t>(index) < interfaces.size())
        VRPNOutput::Instance().SetInterface(interfaces[static_cast<std::size_t>(index)].address);
}
