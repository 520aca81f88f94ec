#include "base/UnitSelector.h"

#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"

void SetChoiceEntries(Fl_Choice& choice, const std::vector<std::string>& texts) {
    choice.clear();
    for (const std::string& text : texts) {
        // add() parses its text as a menu path; a placeholder is added and
        // its text then replaced, which takes the text as it is (copied).
        const int index = choice.add("x", 0, nullptr, nullptr, 0);
        choice.replace(index, text.c_str());
    }
}

namespace {

// The selected unit's group names, queried afresh (empty when the query fails).
std::vector<std::string> SelectedUnitGroupNames() {
    std::vector<CameraGroup> groups;
    if (ZAVInterface* zav = GetZAVInterface()) zav->GetCameraGroups(GetSelectedUnitId(), groups);
    std::vector<std::string> names;
    for (const CameraGroup& group : groups) names.push_back(group.name);
    return names;
}

}  // namespace

UnitSelector::UnitSelector(int x, int y, int w, int h, const char* label)
    : Fl_Choice(x, y, w, h, label) {
    callback(OnChosen, this);
}

void UnitSelector::Refill() {
    const std::vector<std::string> names = SelectedUnitGroupNames();
    SetChoiceEntries(*this, names);
    const int index = GetSelectedGroupIndex();
    if (index >= 0 && static_cast<size_t>(index) < names.size()) value(index);
}

void UnitSelector::Select(int n) {
    SetSelectedGroupIndex(n);
    RequestUIRefresh();
}

int UnitSelector::handle(int event) {
    if (event == FL_SHOW) Refill();
    return Fl_Choice::handle(event);
}

void UnitSelector::OnChosen(Fl_Widget* /*widget*/, void* data) {
    auto* self = static_cast<UnitSelector*>(data);
    self->Select(self->value());
}
