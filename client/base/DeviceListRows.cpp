/*
 * Reads the connected units and their models from the tracker interface and supplies the pieces
 * that lists are laid out with. ReadUnits takes the unit ids once and makes one entry per id in
 * the same order, so UnitIdAt can turn a position back into an id while the units stay the same.
 * RemoveRows empties a scroll area and returns it to the top, the state NextRowTop counts from.
 */
#include "base/DeviceListRows.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>

#include "base/Flu_Separator.h"
#include "pool/ZAVInterfaceAccessor.h"

namespace devicelists {

int NextRowTop(const Fl_Scroll& scroll, int rows, int titles) {
    // Two rows and one title give 16 * 2 + 26 * 1 + 1, so the next top lies 59 pixels below the
    // area's own.
    return scroll.y() + (kRowHeight - 1) * rows + (kTitleHeight - 1) * titles + 1;
}

void RemoveRows(Fl_Scroll& scroll) {
    scroll.scroll_to(0, 0);
    // Runs backwards because each removal shifts the later children down by one index.
    for (int i = scroll.children() - 1; i >= 0; --i) {
        Fl_Widget* child = scroll.child(i);
        // FLTK keeps the two scroll bars among the children, so they have to be passed over.
        if (child == &scroll.scrollbar || child == &scroll.hscrollbar) continue;
        scroll.remove(child);
        Fl::delete_widget(child);
    }
    scroll.redraw();
}

std::string LiteralLabel(const std::string& text, bool marksShortcuts) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '@' || (marksShortcuts && c == '&')) out += c;
    }
    return out;
}

bool UnitIdAt(int index, std::uint32_t& id) {
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr || index < 0) return false;
    const std::vector<std::uint32_t> ids = zav->GetUnitIds();
    if (static_cast<std::size_t>(index) >= ids.size()) return false;
    id = ids[static_cast<std::size_t>(index)];
    return true;
}

namespace {

// The model lists of the units `ids`, appended to `units` in order.
void ReadUnitLists(ZAVInterface& zav, const std::vector<std::uint32_t>& ids, bool titled,
                   bool extended, std::vector<ListedUnit>& units) {
    for (const std::uint32_t id : ids) {
        ListedUnit unit;
        unit.titled = titled;
        if (titled) zav.GetUnitName(id, unit.name);
        if (extended) {
            ExtendedModelList list;
            // A failed query still leaves the unit in the list, without models, so that positions
            // keep matching the ids.
            if (zav.GetExtendedModelList(id, list) == 0) {
                for (std::size_t k = 0; k < list.names.size(); ++k) {
                    ListedModel model;
                    model.name = list.names[k];
                    // Names set the number of models; where the status or id list is shorter, the
                    // field keeps its 0.
                    if (k < list.statuses.size()) model.status = list.statuses[k];
                    if (k < list.ids.size()) model.id = list.ids[k];
                    unit.models.push_back(model);
                }
            }
        } else {
            ModelList list;
            if (zav.GetModelList(id, list) == 0) {
                for (const std::string& name : list.names) unit.models.push_back({name, 0, 0});
            }
        }
        units.push_back(std::move(unit));
    }
}

}  // namespace

std::vector<ListedUnit> ReadUnits(bool extended) {
    std::vector<ListedUnit> units;
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return units;
    // A copy: the list may change under a later call.
    const std::vector<std::uint32_t> ids = zav->GetUnitIds();
    const bool titled = zav->GetNumUnits() > 1;
    // The lists the units keep: no command, so a server that stopped does
    // not stop the window when the lists are refilled.
    ReadUnitLists(*zav, ids, titled, extended, units);
    return units;
}

}  // namespace devicelists

namespace {
// Label colour of the unit names (a dark blue of FLTK's colour map).
constexpr Fl_Color kTitleColour = 176;
constexpr int kSeparatorHeight = 4;
}  // namespace

DeviceListTitle::DeviceListTitle(int x, int y, int w, const std::string& unitName)
    : Fl_Group(x, y, w, devicelists::kTitleHeight), m_unitName(unitName) {
    auto* name = new Fl_Box(x, y, w, devicelists::kTitleHeight);
    name->box(FL_FLAT_BOX);
    name->color(FL_WHITE);
    // The label must be copied, since the text it comes from is a temporary that ends with this
    // statement.
    name->copy_label(devicelists::LiteralLabel(unitName, false).c_str());
    name->labelsize(12);
    name->labelcolor(kTitleColour);
    name->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    new zavclient::Flu_Separator(x, y + devicelists::kTitleHeight - 8, w - 10, kSeparatorHeight);
    // Closes the group that the Fl_Group constructor opened; otherwise widgets created later would
    // land in this title.
    end();
    resizable(nullptr);
}
