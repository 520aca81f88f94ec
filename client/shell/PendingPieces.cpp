// TEMPORARY stand-ins; see PendingPieces.h.
#include "shell/PendingPieces.h"

#include <cstdarg>
#include <cstdio>

namespace {

void PrintBox(const char* title, const char* format, va_list args) {
    std::fprintf(stderr, "[%s] ", title != nullptr ? title : "");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

}  // namespace

namespace zavclient {

void ShowMessage(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintBox(title, format, args);
    va_end(args);
}

int ShowChoice(const char* title, const char* format, const char* /*label0*/,
               const char* /*label1*/, const char* /*label2*/, const char* label3, ...) {
    va_list args;
    va_start(args, label3);
    PrintBox(title, format, args);
    va_end(args);
    return 0;
}

}  // namespace zavclient

ClientUI& ClientUI::Instance() {
    static ClientUI ui;
    return ui;
}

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

ConnectionDialogOutcome RunConnectionDialog(bool /*autoConnect*/) {
    return {};
}
