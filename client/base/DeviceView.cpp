#include "base/DeviceView.h"

#include <FL/Fl.H>

#include "base/DecimalValueInput.h"
#include "base/FieldNumbers.h"
#include "base/UnitCommand.h"
#include "pool/ZAVInterfaceAccessor.h"

using devicelists::kNameColumnWidth;
using devicelists::kOnColumnWidth;
using devicelists::kRowHeight;

namespace {

constexpr int kLabelSize = 11;
// The box of a target change that the unit refused, saying why.
constexpr const char* kTargetsTitle = "Targets";
constexpr int kHeaderHeight = 20;

Fl_Box* HeaderCell(int x, int y, int w, const char* text) {
    auto* cell = new Fl_Box(x, y, w, kRowHeight, text);
    cell->box(FL_BORDER_BOX);
    cell->labelsize(kLabelSize);
    cell->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    return cell;
}

}  // namespace

// ---- DeviceViewItem

DeviceViewItem::DeviceViewItem(int x, int y, int w, int unitIndex,
                               const devicelists::ListedModel& model)
    : Fl_Group(x, y, w, kRowHeight),
      m_unitIndex(unitIndex),
      m_name(model.name),
      m_lastId(model.id) {
    m_status = new Fl_Check_Button(x, y, kOnColumnWidth, kRowHeight);
    m_status->box(FL_FLAT_BOX);
    m_status->color(FL_WHITE);
    m_status->value(model.status != 0 ? 1 : 0);
    m_status->callback(StatusCallback, this);

    auto* name = new Fl_Box(x + kOnColumnWidth - 1, y, kNameColumnWidth, kRowHeight);
    name->box(FL_FLAT_BOX);
    name->color(FL_WHITE);
    name->copy_label(devicelists::LiteralLabel(model.name, false).c_str());
    name->labelsize(kLabelSize);
    name->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);

    m_idInput = new zavclient::DecimalValueInput(x + kOnColumnWidth + kNameColumnWidth - 2, y,
                                                 w - kOnColumnWidth - kNameColumnWidth, kRowHeight);
    m_idInput->precision(0);
    m_idInput->bounds(0, 99);
    m_idInput->textsize(kLabelSize);
    m_idInput->box(FL_FLAT_BOX);
    m_idInput->value(model.id);
    // Written on Enter and when the field is left, not per keystroke.
    m_idInput->when(FL_WHEN_ENTER_KEY | FL_WHEN_RELEASE);
    m_idInput->callback(IdCallback, this);
    end();
    resizable(nullptr);
}

void DeviceViewItem::StatusCallback(Fl_Widget*, void* data) {
    static_cast<DeviceViewItem*>(data)->OnStatusToggled();
}
void DeviceViewItem::IdCallback(Fl_Widget*, void* data) {
    static_cast<DeviceViewItem*>(data)->OnIdChanged();
}

void DeviceViewItem::OnStatusToggled() {
    std::uint32_t unitId = 0;
    if (!devicelists::UnitIdAt(m_unitIndex, unitId)) return;
    // The table keeps what the user set whatever the answer.
    const int status = m_status->value();
    zavclient::CallUnitTellingRefusal(kTargetsTitle, "the change of target " + m_name, [&] {
        return GetZAVInterface()->SetModelStatus(unitId, m_name, status);
    });
}

void DeviceViewItem::OnIdChanged() {
    // A field left without a decimal number (emptied, or "0x10") names no
    // ID: the unit keeps its ID and the field shows it again.
    if (!zavclient::TypedNumber(*m_idInput).complete) {
        m_idInput->value(m_lastId);
        return;
    }
    // Clamped as a number before it becomes an int: an ID typed beyond an
    // int's range gives the maximum like any other too large one.
    const int v = zavclient::ClampedInt(m_idInput->value(), static_cast<int>(m_idInput->minimum()),
                                        static_cast<int>(m_idInput->maximum()));
    if (v != m_idInput->value()) m_idInput->value(v);
    if (v == m_lastId) return;
    std::uint32_t unitId = 0;
    if (!devicelists::UnitIdAt(m_unitIndex, unitId)) return;
    zavclient::CallUnitTellingRefusal(kTargetsTitle, "the ID change of target " + m_name, [&] {
        return GetZAVInterface()->SetModelID(unitId, m_name, v);
    });
    // Remembered also when the write fails: the row shows what the user set.
    m_lastId = v;
}

int DeviceViewItem::handle(int event) {
    if (event == FL_UNFOCUS && m_idInput->value() <= m_idInput->minimum()) {
        // An emptied field holds the minimum but shows nothing; setting the
        // value away and back makes it show the number again.
        m_idInput->value(1);
        m_idInput->value(m_idInput->minimum());
        m_idInput->set_changed();
    }
    return Fl_Group::handle(event);
}

// ---- DeviceView

DeviceView::DeviceView(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {
    box(FL_DOWN_BOX);
    color(FL_WHITE);
    auto* header = new Fl_Group(x + 2, y + 2, w - 2, kHeaderHeight);
    const int hx = header->x();
    const int hy = header->y();
    HeaderCell(hx, hy, kOnColumnWidth, "On");
    HeaderCell(hx + kOnColumnWidth - 1, hy, kNameColumnWidth, "Name");
    const int idLeft = hx + kOnColumnWidth + kNameColumnWidth - 2;
    HeaderCell(idLeft, hy, x + w - 2 - idLeft, "ID");
    header->end();
    header->resizable(nullptr);
    m_scroll = new Fl_Scroll(x + 2, y + 19, w - 4, h - 21);
    m_scroll->type(Fl_Scroll::VERTICAL);
    m_scroll->box(FL_FLAT_BOX);
    m_scroll->color(FL_WHITE);
    m_scroll->end();
    end();
    resizable(m_scroll);
}

void DeviceView::Refill() {
    std::vector<devicelists::ListedUnit> units = devicelists::ReadUnits(true);
    if (m_filled && units == m_shown) return;
    devicelists::RemoveRows(*m_scroll);
    int rows = 0;
    int titles = 0;
    const int sx = m_scroll->x();
    // Rows that overflow the area leave room for the scroll bar, which would
    // otherwise cover the ID column.
    int rowCount = 0;
    int titleCount = 0;
    for (const devicelists::ListedUnit& unit : units) {
        titleCount += unit.titled ? 1 : 0;
        rowCount += static_cast<int>(unit.models.size());
    }
    const int contentBottom = devicelists::NextRowTop(*m_scroll, rowCount, titleCount);
    const bool overflows = contentBottom > m_scroll->y() + m_scroll->h();
    const int sw = m_scroll->w() - (overflows ? Fl::scrollbar_size() : 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const devicelists::ListedUnit& unit = units[i];
        if (unit.titled) {
            devicelists::AddRow<DeviceViewTitle>(
                *m_scroll, sx, devicelists::NextRowTop(*m_scroll, rows, titles), sw, unit.name);
            ++titles;
        }
        for (const devicelists::ListedModel& model : unit.models) {
            devicelists::AddRow<DeviceViewItem>(*m_scroll, sx,
                                                devicelists::NextRowTop(*m_scroll, rows, titles),
                                                sw, static_cast<int>(i), model);
            ++rows;
        }
    }
    m_shown = std::move(units);
    m_filled = true;
    redraw();
}

std::vector<DeviceViewItem*> DeviceView::Items() const {
    std::vector<DeviceViewItem*> items;
    for (int i = 0; i < m_scroll->children(); ++i)
        if (auto* item = dynamic_cast<DeviceViewItem*>(m_scroll->child(i))) items.push_back(item);
    return items;
}

std::vector<std::string> DeviceView::Titles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < m_scroll->children(); ++i)
        if (auto* title = dynamic_cast<DeviceViewTitle*>(m_scroll->child(i)))
            titles.push_back(title->GetUnitName());
    return titles;
}

int DeviceView::handle(int event) {
    if (event == FL_SHOW) Refill();
    return Fl_Group::handle(event);
}
