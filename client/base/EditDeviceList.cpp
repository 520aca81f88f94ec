#include "base/EditDeviceList.h"

#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"

namespace {

// A format character no model name starts with: the lines are the names as
// they stand ("@" would otherwise start FLTK's line formatting).
constexpr char kNoFormatting = '\x1f';

std::vector<std::string> SelectedUnitModelNames() {
    std::vector<std::string> names;
    const std::uint32_t unit = GetSelectedUnitId();
    ZAVInterface* zav = GetZAVInterface();
    if (unit == 0 || zav == nullptr) return names;
    // The list the unit keeps: no command, so a server that stopped does
    // not stop the window when the page is shown.
    ModelList list;
    if (zav->GetModelList(unit, list) == 0) names = list.names;
    return names;
}

}  // namespace

EditDeviceList::EditDeviceList(int x, int y, int w, int h, const char* label)
    : Fl_Hold_Browser(x, y, w, h, label) {
    format_char(kNoFormatting);
}

void EditDeviceList::Refill() {
    std::vector<std::string> names = SelectedUnitModelNames();
    if (m_filled && names == m_names) return;
    clear();
    for (const std::string& name : names) add(name.c_str());
    m_names = std::move(names);
    m_filled = true;
    redraw();
}

int EditDeviceList::handle(int event) {
    if (event == FL_SHOW) Refill();
    return Fl_Hold_Browser::handle(event);
}
