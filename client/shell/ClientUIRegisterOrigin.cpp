// The "Register Origin" window of the Edit device model page: the origin
// calibration view with its instruction text and the "Record", "Registrate"
// and "Close" buttons. The user records the device's poses while pivoting it
// about its tip, stops, and lets "Registrate" move the model's origin to the
// tip in the model editor.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Toggle_Button.H>

#include <string>

#include "ClientUIPageParts.h"
#include "base/Fl_Center_Window.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "shell/ClientUI.h"
#include "views/EditView.h"
#include "views/OriginCalibrationView.h"

using namespace pageparts;

namespace {

// "Registrate" becomes active with as many samples as it needs to work, and
// the text asks for that many.
const std::string kOriginInstructions =
    "Instructions: Press 'Record' and pivot the interaction device around the desired origin. "
    "When at least " +
    std::to_string(OriginCalibrationView::kMinSamples) +
    " samples have been recorded, press 'Record' again to stop recording data. The "
    "'Registrate' button becomes active and can be used to set origin of the model to the pivot "
    "point. ";

ClientUI& UI() {
    return ClientUI::Instance();
}

void OnOriginRecord(Fl_Widget* widget, void*) {
    auto* toggle = static_cast<Fl_Button*>(widget);
    OriginCalibrationView* view = UI().originView;
    Fl_Button* registrate = UI().registrateButton;
    if (view == nullptr) return;
    const bool on = toggle->value() != 0;
    if (on && registrate != nullptr) registrate->deactivate();
    view->SetRecording(on);
    // A refused start leaves the toggle up again.
    toggle->value(view->IsRecording() ? 1 : 0);
    // Counted after the stop, so that the count is the one "Registrate" sees.
    if (!view->IsRecording() && registrate != nullptr &&
        view->GetSampleCount() >= OriginCalibrationView::kMinSamples)
        registrate->activate();
}

void OnRegistrate(Fl_Widget*, void*) {
    if (OriginCalibrationView* view = UI().originView) view->RegisterOrigin();
}

void OnOriginClose(Fl_Widget* widget, void*) {
    widget->window()->hide();
}

// The question a first interrupt announces while the window is open: the
// recording (or the samples not applied) would be lost. "Yes" quits as a
// second interrupt would; "No" keeps the program and the recording goes on.
void AskAboutTheQuit() {
    const std::string work = UI().DescribeUnsavedWork();
    const std::string question = "Not saved yet: " + work + ".\nQuit without saving?";
    zavclient::AnswerQuitQuestion(zavclient::ShowChoice("Register Origin", "%s", "No", "Yes",
                                                        nullptr, nullptr, question.c_str()) == 1);
}

}  // namespace

Fl_Window* ClientUI::BuildRegisterOriginWindow() {
    auto* window = new zavclient::Fl_Center_Window(780, 550, "Register Origin");
    window->labelsize(14);
    registerOriginWindow = window;
    Fl_Box* text = WrappedText(5, 4, 770, 49, nullptr, kInstructionSize);
    text->copy_label(kOriginInstructions.c_str());
    auto* frame = new Fl_Group(5, 51, 770, 465);
    frame->box(FL_DOWN_BOX);
    originView = new OriginCalibrationView(7, 53, 766, 461);
    frame->end();
    originRecordButton = new Fl_Toggle_Button(5, 520, 105, 25, "Record");
    originRecordButton->callback(OnOriginRecord);
    registrateButton = new Fl_Button(115, 520, 105, 25, "Registrate");
    registrateButton->deactivate();
    registrateButton->callback(OnRegistrate);
    originCloseButton = new Fl_Button(670, 520, 105, 25, "Close");
    originCloseButton->callback(OnOriginClose);
    window->end();
    return window;
}

void ClientUI::RunRegisterOriginWindow() {
    Fl_Window* window = BuildRegisterOriginWindow();
    window->set_modal();
    originView->SetEditView(editView);
    if (editView != nullptr) originView->SelectDevice(editView->GetModelName());
    window->show();
    zavclient::RunModalWindow(window, AskAboutTheQuit);
    // Stopped while the window is whole: the stop's command keeps the event
    // loop going, which must not run while the window is being deleted.
    originView->StopRecording();
    // The view goes with the window: it stops recording (the model gets its
    // tracking status back) and stops listening.
    delete window;
    registerOriginWindow = nullptr;
    originView = nullptr;
    originRecordButton = registrateButton = originCloseButton = nullptr;
}
