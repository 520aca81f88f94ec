/*
 * Carries two of the log's flags between the log and a check list: showing the list reloads both
 * checks, and a change by the user writes both flags back.
 */
#include "outputs/TrackLogOutputOptions.h"

#include "outputs/TrackLogOutput.h"

TrackLogOutputOptions::TrackLogOutputOptions(int x, int y, int w, int h, const char* label)
    : TrackLogOutputOptions(x, y, w, h, label, TrackLogOutput::Instance()) {}

TrackLogOutputOptions::TrackLogOutputOptions(int x, int y, int w, int h, const char* label,
                                             TrackLogOutput& output)
    : Fl_Check_Browser(x, y, w, h, label), m_output(output) {
    callback(&TrackLogOutputOptions::ApplyCallback, this);
    when(FL_WHEN_CHANGED);
}

void TrackLogOutputOptions::Refresh() {
    // Without this, each show would append two more entries, and Apply would then ignore the list.
    clear();
    add("Devices   ", m_output.GetLogTargets() ? 1 : 0);
    add("3D Points ", m_output.GetLogMarkers() ? 1 : 0);
}

void TrackLogOutputOptions::Apply() {
    // Items count from 1 in the order Refresh adds them; before the first Refresh there are none
    // to read.
    if (nitems() != 2) return;
    m_output.SetLogTargets(checked(1) != 0);
    m_output.SetLogMarkers(checked(2) != 0);
}

int TrackLogOutputOptions::handle(int event) {
    if (event == FL_SHOW) Refresh();
    return Fl_Check_Browser::handle(event);
}

void TrackLogOutputOptions::ApplyCallback(Fl_Widget* /*widget*/, void* data) {
    static_cast<TrackLogOutputOptions*>(data)->Apply();
}
