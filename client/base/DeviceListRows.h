#pragma once
// What the device lists of the main window share: the row geometry, the
// unit title row, the snapshot of every unit's models that a list is built
// from, and the rules that keep model names literal on screen.
//
// The lists keep no model data of their own: they are rebuilt from this
// snapshot, and a rebuild is skipped while the snapshot equals the one the
// shown rows came from (so a refresh of the main window neither costs a
// rebuild nor throws away the user's focus, scroll position or marks).

#include <FL/Fl_Group.H>
#include <FL/Fl_Scroll.H>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devicelists {

constexpr int kRowHeight = 17;
constexpr int kTitleHeight = 27;
constexpr int kOnColumnWidth = 25;
constexpr int kNameColumnWidth = 150;

// Top of the next row or title in a scroll area (scrolled to its top):
// rows and titles overlap their neighbours by one pixel.
int NextRowTop(const Fl_Scroll& scroll, int rows, int titles);

// Removes every row and title of the scroll area (its scroll bars stay) and
// scrolls it back to the top. The rows are deleted once the event loop is
// reached again, so a row may start a rebuild from its own callback.
void RemoveRows(Fl_Scroll& scroll);

// Builds a row or title outside whatever group is being built at the time
// and adds it to the scroll area.
template <class Row, class... Args>
Row* AddRow(Fl_Scroll& scroll, Args&&... args) {
    Fl_Group* const building = Fl_Group::current();
    Fl_Group::current(nullptr);
    Row* row = new Row(std::forward<Args>(args)...);
    Fl_Group::current(building);
    scroll.add(row);
    return row;
}

// A label text that FLTK draws as it stands: "@" (which would start a
// symbol) is doubled, and so is "&" for labels that mark shortcuts.
std::string LiteralLabel(const std::string& text, bool marksShortcuts);

// The id of the unit at `index` of the tracker interface's unit-id list;
// false when there is no interface or no such position (units changed).
bool UnitIdAt(int index, std::uint32_t& id);

struct ListedModel {
    std::string name;
    int status = 0;
    int id = 0;
    bool operator==(const ListedModel& other) const {
        return name == other.name && status == other.status && id == other.id;
    }
};

struct ListedUnit {
    // Units get a title only while more than one is connected.
    bool titled = false;
    std::string name;
    std::vector<ListedModel> models;
    bool operator==(const ListedUnit& other) const {
        return titled == other.titled && name == other.name && models == other.models;
    }
};

// Every unit in the order of the unit-id list with its models: names,
// statuses and IDs from the extended model list, or names alone from the
// plain list. A unit whose query fails has no models.
std::vector<ListedUnit> ReadUnits(bool extended);

}  // namespace devicelists

// The title row of a device list: the unit's name on a flat white box with a
// separator line below it.
class DeviceListTitle : public Fl_Group {
public:
    DeviceListTitle(int x, int y, int w, const std::string& unitName);
    const std::string& GetUnitName() const { return m_unitName; }

private:
    std::string m_unitName;
};
using DeviceViewTitle = DeviceListTitle;
using DeviceSelectionTitle = DeviceListTitle;
