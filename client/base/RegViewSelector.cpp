/*
 * Fills an FLTK choice with the tracker's camera groups for the selected unit and turns the user's
 * pick into the registration view's group. An entry's position doubles as the group index, so the
 * entries must keep the order of the groups, with "All" last.
 */
#include "base/RegViewSelector.h"

#include <string>
#include <vector>

#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "base/UnitSelector.h"
#include "pool/ZAVInterfaceAccessor.h"

RegViewSelector::RegViewSelector(int x, int y, int w, int h, const char* label)
    : Fl_Choice(x, y, w, h, label) {
    callback(OnChosen, this);
}

void RegViewSelector::Refill() {
    std::vector<CameraGroup> groups;
    if (ZAVInterface* zav = GetZAVInterface()) zav->GetCameraGroups(GetSelectedUnitId(), groups);
    std::vector<std::string> names;
    for (const CameraGroup& group : groups) names.push_back(group.name);
    names.push_back("All");
    SetChoiceEntries(*this, names);
    // Setting the value in code does not run OnChosen, so refilling leaves the view's group alone.
    value(static_cast<int>(names.size()) - 1);
}

void RegViewSelector::Select(int n) {
    const auto groupCount = GetSelectedUnitGroups().size();
    // With two groups, 0 and 1 pass, while 2, the "All" entry, becomes -1.
    const bool isGroup = n >= 0 && static_cast<size_t>(n) < groupCount;
    SetRegistrationViewGroup(isGroup ? n : -1);
    RequestUIRefresh();
}

int RegViewSelector::handle(int event) {
    if (event == FL_SHOW) Refill();
    return Fl_Choice::handle(event);
}

void RegViewSelector::OnChosen(Fl_Widget* /*widget*/, void* data) {
    auto* self = static_cast<RegViewSelector*>(data);
    self->Select(self->value());
}
