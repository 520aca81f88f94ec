// TEMPORARY stand-ins; see PendingPieces.h.
#include "shell/PendingPieces.h"

ClientUI& ClientUI::Instance() {
    static ClientUI ui;
    return ui;
}

// The window stays FLTK's current group until end(), so the box and the button become its children
// and are deleted with it. The caller owns the window and must clear progressWindow after deleting
// it.
Fl_Window* ClientUI::CreateProgressWindow(const std::string& text) {
    progressWindow = new Fl_Window(335, 100, "Connecting...");
    progressText = new Fl_Box(167, 35, 0, 0);
    progressText->copy_label(text.c_str());
    progressText->labelsize(11);
    progressCancelButton = new Fl_Button(123, 61, 85, 25, "Cancel");
    progressCancelButton->labelsize(12);
    progressWindow->end();
    progressWindow->set_modal();
    return progressWindow;
}

bool MayLeaveCurrentTab() {
    return true;
}
void SaveAndStop(bool /*save*/) {}
void RefreshMainWindow() {}
void RequestUIRefresh() {}
void CloseCameraWindow() {}
void ClearTrackerViewUnitCache() {}
bool InitializeCalibration(const std::string& /*question*/, bool /*allCameras*/) {
    return true;
}

// The default outcome reads as cancelled, so callers see no choice made.
ConnectionDialogOutcome RunConnectionDialog(bool /*autoConnect*/) {
    return {};
}
