// The "Reference system" page: the set-up view on the right; on the left the
// choice of the referencing device and the buttons that set the reference
// from it, restore the default one or open the "Enter Reference" window,
// where a reference matrix is typed in.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Value_Input.H>

#include <cmath>

#include "ClientUIPageParts.h"
#include "base/DecimalValueInput.h"
#include "base/DeviceSelection.h"
#include "base/Fl_Mac_Button.h"
#include "base/Flu_Simple_Group.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/ZAV_Float_Input.h"
#include "foundation/RotationCheck.h"
#include "outputs/OutputUnit.h"
#include "shell/ClientUI.h"
#include "views/SetupView.h"

using namespace pageparts;

namespace {

constexpr int kPanelHeight = 405;

const char* const kReferenceInstructions =
    "Instructions: Place the referencing device stably at the desired new origin of the "
    "workspace. Press 'Set Reference' to store the reference system.";

ClientUI& UI() {
    return ClientUI::Instance();
}

// ---- Left column

void OnReferenceDeviceChosen(Fl_Widget* widget, void*) {
    auto* list = static_cast<DeviceSelection*>(widget);
    if (SetupView* view = UI().GetSetupView())
        view->SelectReferenceDevice(list->GetSelectedUnitIndex(), list->GetSelectedName());
}

void OnSetReference(Fl_Widget*, void*) {
    if (SetupView* view = UI().GetSetupView()) view->StartSetReference();
}

void OnRestoreDefault(Fl_Widget*, void*) {
    if (SetupView* view = UI().GetSetupView()) view->RestoreDefaultReference();
}

// ---- Enter Reference window

// The matrix the window's fields hold: the rotation as typed, the
// translation converted from the output unit to metres, bottom row
// (0, 0, 0, 1).
TMatrix<float> ReadReferenceFields(const ClientUI& ui) {
    TMatrix<float> matrix = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            matrix(r, c) = static_cast<float>(ui.referenceMatrixInput[3 * r + c]->value());
        matrix(r, 3) = UnitToMeters(ui.referenceTranslationInput[r]->GetValue());
    }
    return matrix;
}

// A rigid transformation: finite values and a proper rotation (R^T R = I
// within the tolerance, determinant near +1). Two equal columns, a mirror,
// "nan" or "inf" are refused, as the units would take them as they are.
bool IsRigidTransform(const TMatrix<float>& m) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(m(r, c))) return false;
        }
    }
    return KOA::IsProperRotation(m);
}

void ForgetEnterReferenceWindow(ClientUI& ui) {
    ui.enterReferenceWindow = nullptr;
    for (Fl_Value_Input*& field : ui.referenceMatrixInput) field = nullptr;
    for (zavclient::ZAV_Float_Input*& field : ui.referenceTranslationInput) field = nullptr;
    ui.translationLabel = nullptr;
    ui.relativeToCurrentCheck = nullptr;
    ui.enterReferenceSetButton = ui.enterReferenceResetButton = nullptr;
    ui.enterReferenceCancelButton = nullptr;
}

// Runs the Enter Reference window modally until a valid matrix is set,
// "Cancel" or the window is closed; a set matrix goes to every unit through
// the set-up view. The pointer grab is released while it runs.
void OnEnterReference(Fl_Widget*, void*) {
    ClientUI& ui = UI();
    SetupView* view = ui.GetSetupView();
    Fl_Double_Window* window = ui.BuildEnterReferenceWindow();
    ui.translationLabel->label(GetOutputUnit() == 1 ? "Translation (in millimeters):"
                                                    : "Translation (in meters):");
    ui.SetReferenceFields(view != nullptr ? view->GetReference() : TMatrix<float>::Identity());
    ui.relativeToCurrentCheck->value(0);
    window->set_modal();
    window->show();
    Fl_Window* grab = Fl::grab();
    Fl::grab(nullptr);
    bool accepted = false;
    bool relative = false;
    TMatrix<float> matrix = TMatrix<float>::Identity();
    for (;;) {
        Fl_Widget* widget = Fl::readqueue();
        if (widget == nullptr) {
            if (!window->shown() || !zavclient::WaitInModalLoop()) break;
            continue;
        }
        if (widget == ui.enterReferenceSetButton) {
            matrix = ReadReferenceFields(ui);
            if (IsRigidTransform(matrix)) {
                relative = ui.relativeToCurrentCheck->value() != 0;
                accepted = true;
                break;
            }
            zavclient::ShowMessage("Error",
                                   "Please enter a valid orthonormal transformation matrix");
        } else if (widget == ui.enterReferenceResetButton) {
            ui.SetReferenceFields(TMatrix<float>::Identity());
        } else if (widget == ui.enterReferenceCancelButton || widget == window) {
            break;
        }
    }
    Fl::grab(grab);
    window->hide();
    delete window;
    ForgetEnterReferenceWindow(ui);
    if (accepted && view != nullptr) view->EnterReference(matrix, relative);
}

}  // namespace

void ClientUI::BuildReferencePage() {
    referencePage = BeginPage("Reference system");
    setupView = AddViewFrame<SetupView>(referencePage);

    zavclient::Flu_Simple_Group* panel = BeginPanel("Reference system definition:", kPanelHeight);
    referenceDeviceList = Labelled(
        new DeviceSelection(kInnerX, kColumnY + 45, kInnerWidth, 282, "Select referencing device:"),
        "Select the device that is used to define a new  reference coordinate system");
    referenceDeviceList->callback(OnReferenceDeviceChosen);
    const int buttonsY = kColumnY + 337;
    restoreDefaultButton =
        PanelButton(kInnerX, buttonsY, "Restore default",
                    "Restore the factory default reference coordinate system", OnRestoreDefault);
    setReferenceButton = PanelButton(kRightButtonX, buttonsY, "Set reference",
                                     "Set the reference coordinate system using the current "
                                     "device position and orientation",
                                     OnSetReference);
    enterReferenceButton =
        PanelButton(kInnerX, buttonsY + 32, "Enter reference", nullptr, OnEnterReference);
    panel->end();

    // The page has no column: the text stands 15 pixels below the panel.
    InstructionText(70, kReferenceInstructions, kColumnY + kPanelHeight + 15);
    referencePage->end();
}

Fl_Double_Window* ClientUI::BuildEnterReferenceWindow() {
    auto* window = new Fl_Double_Window(299, 277, "Enter Reference");
    enterReferenceWindow = window;
    auto* prompt = new Fl_Box(15, 10, 225, 20, "Enter reference coordinate system:");
    prompt->labelsize(kLabelSize);
    prompt->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    auto* rotation = new Fl_Box(70, 35, 100, 20, "Rotation");
    rotation->labelsize(kLabelSize);
    rotation->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    const int xs[3] = {75, 125, 175};
    const int ys[3] = {55, 80, 105};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto* field = new zavclient::DecimalValueInput(xs[c], ys[r], 45, 20);
            field->step(0.001);
            field->textsize(kLabelSize);
            referenceMatrixInput[3 * r + c] = field;
        }
    }
    translationLabel = new Fl_Box(70, 130, 175, 15, "Translation (in meters):");
    translationLabel->labelsize(kLabelSize);
    translationLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    for (int i = 0; i < 3; ++i) {
        auto* field = new zavclient::ZAV_Float_Input(xs[i], 150, 45, 20);
        field->textsize(kLabelSize);
        field->SetValue(0.0f);
        referenceTranslationInput[i] = field;
    }
    relativeToCurrentCheck = new Fl_Check_Button(70, 175, 170, 25, "Relative to current");
    relativeToCurrentCheck->labelsize(kLabelSize);
    // One point smaller, so that the label fits beside the return mark.
    enterReferenceSetButton = new Fl_Return_Button(195, 225, 85, 25, "Set reference");
    enterReferenceSetButton->labelsize(kLabelSize - 1);
    enterReferenceResetButton = new Fl_Button(105, 225, 85, 25, "Reset");
    enterReferenceResetButton->labelsize(kLabelSize);
    enterReferenceCancelButton = new Fl_Button(15, 225, 85, 25, "Cancel");
    enterReferenceCancelButton->labelsize(kLabelSize);
    window->end();
    return window;
}

void ClientUI::SetReferenceFields(const TMatrix<float>& matrix) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (Fl_Value_Input* field = referenceMatrixInput[3 * r + c]) field->value(matrix(r, c));
        }
        if (zavclient::ZAV_Float_Input* field = referenceTranslationInput[r])
            field->SetValue(MetersToUnit(matrix(r, 3)));
    }
}
