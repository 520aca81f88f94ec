#pragma once
// The check list through which the user picks the lines of the DTrack
// datagrams: "Timestamp (ts)", "Devices   (6d)", "3D Points (3d)",
// "#Devices  (6dcal)". Main thread only.

#include <FL/Fl_Check_Browser.H>

class DTrackOutput;

class DTrackOutputOptions : public Fl_Check_Browser {
public:
    DTrackOutputOptions(int x, int y, int w, int h, const char* label = nullptr);
    // A list over another output than the product's (tests).
    DTrackOutputOptions(int x, int y, int w, int h, const char* label, DTrackOutput& output);

    // Rebuilds the four entries from the output's line flags.
    void Refresh();
    // Writes the checked states into the line flags; nothing unless the list
    // holds exactly the four entries.
    void Apply();

    // Refreshes before the list is shown.
    int handle(int event) override;

private:
    static void ApplyCallback(Fl_Widget* widget, void* data);

    DTrackOutput& m_output;
};
