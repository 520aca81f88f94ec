/*
 * Holds the client's current unit, its camera groups and the chosen group in file-level variables
 * without a lock, so calls must stay on one thread. SelectUnit replaces the unit and asks the
 * tracker for its groups; the other functions read or set single values, and ResetUnitSelection
 * restores the starting state.
 */
#include "base/UnitSelection.h"

#include "pool/ZAVInterfaceAccessor.h"

namespace {

std::uint32_t g_selectedUnitId = 0;
int g_selectedGroupIndex = -1;
std::vector<CameraGroup> g_selectedUnitGroups;
int g_registrationViewGroup = -1;

}  // namespace

int SelectUnit(int index) {
    g_selectedGroupIndex = 0;
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) {
        // The tracker interface is gone (shut-down): nothing can be selected.
        g_selectedUnitId = 0;
        return ZAVInterface::kResultUnknownUnit;
    }
    // A copy: the list is rebuilt when units join or leave.
    const std::vector<std::uint32_t> ids = zav->GetUnitIds();
    const bool inList = index >= 0 && static_cast<size_t>(index) < ids.size();
    // An index outside the list, such as -1, selects id 0.
    g_selectedUnitId = inList ? ids[static_cast<size_t>(index)] : 0;
    return zav->GetCameraGroups(g_selectedUnitId, g_selectedUnitGroups);
}

std::uint32_t GetSelectedUnitId() {
    return g_selectedUnitId;
}

int GetSelectedGroupIndex() {
    return g_selectedGroupIndex;
}

void SetSelectedGroupIndex(int index) {
    g_selectedGroupIndex = index;
}

const std::vector<CameraGroup>& GetSelectedUnitGroups() {
    return g_selectedUnitGroups;
}

const CameraGroup* GetSelectedGroup() {
    if (g_selectedGroupIndex < 0) return nullptr;
    const auto index = static_cast<size_t>(g_selectedGroupIndex);
    // SelectUnit chooses group 0 even for a unit without groups, hence the bound test. The pointer
    // leads into the stored list, so it must not be kept across a SelectUnit or
    // ResetUnitSelection.
    return index < g_selectedUnitGroups.size() ? &g_selectedUnitGroups[index] : nullptr;
}

int GetRegistrationViewGroup() {
    return g_registrationViewGroup;
}

void SetRegistrationViewGroup(int group) {
    g_registrationViewGroup = group;
}

void ResetUnitSelection() {
    g_selectedUnitId = 0;
    g_selectedGroupIndex = -1;
    g_selectedUnitGroups.clear();
    // SelectUnit leaves this value alone, so it outlasts a change of unit until it is set or
    // reset.
    g_registrationViewGroup = -1;
}
