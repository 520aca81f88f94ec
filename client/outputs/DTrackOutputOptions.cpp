/*
 * Mirrors the output's four line flags in a check list: showing the list reloads the entries from
 * the output, and a change by the user writes all four states back through the widget callback.
 */
#include "outputs/DTrackOutputOptions.h"

#include "outputs/DTrackOutput.h"

DTrackOutputOptions::DTrackOutputOptions(int x, int y, int w, int h, const char* label)
    : DTrackOutputOptions(x, y, w, h, label, DTrackOutput::Instance()) {}

DTrackOutputOptions::DTrackOutputOptions(int x, int y, int w, int h, const char* label,
                                         DTrackOutput& output)
    : Fl_Check_Browser(x, y, w, h, label), m_output(output) {
    callback(&DTrackOutputOptions::ApplyCallback, this);
    when(FL_WHEN_CHANGED);
}

void DTrackOutputOptions::Refresh() {
    const DTrackOutput::LineFlags flags = m_output.GetLineFlags();
    clear();
    add("Timestamp (ts)", flags.timestamp ? 1 : 0);
    add("Devices   (6d)", flags.targets ? 1 : 0);
    add("3D Points (3d)", flags.markers ? 1 : 0);
    add("#Devices  (6dcal)", flags.targetCount ? 1 : 0);
}

void DTrackOutputOptions::Apply() {
    // A list not yet filled by Refresh reports its entries as unchecked, so applying it would
    // switch off every line.
    if (nitems() != 4) return;
    DTrackOutput::LineFlags flags;
    // Entries count from 1 in the order Refresh adds them, so both places must change together.
    flags.timestamp = checked(1) != 0;
    flags.targets = checked(2) != 0;
    flags.markers = checked(3) != 0;
    flags.targetCount = checked(4) != 0;
    m_output.SetLineFlags(flags);
}

int DTrackOutputOptions::handle(int event) {
    if (event == FL_SHOW) Refresh();
    return Fl_Check_Browser::handle(event);
}

void DTrackOutputOptions::ApplyCallback(Fl_Widget* /*widget*/, void* data) {
    static_cast<DTrackOutputOptions*>(data)->Apply();
}
