// The "Edit device model" page: the model editor with its four views on the
// right, the list of the unit's models and the edited model's fields on the
// left, and the small windows its buttons open (translation or rotation of
// the model; the origin registration window is in ClientUIRegisterOrigin.cpp).

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Spinner.H>

#include <string>

#include "ClientUIPageParts.h"
#include "base/DecimalSpinner.h"
#include "base/EditDeviceList.h"
#include "base/Fl_Fixed_Tile.h"
#include "base/Fl_Mac_Button.h"
#include "base/Flu_Simple_Group.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/ZAV_Float_Input.h"
#include "outputs/OutputUnit.h"
#include "shell/ClientUI.h"
#include "views/EditView.h"
#include "views/EditView3D.h"
#include "views/EditViewProj.h"

using zavclient::EditView;
using namespace pageparts;

namespace {

ClientUI& UI() {
    return ClientUI::Instance();
}

EditView* Editor() {
    return UI().editView;
}

bool HasWorkingModel() {
    return Editor() != nullptr && Editor()->WorkingModel() != nullptr;
}

// Refills the list and selects again the first line whose text is `name`.
void RefillAndSelect(const std::string& name) {
    EditDeviceList* list = UI().editDeviceList;
    if (list == nullptr) return;
    list->Refill();
    list->deselect();
    for (int line = 1; line <= list->size(); ++line) {
        const char* text = list->text(line);
        if (text != nullptr && name == text) {
            list->select(line);
            return;
        }
    }
}

// ---- Left column

// Runs on every mouse release over the list, whether the selection changed
// or not; clicking the line of the model being edited asks nothing.
void OnEditDeviceList(Fl_Widget* widget, void*) {
    auto* list = static_cast<EditDeviceList*>(widget);
    EditView* editor = Editor();
    if (editor == nullptr) return;
    const int line = list->value();
    if (line == 0) {
        editor->SaveChanges(true);
        list->Refill();
        UI().SelectEditModel(nullptr);
        return;
    }
    const char* text = list->text(line);
    const std::string name = text != nullptr ? text : "";
    if (name == editor->GetModelName()) return;
    editor->SaveChanges(true);
    RefillAndSelect(name);
    UI().SelectEditModel(name.c_str());
}

void OnModelName(Fl_Widget* widget, void*) {
    if (EditView* editor = Editor()) editor->SetModelName(static_cast<Fl_Input*>(widget)->value());
}
void OnModelId(Fl_Widget* widget, void*) {
    if (EditView* editor = Editor())
        editor->SetModelId(static_cast<int>(static_cast<Fl_Spinner*>(widget)->value()));
}
void OnTrackDevice(Fl_Widget* widget, void*) {
    if (EditView* editor = Editor())
        editor->SetModelStatus(static_cast<Fl_Check_Button*>(widget)->value());
}

void OnSaveChanges(Fl_Widget*, void*) {
    EditView* editor = Editor();
    if (editor == nullptr) return;
    editor->SaveChanges(false);
    RefillAndSelect(editor->GetModelName());
}

void OnRemoveModel(Fl_Widget*, void*) {
    EditView* editor = Editor();
    if (editor == nullptr) return;
    if (editor->RemoveModel()) {
        if (UI().editDeviceList != nullptr) UI().editDeviceList->Refill();
        UI().modelNameInput->value("");
        UI().modelIdSpinner->value(0);
        UI().trackDeviceCheck->value(0);
    }
    UI().SelectEditModel(nullptr);
}

void OnExportModel(Fl_Widget*, void*) {
    EditView* editor = Editor();
    if (editor == nullptr || !editor->SaveChanges(true)) return;
    RefillAndSelect(editor->GetModelName());
    editor->ExportModel();
}

void OnImportModel(Fl_Widget*, void*) {
    EditView* editor = Editor();
    if (editor == nullptr) return;
    editor->SaveChanges(true);
    std::string name = editor->GetModelName();
    const std::string imported = editor->ImportModel();
    if (!imported.empty()) name = imported;
    RefillAndSelect(name);
    if (!imported.empty()) UI().SelectEditModel(name.c_str());
}

// ---- Bar under the views

void OnCenterModel(Fl_Widget*, void*) {
    if (HasWorkingModel()) Editor()->CenterModel();
}

void OnCenterOnPoint(Fl_Widget*, void*) {
    if (!HasWorkingModel()) return;
    if (Editor()->GetSelectedPoint() < 0) {
        zavclient::ShowMessage("Center on point",
                               "Please select a model point to use as device center.");
        return;
    }
    Editor()->CenterOnPoint();
}

void OnRemovePoint(Fl_Widget*, void*) {
    if (!HasWorkingModel()) return;
    if (Editor()->GetSelectedPoint() < 0) {
        zavclient::ShowMessage("Remove point", "Please select a model point to remove.");
        return;
    }
    Editor()->RemovePoint();
}

// Runs the model transform window modally until "OK", "Cancel" or closing
// it; true on "OK", with the three fields' values in `values`. The pointer
// grab is released while it runs and restored afterwards.
bool RunTransformWindow(const char* title, const char* prompt, float values[3]) {
    ClientUI& ui = UI();
    Fl_Double_Window* window = ui.BuildModelTransformWindow();
    window->label(title);
    ui.transformPrompt->copy_label(prompt);
    window->set_modal();
    window->show();
    Fl_Window* grab = Fl::grab();
    Fl::grab(nullptr);
    bool accepted = false;
    for (;;) {
        Fl_Widget* widget = Fl::readqueue();
        if (widget == nullptr) {
            if (!window->shown() || !zavclient::WaitInModalLoop()) break;
            continue;
        }
        if (widget == ui.transformOkButton) {
            values[0] = ui.transformInput0->GetValue();
            values[1] = ui.transformInput1->GetValue();
            values[2] = ui.transformInput2->GetValue();
            accepted = true;
            break;
        }
        if (widget == ui.transformCancelButton || widget == window) break;
    }
    Fl::grab(grab);
    window->hide();
    delete window;
    ui.modelTransformWindow = nullptr;
    ui.transformPrompt = nullptr;
    ui.transformInput0 = ui.transformInput1 = ui.transformInput2 = nullptr;
    ui.transformOkButton = ui.transformCancelButton = nullptr;
    return accepted;
}

void OnTranslate(Fl_Widget*, void*) {
    if (!HasWorkingModel()) return;
    const char* prompt = GetOutputUnit() == 1 ? "Enter translation (in millimeters):"
                                              : "Enter translation (in meters):";
    float values[3] = {0.0f, 0.0f, 0.0f};
    if (!RunTransformWindow("Translate Model", prompt, values)) return;
    // The editor may have lost its model while the window ran.
    if (EditView* editor = Editor())
        editor->TranslateModel(UnitToMeters(values[0]), UnitToMeters(values[1]),
                               UnitToMeters(values[2]));
}

void OnRotate(Fl_Widget*, void*) {
    if (!HasWorkingModel()) return;
    float values[3] = {0.0f, 0.0f, 0.0f};
    if (!RunTransformWindow("Rotate Model", "Enter rotation (in degrees):", values)) return;
    if (EditView* editor = Editor()) editor->RotateModel(values[0], values[1], values[2]);
}

void OnRegisterOrigin(Fl_Widget*, void*) {
    EditView* editor = Editor();
    if (!HasWorkingModel()) return;
    if (editor->IsModified()) {
        // The name is an argument, never part of the format.
        const std::string name = editor->GetModelName();
        const int answer = zavclient::ShowChoice(
            "Model saving",
            "Changes to %s have to be saved before\nregistering a new origin. Save changes and "
            "continue?",
            "No", "Yes", nullptr, nullptr, name.c_str());
        if (answer != 1) return;
        editor->SaveChanges(false);
    }
    UI().RunRegisterOriginWindow();
}

// ---- Building blocks

// A button of the bar under the views: a little wider than a panel's.
void BarButton(int x, int y, const char* label, const char* tooltip, Fl_Callback* callback) {
    PanelButton(x, y, label, tooltip, callback, 105);
}

// One sunken cell of the editor's 2 x 2 grid with its view.
template <class View>
View* ViewCell(EditView* editor, int x, int y) {
    auto* cell = new Fl_Group(x, y, 360, 302);
    cell->box(FL_DOWN_BOX);
    auto* view = new View(x + 2, y + 2, 356, 298);
    view->SetEditor(editor);
    cell->end();
    editor->AddView(view);
    return view;
}

}  // namespace

void ClientUI::BuildEditPage() {
    editPage = BeginPage("Edit device model", kPageWidth, 654);

    // The editor with its views, in the order the editor registers them:
    // top left, top right, bottom left, bottom right.
    editView = new EditView(275, 63, 725, 610);
    editProjection0 = ViewCell<zavclient::EditViewProj>(editView, 277, 65);
    editProjection0->SetProjection(0);
    editProjection2 = ViewCell<zavclient::EditViewProj>(editView, 639, 65);
    editProjection2->SetProjection(2);
    editProjection1 = ViewCell<zavclient::EditViewProj>(editView, 277, 369);
    editProjection1->SetProjection(1);
    editView3D = ViewCell<zavclient::EditView3D>(editView, 639, 369);
    editView->end();
    editPage->resizable(editView);

    zavclient::Flu_Simple_Group* details = BeginPanel("Details:", 445);
    editDeviceList =
        Labelled(new EditDeviceList(kInnerX, kColumnY + 45, kInnerWidth, 267, "Targets:"),
                 "Select the device you wish to edit");
    editDeviceList->textsize(kLabelSize);
    editDeviceList->when(FL_WHEN_RELEASE_ALWAYS);
    editDeviceList->callback(OnEditDeviceList);
    modelNameInput = Labelled(new Fl_Input(kInnerX, kColumnY + 335, kInnerWidth, 25, "Name:"),
                              "Edit the name of the selected device");
    modelNameInput->textsize(kLabelSize);
    modelNameInput->when(FL_WHEN_CHANGED);
    modelNameInput->callback(OnModelName);
    auto* idSpinner =
        Labelled(new zavclient::DecimalSpinner(kInnerX, kColumnY + 380, kInnerWidth, 25, "ID"),
                 "Edit the ID of the selected device");
    // A typed ID is the model's at once, as a typed name is: it is work a
    // quit asks about, and the save sends it.
    idSpinner->TakeWhileTyping();
    modelIdSpinner = idSpinner;
    modelIdSpinner->textsize(kLabelSize);
    modelIdSpinner->range(0, 99);
    modelIdSpinner->value(0);
    modelIdSpinner->callback(OnModelId);
    trackDeviceCheck = new Fl_Check_Button(kInnerX, kColumnY + 410, 170, 25, "Track device");
    trackDeviceCheck->labelsize(kLabelSize);
    trackDeviceCheck->tooltip("Flag that indicates if the selected device is to be tracked");
    trackDeviceCheck->callback(OnTrackDevice);
    details->end();

    const int buttonsY = kColumnY + 460;
    saveChangesButton = PanelButton(kInnerX, buttonsY, "Save changes",
                                    "Save the changes made to the selected device", OnSaveChanges);
    removeModelButton =
        PanelButton(kRightButtonX, buttonsY, "Remove", "Remove the selected device", OnRemoveModel);
    exportModelButton =
        PanelButton(kInnerX, buttonsY + 32, "Export",
                    "Export the selected device model to your computer", OnExportModel);
    importModelButton = PanelButton(kRightButtonX, buttonsY + 32, "Import",
                                    "Import a device model from your computer", OnImportModel);

    // The bar under the views; its buttons do nothing without a model.
    auto* bar = new zavclient::Fl_Fixed_Tile(280, 673, 715, 30);
    const int step = 120;
    int x = 283;
    BarButton(x, 675, "Center target", "Center the selected device model", OnCenterModel);
    BarButton(x += step, 675, "Center on point", "Center the selected model on the selected point",
              OnCenterOnPoint);
    BarButton(x += step, 675, "Remove point", nullptr, OnRemovePoint);
    BarButton(x += step, 675, "Translate", "Translate the selected device model", OnTranslate);
    BarButton(x += step, 675, "Rotate", "Rotate the selected device model", OnRotate);
    BarButton(x += step, 675, "Register Origin", nullptr, OnRegisterOrigin);
    bar->end();

    editPage->end();
}

void ClientUI::SelectEditModel(const char* name) {
    if (editView == nullptr) return;
    editView->SelectModel(name);
    if (modelNameInput != nullptr) modelNameInput->value(editView->GetModelName().c_str());
    if (modelIdSpinner != nullptr) modelIdSpinner->value(editView->GetModelId());
    if (trackDeviceCheck != nullptr) trackDeviceCheck->value(editView->GetModelStatus() != 0);
    if (editDeviceList == nullptr) return;
    // The list highlights the model the editor holds, and none when it holds
    // none (leaving the page empties the editor but keeps the list's lines).
    if (editView->WorkingModel() != nullptr)
        RefillAndSelect(editView->GetModelName());
    else
        editDeviceList->deselect();
    editDeviceList->take_focus();
}

Fl_Double_Window* ClientUI::BuildModelTransformWindow() {
    auto* window = new Fl_Double_Window(235, 115, "Rotate Model");
    modelTransformWindow = window;
    transformPrompt = new Fl_Box(15, 15, 170, 20, "Enter angles (in degrees):");
    transformPrompt->labelsize(kLabelSize);
    transformPrompt->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    zavclient::ZAV_Float_Input** fields[3] = {&transformInput0, &transformInput1, &transformInput2};
    const int xs[3] = {30, 95, 160};
    for (int i = 0; i < 3; ++i) {
        auto* field = new zavclient::ZAV_Float_Input(xs[i], 35, 45, 20);
        field->color(FL_WHITE);
        field->textsize(kLabelSize);
        field->SetValue(0.0f);
        *fields[i] = field;
    }
    transformOkButton = new Fl_Return_Button(125, 75, 85, 25, "OK");
    transformCancelButton = new Fl_Button(25, 75, 85, 25, "Cancel");
    window->end();
    return window;
}
