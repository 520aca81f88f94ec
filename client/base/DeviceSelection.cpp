#include "base/DeviceSelection.h"

#include <FL/Fl.H>

using devicelists::kRowHeight;

namespace {

constexpr int kLabelSize = 11;
// Colour of a pressed row (FLTK's colour map).
constexpr Fl_Color kPressedColour = 15;

// The row pressed last in any list, so that pressing it again fires no
// second callback; none at start. A row forgets itself here when it is
// deleted, so a new row built at the same address is never taken for it.
const DeviceSelectionItem* g_lastPressed = nullptr;

// The list's callback until its page gives it one: a choice then does
// nothing (FLTK's default would queue the list as a pressed widget).
void IgnoreChoice(Fl_Widget*, void*) {}

}  // namespace

// ---- DeviceSelectionItem

DeviceSelectionItem::DeviceSelectionItem(int x, int y, int w, DeviceSelection& owner, int unitIndex,
                                         const std::string& name, int rowIndex)
    : Fl_Group(x, y, w, kRowHeight),
      m_owner(owner),
      m_unitIndex(unitIndex),
      m_name(name),
      m_rowIndex(rowIndex) {
    m_toggle = new Fl_Toggle_Button(x, y, w, kRowHeight);
    m_toggle->box(FL_FLAT_BOX);
    m_toggle->down_box(FL_FLAT_BOX);
    m_toggle->color(FL_WHITE);
    m_toggle->selection_color(kPressedColour);
    m_toggle->copy_label(devicelists::LiteralLabel(name, true).c_str());
    m_toggle->labelsize(kLabelSize);
    m_toggle->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    m_toggle->when(FL_WHEN_CHANGED);
    m_toggle->callback(PressedCallback, this);
    end();
    resizable(nullptr);
}

DeviceSelectionItem::~DeviceSelectionItem() {
    if (g_lastPressed == this) g_lastPressed = nullptr;
}

void DeviceSelectionItem::PressedCallback(Fl_Widget*, void* data) {
    static_cast<DeviceSelectionItem*>(data)->OnPressed();
}

void DeviceSelectionItem::OnPressed() {
    for (DeviceSelectionItem* item : m_owner.m_items) item->m_toggle->value(0);
    m_toggle->value(1);
    if (g_lastPressed == this) return;
    // Remembered before the callback runs: the callback may rebuild the list.
    g_lastPressed = this;
    m_owner.Choose(*this);
}

// ---- DeviceSelection

DeviceSelection::DeviceSelection(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {
    box(FL_DOWN_BOX);
    color(FL_WHITE);
    callback(IgnoreChoice);
    m_scroll = new Fl_Scroll(x + 2, y + 2, w - 4, h - 4);
    m_scroll->type(Fl_Scroll::VERTICAL);
    m_scroll->box(FL_FLAT_BOX);
    m_scroll->color(FL_WHITE);
    m_scroll->end();
    end();
    resizable(m_scroll);
}

void DeviceSelection::Refill() {
    std::vector<devicelists::ListedUnit> units = devicelists::ReadUnits(false);
    if (m_filled && units == m_shown) return;
    devicelists::RemoveRows(*m_scroll);
    m_items.clear();
    int titles = 0;
    const int sx = m_scroll->x();
    const int sw = m_scroll->w();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const devicelists::ListedUnit& unit = units[i];
        if (unit.titled) {
            const int top =
                devicelists::NextRowTop(*m_scroll, static_cast<int>(m_items.size()), titles);
            devicelists::AddRow<DeviceSelectionTitle>(*m_scroll, sx, top, sw, unit.name);
            ++titles;
        }
        for (const devicelists::ListedModel& model : unit.models) {
            const int rowIndex = static_cast<int>(m_items.size());
            const int top = devicelists::NextRowTop(*m_scroll, rowIndex, titles);
            m_items.push_back(devicelists::AddRow<DeviceSelectionItem>(
                *m_scroll, sx, top, sw, *this, static_cast<int>(i), model.name, rowIndex));
        }
    }
    m_shown = std::move(units);
    m_filled = true;
    redraw();
}

void DeviceSelection::SelectByName(const std::string& name) {
    g_lastPressed = nullptr;
    // The rows act as radio buttons: a row pressed before (the list is kept
    // while the units stay the same) is released, so that the list shows
    // only the device the page has now.
    bool found = false;
    for (DeviceSelectionItem* item : m_items) {
        const bool chosen = !found && item->GetName() == name;
        item->Toggle()->value(chosen ? 1 : 0);
        found = found || chosen;
    }
}

std::vector<std::string> DeviceSelection::Titles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < m_scroll->children(); ++i)
        if (auto* title = dynamic_cast<DeviceSelectionTitle*>(m_scroll->child(i)))
            titles.push_back(title->GetUnitName());
    return titles;
}

void DeviceSelection::Choose(const DeviceSelectionItem& item) {
    m_unitIndex = item.GetUnitIndex();
    m_name = item.GetName();
    m_rowIndex = item.GetRowIndex();
    do_callback();
}

int DeviceSelection::handle(int event) {
    if (event == FL_SHOW) Refill();
    return Fl_Group::handle(event);
}
