// The contents of the main window's seven pages: a left column of titled
// panels and, on five pages, the page's 3D view in a sunken frame on the
// right. The widgets only forward to the views.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <cmath>

#include "shell/ClientUI.h"
#include "shell/DeviceView.h"
#include "shell/Fl_Gel_Tabs.h"
#include "shell/Fl_Mac_Button.h"
#include "shell/Flu_Simple_Group.h"
#include "shell/RegViewSelector.h"
#include "shell/UnitSelector.h"
#include "shell/ViewStandIns.h"

using zavclient::Flu_Simple_Group;

namespace {

const char* const kTrainingInstructions =
    "Instructions: Hold the object to be trained in clear sight of the ZAV. Press 'Start' and "
    "slowly and smoothly rotate the object to show all sides of the object to the ZAV. Make sure "
    "at least three markers remain visible during motion. When the model is complete, press "
    "'Stop' and 'Save' to store the model in the ZAV.";

const char* const kRegistrationInstructions =
    "Instructions: Press 'Record' and move the special calibration device through the "
    "workspace. Make sure to cover as much of the workspace as possible and concentrate on the "
    "areas where multiple trackers have overlap. When the data collected is sufficient, press "
    "'Record' again to stop recording data. The system uses the recorded data to determine the "
    "relative locations of all ZAV systems. ";

constexpr int kLabelSize = 11;
// The left column and the widgets inside its panels.
constexpr int kColumnX = 20;
constexpr int kColumnY = 65;
constexpr int kColumnWidth = 240;
constexpr int kInnerX = kColumnX + 15;
constexpr int kInnerWidth = 210;

TrackerView* GetView() {
    return ClientUI::Instance().GetTrackerView();
}

// ---- Tracking options callbacks

void OnShowTargetNames(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView())
        view->SetShowTargetNames(static_cast<Fl_Check_Button*>(widget)->value() != 0);
}
void OnFramerateChosen(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView()) view->SetFramerate(static_cast<Fl_Choice*>(widget)->value());
}
// The slider works in seconds, the field beside it in microseconds. The
// field follows every move; the unit gets one value, when the mouse lets go.
void OnShutterSlider(Fl_Widget* widget, void*) {
    auto* slider = static_cast<Fl_Slider*>(widget);
    if (Fl_Value_Input* field = ClientUI::Instance().shutterInput)
        field->value(std::round(slider->value() * 1e6));
    if (Fl::event() != FL_RELEASE) return;
    const double seconds = slider->clamp(slider->value());
    if (TrackerView* view = GetView()) view->SetShutter(seconds);
}
void OnShutterField(Fl_Widget* widget, void*) {
    auto* field = static_cast<Fl_Value_Input*>(widget);
    const double micros = field->clamp(field->value());
    field->value(micros);
    if (TrackerView* view = GetView()) view->SetShutter(micros / 1e6);
}
void OnIrIntensity(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView())
        view->SetIrIntensity(static_cast<int>(static_cast<Fl_Slider*>(widget)->value()));
}
void OnPositionFilter(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView())
        view->SetPositionFilter(static_cast<Fl_Valuator*>(widget)->value());
}
void OnOrientationFilter(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView())
        view->SetOrientationFilter(static_cast<Fl_Valuator*>(widget)->value());
}
void OnTremorReduction(Fl_Widget* widget, void*) {
    if (TrackerView* view = GetView())
        view->SetTremorReduction(static_cast<Fl_Check_Button*>(widget)->value() != 0);
}

// ---- New device model callbacks

TrainerView* GetTrainer() {
    return ClientUI::Instance().GetTrainerView();
}
void OnStartTraining(Fl_Widget*, void*) {
    if (TrainerView* view = GetTrainer()) view->StartTraining();
}
void OnStopTraining(Fl_Widget*, void*) {
    if (TrainerView* view = GetTrainer()) view->StopTraining();
}
void OnSaveModel(Fl_Widget*, void*) {
    // The button saves without asking first; the view opens the Save Model
    // window and reports its own failures.
    if (TrainerView* view = GetTrainer()) view->SaveModel(false);
}

// ---- Building blocks

// A page of the page bar; the page group stays open for its contents.
Fl_Group* BeginPage(const char* label, int w = 1010, int h = 650) {
    auto* page = new Fl_Group(5, 50, w, h, label);
    page->labelsize(kLabelSize);
    return page;
}

// The sunken frame on the right that holds the page's 3D view; it is the
// page's resizable part.
template <class View>
View* AddViewFrame(Fl_Group* page) {
    auto* frame = new Fl_Group(280, 70, 720, 614);
    frame->box(FL_DOWN_BOX);
    auto* view = new View(282, 72, 716, 610);
    frame->end();
    page->resizable(frame);
    return view;
}

// The 5-pixel empty group at the right edge that is the resizable part of
// the pages without a 3D view.
void AddResizableEdge(Fl_Group* page) {
    auto* edge = new Fl_Group(1012, page->y(), 5, page->h());
    edge->end();
    page->resizable(edge);
}

// The left column: titled panels stacked top to bottom, 15 pixels apart.
Fl_Pack* BeginColumn(int width = kColumnWidth) {
    auto* column = new Fl_Pack(kColumnX, kColumnY, width, 600);
    column->spacing(15);
    return column;
}

Flu_Simple_Group* BeginPanel(const char* title, int h, int w = kColumnWidth) {
    return new Flu_Simple_Group(kColumnX, kColumnY, w, h, title);
}

// Labels of choices, sliders and fields stand above their widgets.
template <class W>
W* Labelled(W* widget) {
    widget->labelsize(kLabelSize);
    widget->align(FL_ALIGN_TOP_LEFT);
    return widget;
}

// A line of text whose label is the text.
Fl_Box* TextLine(int x, int y, int w, const char* text = nullptr) {
    auto* box = new Fl_Box(x, y, w, 18, text);
    box->labelsize(kLabelSize);
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    return box;
}

// A small wrapped instruction text below a column's panels.
void InstructionText(int h, const char* text) {
    auto* box = new Fl_Box(kColumnX, kColumnY, kColumnWidth, h, text);
    box->labelsize(9);
    box->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
}

Fl_Button* TrainingButton(int x, int y, const char* label, const char* tooltip,
                          Fl_Callback* callback) {
    auto* button = new zavclient::Fl_Mac_Button(x, y, 100, 25, label);
    button->labelsize(kLabelSize);
    button->tooltip(tooltip);
    button->callback(callback);
    return button;
}

Fl_Value_Slider* FilterSlider(const char* label, double value, Fl_Callback* callback) {
    auto* slider = Labelled(new Fl_Value_Slider(kInnerX, kColumnY, kInnerWidth, 15, label));
    slider->type(FL_HOR_SLIDER);
    slider->textsize(kLabelSize);
    slider->bounds(0.0, 0.99);
    slider->value(value);
    slider->callback(callback);
    slider->when(FL_WHEN_CHANGED);
    return slider;
}

}  // namespace

void ClientUI::BuildTrackingPage() {
    trackingPage = BeginPage("Tracking options");
    trackerView = AddViewFrame<TrackerView>(trackingPage);
    Fl_Pack* column = BeginColumn();

    Flu_Simple_Group* targets = BeginPanel("Targets:", 262);
    trackedDeviceList = new DeviceView(kInnerX, kColumnY + 25, kInnerWidth, 199);
    trackedDeviceList->tooltip("Select the devices you wish to track");
    trackedDeviceList->labelsize(kLabelSize);
    showTargetNamesCheck =
        new Fl_Check_Button(kInnerX, kColumnY + 232, kInnerWidth, 20, "Show target names");
    showTargetNamesCheck->labelsize(kLabelSize);
    showTargetNamesCheck->callback(OnShowTargetNames);
    targets->end();

    settingsPanel = BeginPanel("Settings:", 35);
    unitChoice = Labelled(new UnitSelector(kInnerX, kColumnY, kInnerWidth, 25, "Unit:"));
    unitChoice->textsize(kLabelSize);
    framerateChoice = Labelled(new Fl_Choice(kInnerX, kColumnY, kInnerWidth, 25, "Framerate:"));
    framerateChoice->textsize(kLabelSize);
    framerateChoice->callback(OnFramerateChosen);
    // The shutter field and slider share a row: the field at the left.
    auto* shutterRow = new Fl_Group(kInnerX, kColumnY, kInnerWidth, 15);
    shutterRow->resizable(nullptr);
    shutterInput = Labelled(new Fl_Value_Input(kInnerX, kColumnY, 35, 15, "Shutter (us):"));
    shutterInput->textsize(10);
    shutterInput->bounds(4, 32);
    shutterInput->value(4);
    shutterInput->when(FL_WHEN_ENTER_KEY_ALWAYS);
    shutterInput->callback(OnShutterField);
    shutterSlider = new Fl_Slider(kInnerX + 35, kColumnY, kInnerWidth - 35, 15);
    shutterSlider->type(FL_HOR_SLIDER);
    shutterSlider->bounds(4, 32);
    shutterSlider->step(4);
    shutterSlider->value(32);
    shutterSlider->when(FL_WHEN_CHANGED | FL_WHEN_RELEASE);
    shutterSlider->callback(OnShutterSlider);
    shutterRow->end();
    irIntensitySlider =
        Labelled(new Fl_Slider(kInnerX, kColumnY, kInnerWidth, 15, "IR lighting intensity:"));
    irIntensitySlider->type(FL_HOR_SLIDER);
    irIntensitySlider->bounds(0, 15);
    irIntensitySlider->step(1);
    irIntensitySlider->value(3);
    irIntensitySlider->when(FL_WHEN_RELEASE);
    irIntensitySlider->callback(OnIrIntensity);
    settingsPanel->end();
    StackPanel(settingsPanel);

    Flu_Simple_Group* filters = BeginPanel("Motion filter:", 35);
    positionFilterSlider =
        FilterSlider("Position:", trackerView->GetPositionFilter(), OnPositionFilter);
    orientationFilterSlider =
        FilterSlider("Orientation:", trackerView->GetOrientationFilter(), OnOrientationFilter);
    tremorReductionCheck =
        new Fl_Check_Button(kInnerX, kColumnY, kInnerWidth, 20, "Tremor reduction");
    tremorReductionCheck->labelsize(kLabelSize);
    tremorReductionCheck->value(trackerView->GetTremorReduction() ? 1 : 0);
    tremorReductionCheck->callback(OnTremorReduction);
    filters->end();
    StackPanel(filters);

    column->end();
    trackingPage->end();
}

void ClientUI::BuildTrainingPage() {
    trainingPage = BeginPage("New device model");
    trainerView = AddViewFrame<TrainerView>(trainingPage);
    Fl_Pack* column = BeginColumn();
    // The unit choice, "Start" and "Stop" side by side under it, "Save" under
    // "Stop".
    Flu_Simple_Group* training = BeginPanel("Training:", 140);
    trainingUnitChoice =
        Labelled(new UnitSelector(kInnerX, kColumnY + 35, kInnerWidth, 25, "Unit:"));
    trainingUnitChoice->textsize(kLabelSize);
    startTrainingButton = TrainingButton(kInnerX, kColumnY + 70, "Start",
                                         "Start the training procedure to create a new input "
                                         "device",
                                         OnStartTraining);
    stopTrainingButton = TrainingButton(kInnerX + kInnerWidth - 100, kColumnY + 70, "Stop",
                                        "Stop the training procedure", OnStopTraining);
    saveModelButton = TrainingButton(kInnerX + kInnerWidth - 100, kColumnY + 102, "Save",
                                     "Save the obtained device model", OnSaveModel);
    training->end();
    InstructionText(120, kTrainingInstructions);
    column->end();
    trainingPage->end();
}

void ClientUI::BuildRegistrationPage() {
    registrationPage = BeginPage("Multi-ZAV setup");
    registrationView = AddViewFrame<RegistrationView>(registrationPage);
    Fl_Pack* column = BeginColumn();

    // "Record" (left) and "Reset" (below it) are not built yet; "Register"
    // keeps its place beside "Record".
    Flu_Simple_Group* registration = BeginPanel("Registration:", 140);
    auto* reg = new zavclient::Fl_Mac_Button(kInnerX + 110, kColumnY + 22, 100, 25, "Register");
    reg->labelsize(kLabelSize);
    reg->tooltip("Perform the registration procedure based on the recorded data");
    reg->deactivate();
    registerButton = reg;
    auto* rule = new Fl_Box(kInnerX, kColumnY + 87, kInnerWidth, 2);
    rule->box(FL_THIN_DOWN_BOX);
    usablePointsText = TextLine(kInnerX, kColumnY + 94, kInnerWidth, "Number of usable points: 0");
    errorEstimateText = TextLine(kInnerX, kColumnY + 114, kInnerWidth, "Error estimate: 0.000");
    registration->end();

    // Shown by the main window's refresh while more than one unit is
    // connected.
    syncPanel = BeginPanel("Synchronisation:", 70);
    TextLine(kInnerX, kColumnY + 22, 70, "Status: ");
    syncStatusText = TextLine(kInnerX + 70, kColumnY + 22, kInnerWidth - 70);
    TextLine(kInnerX, kColumnY + 42, 70, "Broadcast: ");
    syncBroadcastText = TextLine(kInnerX + 70, kColumnY + 42, kInnerWidth - 70);
    syncPanel->end();
    syncPanel->hide();
    syncPanel->deactivate();

    Flu_Simple_Group* viewing = BeginPanel("Viewing:", 65);
    registrationViewChoice = new RegViewSelector(kInnerX, kColumnY + 25, kInnerWidth, 25);
    registrationViewChoice->textsize(kLabelSize);
    viewing->end();

    InstructionText(158, kRegistrationInstructions);
    column->end();
    registrationPage->end();
}

void ClientUI::BuildReferencePage() {
    referencePage = BeginPage("Reference system");
    setupView = AddViewFrame<SetupView>(referencePage);
    referencePage->end();
}

void ClientUI::BuildInterfacingPage() {
    interfacingPage = BeginPage("Interfacing", 1015);
    AddResizableEdge(interfacingPage);
    interfacingPage->end();
}

void ClientUI::BuildAboutPage() {
    aboutPage = BeginPage("About", 1015);
    Fl_Pack* column = BeginColumn(425);

    Flu_Simple_Group* application = BeginPanel("Application information:", 73, 425);
    applicationInfoBox = new Fl_Box(kColumnX + 12, kColumnY + 25, 400, 40);
    applicationInfoBox->labelsize(kLabelSize);
    applicationInfoBox->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    application->end();

    // Each value starts 125 pixels right of its label.
    Flu_Simple_Group* tracker = BeginPanel("Tracker information:", 100, 425);
    const int labelX = kColumnX + 15;
    const int valueX = labelX + 125;
    TextLine(labelX, kColumnY + 22, 120, "Name:");
    trackerNameText = TextLine(valueX, kColumnY + 22, 275);
    TextLine(labelX, kColumnY + 40, 120, "Firmware version:");
    firmwareVersionText = TextLine(valueX, kColumnY + 40, 275);
    TextLine(labelX, kColumnY + 58, 120, "Focal length:");
    focalLengthText = TextLine(valueX, kColumnY + 58, 275);
    triggeringLabel = TextLine(labelX, kColumnY + 76, 120, "Triggering:");
    triggeringText = TextLine(valueX, kColumnY + 76, 275);
    tracker->end();

    column->end();
    AddResizableEdge(aboutPage);
    aboutPage->end();
}
