#pragma once
// The "Targets:" list of the Edit device model page: one line per model name
// of the selected unit, for the model editor, which reads the selected line.
// Rebuilt from the tracker interface when shown and when the main window is
// refreshed or a model changed.

#include <FL/Fl_Hold_Browser.H>

#include <string>
#include <vector>

class EditDeviceList : public Fl_Hold_Browser {
public:
    EditDeviceList(int x, int y, int w, int h, const char* label = nullptr);

    // One line per model of the selected unit (none without a selected unit
    // or when the query fails); does nothing while the names are those
    // already listed, so the selected line stays.
    void Refill();

    // Refills when shown; every event then goes to the browser.
    int handle(int event) override;

private:
    std::vector<std::string> m_names;
    bool m_filled = false;
};
