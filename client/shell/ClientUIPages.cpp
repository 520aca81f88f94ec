// The contents of the main window's seven pages: a left column of titled
// panels and, on five pages, the page's 3D view in a sunken frame on the
// right. The widgets only forward to the views.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "ClientUIPageParts.h"
#include "base/DecimalValueInput.h"
#include "base/DeviceView.h"
#include "base/DottedQuad.h"
#include "base/FieldNumbers.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/Fl_Mac_Button.h"
#include "base/Flu_Simple_Group.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelector.h"
#include "outputs/DTrackOutput.h"
#include "outputs/DTrackOutputOptions.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackLogOutputOptions.h"
#include "outputs/TrackLogSeparators.h"
#include "outputs/VRPNAddressSelector.h"
#include "outputs/VRPNConfigFileChooser.h"
#include "outputs/VRPNList.h"
#include "outputs/VRPNOutput.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowViews.h"
#include "shell/VRPNStartPort.h"

using zavclient::Flu_Simple_Group;
using namespace pageparts;

namespace {

const char* const kTrainingInstructions =
    "Instructions: Hold the object to be trained in clear sight of the ZAV. Press 'Start' and "
    "slowly and smoothly rotate the object to show all sides of the object to the ZAV. Make sure "
    "at least three markers remain visible during motion. When the model is complete, press "
    "'Stop' and 'Save' to store the model in the ZAV.";

// The shutter field's width at build; units whose range has longer numbers
// widen it (ClientUI::FitShutterField).
constexpr int kShutterFieldWidth = 35;
// Room Fl_Input_ leaves between its frame and its text, both sides together.
constexpr int kShutterTextMargins = 6;

// The view is looked up on every call rather than kept, so a callback that fires while there is no
// view does nothing.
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
    // The field is set directly, which runs no callback, so OnShutterField does not send a second
    // value. Rounding removes the floating-point residue of the multiplication: a slider at
    // 0.00025 shows 250.
    if (Fl_Value_Input* field = ClientUI::Instance().shutterInput)
        field->value(std::round(slider->value() * 1e6));
    // The slider's when() also asks for calls during a drag. Those calls end here, after the field
    // has been updated, so only the release reaches the view.
    if (Fl::event() != FL_RELEASE) return;
    const double seconds = slider->clamp(slider->value());
    if (TrackerView* view = GetView()) view->SetShutter(seconds);
}
void OnShutterField(Fl_Widget* widget, void*) {
    auto* field = static_cast<Fl_Value_Input*>(widget);
    // FLTK does not hold typed numbers to the field's bounds, so the value is clamped here and
    // written back; the field then shows what is sent. A field value of 250 goes out as 0.00025
    // seconds.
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

Fl_Value_Slider* FilterSlider(const char* label, double value, Fl_Callback* callback) {
    auto* slider = Labelled(new Fl_Value_Slider(kInnerX, kColumnY, kInnerWidth, 15, label));
    slider->type(FL_HOR_SLIDER);
    slider->textsize(kLabelSize);
    slider->bounds(0.0, 0.99);
    // Setting a valuator's value from code runs no callback, so showing the view's present setting
    // does not send it back to the view.
    slider->value(value);
    slider->callback(callback);
    // The callback runs on each change while dragging, so the filter follows the slider; the IR
    // slider, by contrast, reports only on release.
    slider->when(FL_WHEN_CHANGED);
    return slider;
}

}  // namespace

// Builds the page from the outside in: the page, the view frame, then the column with its three
// panels, each ended before the next begins. The view has to exist before the motion filter panel,
// because that panel's widgets take their starting values from it.
void ClientUI::BuildTrackingPage() {
    trackingPage = BeginPage("Tracking options");
    trackerView = AddViewFrame<TrackerView>(trackingPage);
    Fl_Pack* column = BeginColumn();

    // The rows of this panel have fixed places: the list covers 25 to 224 pixels below the panel's
    // top and the check box 232 to 252, which leaves 10 of the 262 pixels as the bottom margin. A
    // change to one of these heights has to be carried through to the others.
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
    // Without a resizable child the row keeps its children's sizes when it is itself resized, so
    // the split between field and slider is changed only by explicit calls such as those in
    // FitShutterField.
    shutterRow->resizable(nullptr);
    shutterInput = Labelled(new zavclient::DecimalValueInput(kInnerX, kColumnY, kShutterFieldWidth,
                                                             15, "Shutter (us):"));
    shutterInput->textsize(10);
    shutterInput->bounds(4, 32);
    // Whole microseconds, written out in full ("1000000", not "1e+06").
    shutterInput->step(1);
    shutterInput->value(4);
    // Enter runs the callback even when the number is unchanged, so the user can send the same
    // shutter time again.
    shutterInput->when(FL_WHEN_ENTER_KEY_ALWAYS);
    shutterInput->callback(OnShutterField);
    shutterSlider =
        new Fl_Slider(kInnerX + kShutterFieldWidth, kColumnY, kInnerWidth - kShutterFieldWidth, 15);
    shutterSlider->type(FL_HOR_SLIDER);
    shutterSlider->bounds(4, 32);
    shutterSlider->step(4);
    shutterSlider->value(32);
    // Both flags are needed: the changes during a drag keep the field in step, and the release is
    // what makes OnShutterSlider pass the value to the view.
    shutterSlider->when(FL_WHEN_CHANGED | FL_WHEN_RELEASE);
    shutterSlider->callback(OnShutterSlider);
    shutterRow->end();
    irIntensitySlider =
        Labelled(new Fl_Slider(kInnerX, kColumnY, kInnerWidth, 15, "IR lighting intensity:"));
    irIntensitySlider->type(FL_HOR_SLIDER);
    irIntensitySlider->bounds(0, 15);
    irIntensitySlider->step(1);
    irIntensitySlider->value(3);
    // One call per drag, when the mouse lets go, so the positions passed on the way are not sent
    // to the view.
    irIntensitySlider->when(FL_WHEN_RELEASE);
    irIntensitySlider->callback(OnIrIntensity);
    settingsPanel->end();
    // The rows above were all created at kColumnY and would overlap as built, in a panel only 35
    // pixels high. The panel is therefore passed on only after its last row has been added and the
    // group ended.
    StackPanel(settingsPanel);

    Flu_Simple_Group* filters = BeginPanel("Motion filter:", 35);
    positionFilterSlider =
        FilterSlider("Position:", trackerView->GetPositionFilter(), OnPositionFilter);
    orientationFilterSlider =
        FilterSlider("Orientation:", trackerView->GetOrientationFilter(), OnOrientationFilter);
    tremorReductionCheck =
        new Fl_Check_Button(kInnerX, kColumnY, kInnerWidth, 20, "Tremor reduction");
    tremorReductionCheck->labelsize(kLabelSize);
    // The box starts from the view's own setting, as the two sliders above do, so page and view
    // agree before the first click.
    tremorReductionCheck->value(trackerView->GetTremorReduction() ? 1 : 0);
    tremorReductionCheck->callback(OnTremorReduction);
    filters->end();
    StackPanel(filters);

    column->end();
    trackingPage->end();
}

// Widens or narrows the shutter field to suit the longer of its two bounds and gives the slider
// the rest of the row. The row's right edge stays where it is. The bounds are read at the time of
// the call, so this has to run again after they change.
void ClientUI::FitShutterField() {
    if (shutterInput == nullptr || shutterSlider == nullptr) return;
    Fl_Value_Input* field = shutterInput;
    // Taken before anything moves, because the slider's new width is worked out from this edge.
    const int right = shutterSlider->x() + shutterSlider->w();
    // fl_width measures in the font set last, so the field's own font and size must be set before
    // the loop.
    fl_font(field->textfont(), field->textsize());
    int widest = 0;
    // Both ends are measured because the lower bound can have the wider text. They are rounded
    // first, as OnShutterSlider rounds what it writes into the field.
    for (double bound : {field->minimum(), field->maximum()})
        widest = std::max(widest, static_cast<int>(std::ceil(
                                      fl_width(zavclient::NumberText(std::round(bound)).c_str()))));
    // The input's frame and its text margins on both sides.
    const int needed = widest + Fl::box_dw(field->box()) + kShutterTextMargins;
    // The field is never narrower than at build, and the slider keeps at least the same 35 pixels.
    // In the row as built, 210 pixels wide, the field can therefore grow to 175. If 50 are needed,
    // the field gets 50 and the slider 160.
    const int width =
        std::min(std::max(kShutterFieldWidth, needed), right - field->x() - kShutterFieldWidth);
    if (width == field->w()) return;
    field->size(width, field->h());
    shutterSlider->resize(field->x() + width, shutterSlider->y(), right - field->x() - width,
                          shutterSlider->h());
    // The two widgets share a moved border, so the whole row is drawn again rather than leaving
    // traces of the old split.
    if (field->parent() != nullptr) field->parent()->redraw();
}

// Follows the same order as the tracking page, but the panel's rows get their final places here,
// so no stacking call follows. The "Save" button ends 127 pixels below the panel's top, inside the
// height of 140.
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
    startTrainingButton = PanelButton(kInnerX, kColumnY + 70, "Start",
                                      "Start the training procedure to create a new input "
                                      "device",
                                      OnStartTraining);
    // kRightButtonX is 35 + 210 - 100 = 145. "Start" ends at 135, so the pair stands 10 pixels
    // apart and its right edge lines up with the unit choice above.
    stopTrainingButton = PanelButton(kRightButtonX, kColumnY + 70, "Stop",
                                     "Stop the training procedure", OnStopTraining);
    saveModelButton = PanelButton(kRightButtonX, kColumnY + 102, "Save",
                                  "Save the obtained device model", OnSaveModel);
    training->end();
    // Created while the column is still open, so the pack places it under the training panel; the
    // y it is given by default does not matter.
    InstructionText(120, kTrainingInstructions);
    column->end();
    trainingPage->end();
}

namespace {

// ---- Interfacing page

constexpr int kPanelTitleGap = 25;  // from a panel's top to its first row
constexpr int kRowHeight = 25;
constexpr int kIfLeftX = kColumnX;
// The left column's x and width plus a 15-pixel gap: 20 + 475 + 15 = 510. The 475 is repeated as
// the width of the two left panels, so all three must change together.
constexpr int kIfRightX = kColumnX + 475 + 15;
constexpr int kIfLabelWidth = 150;

// A field label: plain text, not the widget's label.
void RowLabel(int x, int y, int w, const char* text) {
    // The text box is given the full row height, so its text is centred vertically against the
    // field beside it instead of sitting at the top.
    TextLine(x, y, w, text, kRowHeight);
}

Fl_Check_Button* CheckBox(int x, int y, Fl_Callback* callback) {
    // Created without a label, since the text stands in a separate RowLabel to its left; 25 pixels
    // are enough for the box alone.
    auto* check = new Fl_Check_Button(x, y, 25, kRowHeight);
    check->callback(callback);
    return check;
}

Fl_Button* StartButton(int x, int y, int h, Fl_Callback* callback) {
    auto* button = new Fl_Button(x, y, 110, h, "Start");
    button->labelsize(kLabelSize);
    button->callback(callback);
    return button;
}

Fl_Input* TextField(int x, int y, int w) {
    auto* input = new Fl_Input(x, y, w, kRowHeight);
    input->textsize(kLabelSize);
    return input;
}

bool IsChecked(Fl_Widget* widget) {
    // The cast is unchecked, so this may only be used in callbacks attached to check buttons, as
    // those made by CheckBox are.
    return static_cast<Fl_Check_Button*>(widget)->value() != 0;
}
int IndexOf(void* data) {
    // Reverses IndexData. The destination's number itself travels in the callback's user data
    // pointer, so nothing is allocated or freed and the pointer must never be dereferenced.
    return static_cast<int>(reinterpret_cast<fl_intptr_t>(data));
}
void* IndexData(int index) {
    return reinterpret_cast<void*>(static_cast<fl_intptr_t>(index));
}

// When a port field's number is taken: at the end of an edit, not at every
// keystroke (see OnDTrackPort).
constexpr Fl_When kPortFieldWhen = static_cast<Fl_When>(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);

// The port a field's text shows now: a whole decimal number from 1 to
// 65535 and nothing else, so that "7625.9" is no port rather than 7625.
bool TypedPort(const Fl_Value_Input& field, int& port) {
    // Reads the text in the inner input and not the field's value(), because the value follows
    // only when an edit is taken, while the text is what the user sees.
    const zavclient::DecimalText typed = zavclient::ReadDecimal(field.input.value(), true);
    if (!typed.complete || !zavclient::IsUdpPort(typed.value)) return false;
    // The output argument is written only on success. Callers start it at 0, which is not a port,
    // and can tell from that whether a number was read.
    port = zavclient::ClampedInt(typed.value, zavclient::kLowestPort, zavclient::kHighestPort);
    return true;
}

// Empty leaves a destination unused; anything else must be an address.
bool IsUsableClientAddress(const std::string& text) {
    return text.empty() || zavclient::IsIPv4Address(text);
}
bool IsUsableMulticastAddress(const std::string& text) {
    return text.empty() || zavclient::IsIPv4MulticastAddress(text);
}

void OnReachBatons(Fl_Widget* widget, void*) {
    VRPNOutput::Instance().SetReachBatonsEnabled(IsChecked(widget));
}
void OnMergeStreams(Fl_Widget* widget, void*) {
    VRPNOutput::Instance().SetReachBatonsMerged(IsChecked(widget));
}
void OnCustomConfig(Fl_Widget* widget, void*) {
    VRPNOutput::Instance().SetConfigFileEnabled(IsChecked(widget));
}
void OnBrowseConfig(Fl_Widget*, void*) {
    // The chosen path is only shown here; OnVRPNStart passes the field's text to the output, and
    // so also picks up a path edited afterwards.
    const std::string file = ChooseVRPNConfigFile(VRPNOutput::Instance());
    if (Fl_Input* input = ClientUI::Instance().vrpnConfigInput) input->value(file.c_str());
}
void OnVRPNStart(Fl_Widget* widget, void*) {
    VRPNOutput& vrpn = VRPNOutput::Instance();
    // One button both starts and stops. The output's own state decides which, not the label, so a
    // label that is out of date cannot reverse the action.
    if (vrpn.IsRunning()) {
        vrpn.Stop();
        widget->label("Start");
    } else {
        // The configuration file is the one the field shows: a path typed
        // into it counts as much as one chosen with "...".
        if (Fl_Input* input = ClientUI::Instance().vrpnConfigInput)
            vrpn.SetConfigFile(input->value());
        // A failed start leaves the output stopped; the output says why.
        vrpn.Start(VRPNStartPort());
        // The label is taken from the state after the attempt, so a failed start leaves "Start" on
        // the button.
        widget->label(vrpn.IsRunning() ? "Stop" : "Start");
    }
    RequestUIRefresh();
}

// An edit takes effect only once the field holds a usable text, so a
// half-typed address never replaces the stored one.
void OnDTrackAddressEdit(Fl_Widget* widget, void* data) {
    const std::string text = static_cast<Fl_Input*>(widget)->value();
    if (IsUsableClientAddress(text)) DTrackOutput::Instance().SetAddress(IndexOf(data), text);
}
// A port field's number is taken when the edit ends (Enter or leaving the
// field), and only when it is a port, so that neither the prefix of a longer
// number nor a number that is not a port is ever stored; "Start" reads the
// fields' texts again and names one that is not a port.
void OnDTrackPort(Fl_Widget* widget, void* data) {
    int port = 0;
    // When the text is no port the stored number stays as it was and no message appears; the
    // complaint is left to ReadPort when output is started.
    if (TypedPort(*static_cast<Fl_Value_Input*>(widget), port))
        DTrackOutput::Instance().SetPort(IndexOf(data), port);
}
void OnDTrackMulticastEdit(Fl_Widget* widget, void*) {
    const std::string text = static_cast<Fl_Input*>(widget)->value();
    if (IsUsableMulticastAddress(text)) DTrackOutput::Instance().SetMulticastAddress(text);
}
void OnDTrackMulticastPort(Fl_Widget* widget, void*) {
    int port = 0;
    if (TypedPort(*static_cast<Fl_Value_Input*>(widget), port))
        DTrackOutput::Instance().SetMulticastPort(port);
}

// The port of a used destination, read from the field's text as it shows
// now (an edit need not have ended with Enter or Tab): it must be a UDP port
// written as a whole decimal number. False (after naming the text as typed
// and the destination) when it is not.
bool ReadPort(Fl_Value_Input* field, const std::string& destination, int& port) {
    if (TypedPort(*field, port)) return true;
    std::string shown = field->input.value();
    // Blanks are trimmed for the message only. With nothing but blanks the first search finds no
    // position and the erase empties the string; the second then yields npos + 1, which is 0, and
    // erasing from 0 in an empty string is allowed.
    shown.erase(0, shown.find_first_not_of(" \t"));
    shown.erase(shown.find_last_not_of(" \t") + 1);
    // For " 70000 " at the second client this reads "Invalid UDP port 70000 for client 2: please
    // enter a port from 1 to 65535". A blank field gives "No UDP port for client 2" with the same
    // ending.
    const std::string text = (shown.empty() ? "No UDP port" : "Invalid UDP port " + shown) +
                             " for " + destination + ": please enter a port from " +
                             std::to_string(zavclient::kLowestPort) + " to " +
                             std::to_string(zavclient::kHighestPort);
    // The text contains what the user typed, so it is passed as an argument and not as the format;
    // a "%" in it is then printed as it stands.
    zavclient::ShowMessage("DTrack", "%s", text.c_str());
    return false;
}

// Stores the destinations in order until the first unusable one; false
// (after telling the user) when there is one.
bool StoreDTrackAddresses(ClientUI& ui, DTrackOutput& dtrack) {
    // There is no rollback. If client 2 is refused, client 1 already has its new values, while
    // clients 2 and 3 and the multicast group keep their stored ones.
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        Fl_Input* input = ui.DTrackAddressInput(i);
        // A field that does not exist counts as empty, which means an unused destination.
        const std::string text = input != nullptr ? input->value() : "";
        if (!IsUsableClientAddress(text)) {
            zavclient::ShowMessage("DTrack",
                                   "Please enter a valid client address before enabling DTrack "
                                   "output or leave the field empty");
            return false;
        }
        Fl_Value_Input* field = ui.DTrackPortInput(i);
        int port = 0;
        // The port matters only with an address. Beside an empty address even an unusable port
        // text is passed over, and the stored port is kept.
        if (!text.empty() && field != nullptr &&
            !ReadPort(field, "client " + std::to_string(i + 1), port))
            return false;
        // Stored only after both address and port have passed, so a refused port does not leave a
        // new address paired with the old port.
        dtrack.SetAddress(i, text);
        // 0 means that no port was read above; it cannot be a typed one, since TypedPort accepts
        // nothing below 1.
        if (port != 0) dtrack.SetPort(i, port);
    }
    const std::string group =
        ui.dtrackMulticastInput != nullptr ? ui.dtrackMulticastInput->value() : "";
    if (!IsUsableMulticastAddress(group)) {
        zavclient::ShowMessage(
            "DTrack",
            "Please enter a valid multicast address before enabling DTrack or leave the field "
            "empty");
        return false;
    }
    // The multicast group follows the same rule as the clients: its port is read only when a group
    // address is given, and both are stored after both checks.
    int groupPort = 0;
    if (!group.empty() && ui.dtrackMulticastPortInput != nullptr &&
        !ReadPort(ui.dtrackMulticastPortInput, "the multicast address", groupPort))
        return false;
    dtrack.SetMulticastAddress(group);
    if (groupPort != 0) dtrack.SetMulticastPort(groupPort);
    return true;
}

void OnDTrackStart(Fl_Widget* widget, void*) {
    DTrackOutput& dtrack = DTrackOutput::Instance();
    // Stopping comes first and does not look at the fields, so an unfinished address cannot keep
    // the user from switching the output off.
    if (dtrack.IsRunning()) {
        dtrack.Stop();
        widget->label("Start");
        RequestUIRefresh();
        return;
    }
    // StoreDTrackAddresses has already told the user what is wrong, so there is no second message
    // here.
    if (!StoreDTrackAddresses(ClientUI::Instance(), dtrack)) return;
    // Each field may be empty on its own, so the checks above also pass with no destination at
    // all; a refusal by Start is answered with a request for an address.
    if (!dtrack.Start()) {
        zavclient::ShowMessage("DTrack",
                               "Please enter a valid client address before enabling DTrack output");
        return;
    }
    if (dtrack.IsRunning()) widget->label("Stop");
    RequestUIRefresh();
}

void OnLogFileChanged(Fl_Widget* widget, void*) {
    TrackLogOutput::Instance().SetFile(static_cast<Fl_Output*>(widget)->value());
}
void OnBrowseLogFile(Fl_Widget*, void*) {
    TrackLogOutput& log = TrackLogOutput::Instance();
    log.ChooseFile();
    // The name is read back from the log instead of being taken from the dialog, so the field
    // shows the file the log really holds.
    if (Fl_Output* field = ClientUI::Instance().logFileOutput) field->value(log.GetFile().c_str());
}
void OnTimestampFile(Fl_Widget* widget, void*) {
    TrackLogOutput::Instance().SetTimestampFile(IsChecked(widget));
}
void OnRelativeTimestamp(Fl_Widget* widget, void*) {
    TrackLogOutput::Instance().SetRelativeTimestamp(IsChecked(widget));
}
void OnFramesToLog(Fl_Widget* widget, void*) {
    auto* input = static_cast<Fl_Value_Input*>(widget);
    // The limits come from the field's bounds, 0 and 10000000 as set in BuildInterfacingPage, and
    // both fit an int. Changing the bounds there is enough to change what is accepted here.
    const int frames = zavclient::ClampedInt(input->value(), static_cast<int>(input->minimum()),
                                             static_cast<int>(input->maximum()));
    // The field is rewritten only when the number taken differs from the one it holds, so the user
    // sees the count that is really used.
    if (frames != input->value()) input->value(frames);
    TrackLogOutput::Instance().SetFramesToLog(frames);
}

// Every press checks the separators first, also the one that stops the log:
// a refusal leaves the log as it is.
void OnLogStart(Fl_Widget* widget, void*) {
    ClientUI& ui = ClientUI::Instance();
    const std::string value = ui.valueSeparatorInput ? ui.valueSeparatorInput->value() : "";
    const std::string decimal = ui.decimalSeparatorInput ? ui.decimalSeparatorInput->value() : "";
    // A null result means that the two separators can be used; otherwise the result is the text to
    // show. They are checked as a pair before either is stored, so a refusal changes neither.
    if (const char* problem = tracklog::SeparatorProblem(value, decimal)) {
        zavclient::ShowMessage("Logging", "%s", problem);
        return;
    }
    TrackLogOutput& log = TrackLogOutput::Instance();
    // Both are set before the log starts, because the separator fields have no callback of their
    // own and this press is the only place here that passes their text on.
    log.SetValueSeparator(value);
    log.SetDecimalSeparator(decimal);
    if (log.IsRunning()) {
        log.Stop();
        // -1 is the one result of Start that is treated as a failure. The message names the file
        // shown in the field.
        widget->label("Start");
    } else if (log.Start() == -1) {
        const char* file = ui.logFileOutput != nullptr ? ui.logFileOutput->value() : "";
        zavclient::ShowMessage("Logging", "Cannot open %s.", file);
    }
    RequestUIRefresh();
}

}  // namespace

Fl_Input* ClientUI::DTrackAddressInput(int index) const {
    Fl_Input* const inputs[] = {dtrackAddressInput0, dtrackAddressInput1, dtrackAddressInput2};
    // Any other index gives null, which StoreDTrackAddresses takes as an empty field. The table
    // holds three entries to match DTrackOutput::kDestinations; a larger count would leave the
    // extra destinations without a field.
    return index >= 0 && index < 3 ? inputs[index] : nullptr;
}

Fl_Value_Input* ClientUI::DTrackPortInput(int index) const {
    Fl_Value_Input* const inputs[] = {dtrackPortInput0, dtrackPortInput1, dtrackPortInput2};
    return index >= 0 && index < 3 ? inputs[index] : nullptr;
}

// Places three panels at fixed coordinates, with neither a pack nor StackPanel to move them: VRPN
// above DTrack on the left, logging on the right. Each block computes its own x, field x and y,
// and ends its panel before the next block opens one. A row that grows therefore means shifting by
// hand the offsets below it and, on the left, the second panel.
void ClientUI::BuildInterfacingPage() {
    interfacingPage = BeginPage("Interfacing", 1015);

    // Left column, VRPN panel.
    {
        const int x = kIfLeftX + 15;
        // Fields start 150 pixels after the labels, at 185, and the widest end 299 or 300 pixels
        // later. The offsets 274, 299 - 110 and the like keep the small buttons flush with that
        // right edge.
        const int fieldX = x + kIfLabelWidth;
        const int y = kColumnY;
        auto* panel = new Flu_Simple_Group(kIfLeftX, y, 475, 286, "VRPN:");
        RowLabel(x, y + kPanelTitleGap, kIfLabelWidth, "Server address: ");
        vrpnAddressChoice = new VRPNAddressSelector(fieldX, y + kPanelTitleGap, 299, kRowHeight);
        vrpnAddressChoice->textsize(kLabelSize);
        RowLabel(x, y + 55, kIfLabelWidth, "Enable Reach Baton(s):");
        reachBatonsCheck = CheckBox(fieldX, y + 55, OnReachBatons);
        RowLabel(fieldX + 80, y + 55, 100, "Merge streams:");
        mergeStreamsCheck = CheckBox(fieldX + 180, y + 55, OnMergeStreams);
        RowLabel(x, y + 85, kIfLabelWidth, "Connections:");
        vrpnClientList = new VRPNList(fieldX, y + 85, 299, 64);
        vrpnClientList->textsize(kLabelSize);
        Rule(x, y + 158, 450);
        RowLabel(x, y + 166, kIfLabelWidth, "Use custom configuration");
        vrpnCustomConfigCheck = CheckBox(fieldX, y + 166, OnCustomConfig);
        RowLabel(x, y + 196, kIfLabelWidth, "Configuration file:");
        // The field gets no callback; OnVRPNStart reads its text when the output is started.
        vrpnConfigInput = TextField(fieldX, y + 196, 269);
        vrpnConfigBrowseButton = new Fl_Button(fieldX + 274, y + 196, 25, kRowHeight, "...");
        vrpnConfigBrowseButton->callback(OnBrowseConfig);
        Rule(x, y + 231, 450);
        reachBatonCountText = new Fl_Box(x, y + 245, 300, 18, "Connected to XXX Reach Batons");
        reachBatonCountText->labelsize(9);
        reachBatonCountText->labelfont(FL_HELVETICA_ITALIC);
        reachBatonCountText->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
        vrpnStartButton = StartButton(fieldX + 299 - 110, y + 241, 24, OnVRPNStart);
        panel->end();
    }

    // Left column, DTrack panel below the VRPN one.
    {
        const int x = kIfLeftX + 15;
        const int fieldX = x + kIfLabelWidth;
        // Below the VRPN panel: 65 + 286 + 15 = 366. The 286 repeats that panel's height and must
        // change with it.
        const int y = kColumnY + 286 + 15;
        auto* panel = new Flu_Simple_Group(kIfLeftX, y, 475, 309, "DTrack:");
        const char* const labels[] = {
            "Client 1 address: ", "Client 2 address: ", "Client 3 address: "};
        // The tables hold the addresses of the members, so the loop can fill dtrackAddressInput0
        // to 2 and the matching port members by index. Both tables and the labels have three
        // entries, so kDestinations must not be raised without adding to all of them.
        Fl_Input** addresses[] = {&dtrackAddressInput0, &dtrackAddressInput1, &dtrackAddressInput2};
        Fl_Value_Input** ports[] = {&dtrackPortInput0, &dtrackPortInput1, &dtrackPortInput2};
        for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
            const int rowY = y + kPanelTitleGap + 30 * i;
            RowLabel(x, rowY, kIfLabelWidth, labels[i]);
            Fl_Input* address = TextField(fieldX, rowY, 214);
            // Every keystroke is reported, and OnDTrackAddressEdit decides which texts are
            // complete enough to store.
            address->when(FL_WHEN_CHANGED);
            address->callback(OnDTrackAddressEdit, IndexData(i));
            Fl_Value_Input* port =
                new zavclient::DecimalValueInput(fieldX + 219, rowY, 65, kRowHeight);
            port->textsize(kLabelSize);
            port->when(kPortFieldWhen);
            port->callback(OnDTrackPort, IndexData(i));
            *addresses[i] = address;
            *ports[i] = port;
        }
        // The fourth row of the same 30-pixel grid: the clients stand at 391, 421 and 451, the
        // multicast address at 481.
        const int groupY = y + kPanelTitleGap + 90;
        RowLabel(x, groupY, kIfLabelWidth, "Multicast address: ");
        dtrackMulticastInput = TextField(fieldX, groupY, 214);
        dtrackMulticastInput->when(FL_WHEN_CHANGED);
        dtrackMulticastInput->callback(OnDTrackMulticastEdit);
        dtrackMulticastPortInput =
            new zavclient::DecimalValueInput(fieldX + 219, groupY, 65, kRowHeight);
        dtrackMulticastPortInput->textsize(kLabelSize);
        dtrackMulticastPortInput->when(kPortFieldWhen);
        dtrackMulticastPortInput->callback(OnDTrackMulticastPort);
        RowLabel(x, y + 150, kIfLabelWidth, "Output:");
        // The list applies its own checks to the output's line flags.
        dtrackOptionsList = new DTrackOutputOptions(fieldX, y + 150, 300, 87);
        Rule(x, y + 248, 450);
        dtrackStartButton = StartButton(fieldX + 299 - 110, y + 260, 24, OnDTrackStart);
        panel->end();
    }

    // Right column, logging panel.
    {
        const int x = kIfRightX + 15;
        const int fieldX = x + kIfLabelWidth;
        const int y = kColumnY;
        auto* panel = new Flu_Simple_Group(kIfRightX, y, 485, 359, "Logging:");
        RowLabel(x, y + kPanelTitleGap, kIfLabelWidth, "Output file:");
        logFileOutput = new Fl_Output(fieldX, y + kPanelTitleGap, 269, kRowHeight);
        logFileOutput->textsize(kLabelSize);
        logFileOutput->color(FL_LIGHT2);
        logFileOutput->callback(OnLogFileChanged);
        logFileBrowseButton =
            new Fl_Button(fieldX + 274, y + kPanelTitleGap, 25, kRowHeight, "...");
        logFileBrowseButton->callback(OnBrowseLogFile);
        RowLabel(x, y + 55, kIfLabelWidth, "Add Timestamp to file:");
        timestampFileCheck = CheckBox(fieldX, y + 55, OnTimestampFile);
        Rule(x, y + 88, 455);
        RowLabel(x, y + 96, kIfLabelWidth, "Log Relative Timestamp:");
        relativeTimestampCheck = CheckBox(fieldX, y + 96, OnRelativeTimestamp);
        RowLabel(x, y + 126, kIfLabelWidth, "Output options:");
        logOptionsList = new TrackLogOutputOptions(fieldX, y + 126, 300, 50);
        TrackLogOutput& log = TrackLogOutput::Instance();
        RowLabel(x, y + 184, kIfLabelWidth, "Value separator:");
        valueSeparatorInput = TextField(fieldX, y + 184, 300);
        // Starting from the log's present separators means that a press of "Start" without an edit
        // hands the same ones back.
        valueSeparatorInput->value(log.GetValueSeparator().c_str());
        RowLabel(x, y + 214, kIfLabelWidth, "Decimal separator:");
        decimalSeparatorInput = TextField(fieldX, y + 214, 300);
        decimalSeparatorInput->value(log.GetDecimalSeparator().c_str());
        RowLabel(x, y + 244, kIfLabelWidth, "Frames to log:");
        framesToLogInput = new zavclient::DecimalValueInput(fieldX, y + 244, 299, kRowHeight);
        framesToLogInput->textsize(kLabelSize);
        // OnFramesToLog reads these bounds back as its limits. The lower one has to stay 0, which
        // stands for logging without an end, as the hint below tells the user.
        framesToLogInput->bounds(0, 10000000);
        framesToLogInput->step(1);
        framesToLogInput->value(0);
        framesToLogInput->callback(OnFramesToLog);
        auto* hint =
            new Fl_Box(fieldX, y + 270, 299, 16, "(set to zero to log data until canceled)");
        hint->labelsize(10);
        hint->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
        Rule(x, y + 296, 455);
        logStartButton = StartButton(fieldX + 300 - 110, y + 310, 25, OnLogStart);
        panel->end();
    }

    // Added after the three panels have been ended, so that the page is the current group and the
    // edge becomes its direct child, as a group's resizable has to be. The strip takes up the
    // extra width, so the panels keep theirs when the window grows.
    AddResizableEdge(interfacingPage);
    interfacingPage->end();
}
