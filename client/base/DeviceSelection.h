#pragma once
// The "Select referencing device:" list of the Reference system page: every
// model of every connected unit as a toggle row that acts as a radio button.
// Choosing a row makes it the current choice and fires the list's callback,
// which reads the choice (unit index and model name). The list keeps no
// model data of its own and is rebuilt from the tracker interface when shown
// and when the main window is refreshed.

#include <FL/Fl_Group.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Toggle_Button.H>

#include <string>
#include <vector>

#include "base/DeviceListRows.h"

class DeviceSelection;

// One model's row: a toggle over the whole row.
class DeviceSelectionItem : public Fl_Group {
public:
    DeviceSelectionItem(int x, int y, int w, DeviceSelection& owner, int unitIndex,
                        const std::string& name, int rowIndex);
    ~DeviceSelectionItem() override;

    int GetUnitIndex() const { return m_unitIndex; }
    const std::string& GetName() const { return m_name; }
    int GetRowIndex() const { return m_rowIndex; }
    Fl_Toggle_Button* Toggle() { return m_toggle; }

    // Presses this row and releases every other row of its list; a row that
    // was not the last one pressed becomes the choice and fires the list's
    // callback.
    void OnPressed();

private:
    static void PressedCallback(Fl_Widget* widget, void* data);

    DeviceSelection& m_owner;
    int m_unitIndex;
    std::string m_name;
    int m_rowIndex;
    Fl_Toggle_Button* m_toggle = nullptr;
};

class DeviceSelection : public Fl_Group {
public:
    DeviceSelection(int x, int y, int w, int h, const char* label = nullptr);

    // Rebuilds the rows from the tracker interface (all released); does
    // nothing while the interface reports what the shown rows were built
    // from.
    void Refill();

    // The current choice (unit index 0 and no name until a row is chosen).
    int GetSelectedUnitIndex() const { return m_unitIndex; }
    const std::string& GetSelectedName() const { return m_name; }
    int GetSelectedRowIndex() const { return m_rowIndex; }

    // Presses the first row named `name` and releases every other row,
    // without touching the choice or the callback; the next press of any
    // row counts as new.
    void SelectByName(const std::string& name);

    // The model rows in creation order.
    const std::vector<DeviceSelectionItem*>& Items() const { return m_items; }
    std::vector<std::string> Titles() const;
    Fl_Scroll* Scroll() { return m_scroll; }

    // Refills when shown; every event then goes to the group.
    int handle(int event) override;

private:
    friend class DeviceSelectionItem;
    void Choose(const DeviceSelectionItem& item);

    Fl_Scroll* m_scroll = nullptr;
    std::vector<DeviceSelectionItem*> m_items;
    std::vector<devicelists::ListedUnit> m_shown;
    bool m_filled = false;
    int m_unitIndex = 0;
    std::string m_name;
    int m_rowIndex = -1;
};
