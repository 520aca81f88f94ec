#pragma once
// The check list through which the user picks what the track log writes:
// "Devices   " (the target columns) and "3D Points " (the marker columns).
// Main thread only.

#include <FL/Fl_Check_Browser.H>

class TrackLogOutput;

class TrackLogOutputOptions : public Fl_Check_Browser {
public:
    TrackLogOutputOptions(int x, int y, int w, int h, const char* label = nullptr);
    // A list over another log than the product's (tests).
    TrackLogOutputOptions(int x, int y, int w, int h, const char* label, TrackLogOutput& output);

    // Rebuilds the two entries from the log's flags.
    void Refresh();
    // Writes the checked states into the log's flags; nothing unless the
    // list holds exactly the two entries.
    void Apply();

    // Refreshes before the list is shown.
    int handle(int event) override;

private:
    static void ApplyCallback(Fl_Widget* widget, void* data);

    TrackLogOutput& m_output;
};
