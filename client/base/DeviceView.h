#pragma once
// The "Targets:" table of the Tracking options page: every model of every
// connected unit, each row with a check box that switches its tracking on
// or off and an editable ID (0 to 99). Changes are written to the tracker
// interface at once; the table keeps no model data of its own and is rebuilt
// from the interface when shown and when the main window is refreshed.

#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Value_Input.H>

#include <string>
#include <vector>

#include "base/DeviceListRows.h"

// One model's row.
class DeviceViewItem : public Fl_Group {
public:
    DeviceViewItem(int x, int y, int w, int unitIndex, const devicelists::ListedModel& model);

    int GetUnitIndex() const { return m_unitIndex; }
    const std::string& GetName() const { return m_name; }
    // The ID this row last wrote (at first the model's ID).
    int GetLastWrittenId() const { return m_lastId; }
    Fl_Check_Button* StatusButton() { return m_status; }
    Fl_Value_Input* IdInput() { return m_idInput; }

    // Writes the check state as the model's status.
    void OnStatusToggled();
    // Clamps the typed ID into 0..99 and writes it when it differs from the
    // last one written. A field without a number writes nothing and shows
    // the last written ID again.
    void OnIdChanged();

    // An emptied ID field shows "0" again when it loses the focus.
    int handle(int event) override;

private:
    static void StatusCallback(Fl_Widget* widget, void* data);
    static void IdCallback(Fl_Widget* widget, void* data);

    int m_unitIndex;
    std::string m_name;
    int m_lastId;
    Fl_Check_Button* m_status = nullptr;
    Fl_Value_Input* m_idInput = nullptr;
};

class DeviceView : public Fl_Group {
public:
    DeviceView(int x, int y, int w, int h, const char* label = nullptr);

    // Rebuilds the rows from the tracker interface; does nothing while the
    // interface reports what the shown rows were built from.
    void Refill();

    // The model rows in order (titles left out).
    std::vector<DeviceViewItem*> Items() const;
    // The unit titles' texts in order.
    std::vector<std::string> Titles() const;
    Fl_Scroll* Scroll() { return m_scroll; }

    // Refills when shown; every event then goes to the group.
    int handle(int event) override;

private:
    Fl_Scroll* m_scroll = nullptr;
    std::vector<devicelists::ListedUnit> m_shown;
    bool m_filled = false;
};
