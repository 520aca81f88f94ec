#include "views/CameraWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>

#include <memory>
#include <string>
#include <vector>

#include "base/Fl_Center_Window.h"
#include "base/Fl_Mac_Button.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/CameraConfiguration.h"
#include "views/CamThread.h"
#include "views/CameraView.h"

namespace zavclient {

namespace {

constexpr const char* kTitle = "Camera images";
// How often the camera thread's copy of the selection is brought in step
// while the window is shown (the main window's "Unit:" choices may change
// the selected group at any time).
constexpr double kSelectionSyncSeconds = 0.1;

// The window and what belongs to it; main thread only. The thread reads
// only `selection`.
struct CameraWindowState {
    Fl_Center_Window* window = nullptr;
    Fl_Choice* groupChoice = nullptr;
    CameraView* left = nullptr;
    CameraView* right = nullptr;
    Fl_Check_Button* rotateLeft = nullptr;
    Fl_Check_Button* rotateRight = nullptr;
    Fl_Mac_Button* close = nullptr;
    std::unique_ptr<CamThread> thread;
    CamThreadSelection selection;
    // The group index last shown in the group choice.
    int shownGroup = -1;
};

CameraWindowState& State() {
    static CameraWindowState state;
    return state;
}

void SyncSelection() {
    CameraWindowState& state = State();
    state.selection.unitId = GetSelectedUnitId();
    state.selection.groupIndex = GetSelectedGroupIndex();
    state.selection.groupCount = static_cast<int>(GetSelectedUnitGroups().size());
}

// Shows a change of the selected group (made here or in the main window)
// in the group choice; the views draw black without a group, so they are
// drawn again.
void ShowSelectedGroupInChoice() {
    CameraWindowState& state = State();
    const int group = GetSelectedGroupIndex();
    if (state.window == nullptr || group == state.shownGroup) return;
    state.shownGroup = group;
    state.groupChoice->value(group);
    state.left->redraw();
    state.right->redraw();
}

void SyncSelectionTick(void*) {
    SyncSelection();
    ShowSelectedGroupInChoice();
    Fl::repeat_timeout(kSelectionSyncSeconds, &SyncSelectionTick);
}

void OnClose(Fl_Widget*, void*) {
    CloseCameraWindow();
}

void OnGroupChosen(Fl_Widget* widget, void*) {
    SetSelectedGroupIndex(static_cast<Fl_Choice*>(widget)->value());
    SyncSelection();
    ShowSelectedGroupInChoice();
    RequestUIRefresh();
}

void OnRotate(Fl_Widget* widget, void* view) {
    static_cast<CameraView*>(view)->SetRotated(static_cast<Fl_Check_Button*>(widget)->value() != 0);
}

// The selected unit's image size; false (and a message) when it cannot be
// read or gives no size.
bool ReadImageSize(int& width, int& height) {
    CameraConfiguration configuration;
    const std::uint32_t unitId = GetSelectedUnitId();
    ZAVInterface* zav = GetZAVInterface();
    const int result =
        unitId != 0 && zav != nullptr
            ? CallUnit([&] { return zav->GetCameraConfiguration(unitId, configuration); })
            : ZAVInterface::kResultUnknownUnit;
    if (result != ZAVInterface::kResultOk || configuration.resolution.x <= 0 ||
        configuration.resolution.y <= 0) {
        ShowMessage(kTitle,
                    "The camera images cannot be shown: the camera configuration of the "
                    "selected unit cannot be read.");
        return false;
    }
    width = configuration.resolution.x;
    height = configuration.resolution.y;
    return true;
}

Fl_Check_Button* AddRotateButton(int x, int y, CameraView* view) {
    auto* button = new Fl_Check_Button(x, y, 90, 25, "Rotate image");
    button->labelsize(11);
    button->callback(&OnRotate, view);
    return button;
}

void BuildWindow(int imageWidth, int imageHeight) {
    CameraWindowState& state = State();
    const CameraWindowLayout layout = ComputeCameraWindowLayout(imageWidth, imageHeight);
    const int d = layout.viewWidth;
    const int c = layout.viewHeight;
    auto* window = new Fl_Center_Window(layout.windowWidth, layout.windowHeight, kTitle);
    window->callback(&OnClose);

    state.groupChoice = new Fl_Choice(20, 20, 200, 25, "Unit:");
    state.groupChoice->align(FL_ALIGN_TOP_LEFT);
    state.groupChoice->labelsize(12);
    state.groupChoice->callback(&OnGroupChosen);

    auto* views = new Fl_Group(20, 50, 2 * d + 5, c);
    auto* leftGroup = new Fl_Group(20, 50, d, c);
    state.left = new CameraView(20, 50, d, c, imageWidth, imageHeight);
    leftGroup->end();
    auto* rightGroup = new Fl_Group(d + 25, 50, d, c);
    state.right = new CameraView(d + 25, 50, d, c, imageWidth, imageHeight);
    rightGroup->end();
    views->end();
    state.left->SetImageShownCallback(&ShowSelectedGroupInChoice);
    state.right->SetImageShownCallback(&ShowSelectedGroupInChoice);

    state.rotateLeft = AddRotateButton(20, c + 55, state.left);
    state.rotateRight = AddRotateButton(d + 25, c + 55, state.right);
    state.close = new Fl_Mac_Button(2 * d - 65, c + 85, 90, 25, "Close");
    state.close->labelsize(11);
    state.close->callback(&OnClose);

    window->end();
    window->resizable(views);
    window->size_range(layout.windowWidth, layout.windowHeight);
    state.window = window;
}

void FillGroupChoice() {
    CameraWindowState& state = State();
    state.groupChoice->clear();
    std::vector<CameraGroup> groups;
    ZAVInterface* zav = GetZAVInterface();
    const std::uint32_t unitId = GetSelectedUnitId();
    if (zav != nullptr) CallUnit([&] { return zav->GetCameraGroups(unitId, groups); });
    for (const CameraGroup& group : groups) {
        // add() parses its text as a menu path: a placeholder is added and its
        // text then replaced, which takes the group's name as it stands.
        const int index = state.groupChoice->add("x", 0, nullptr, nullptr, 0);
        state.groupChoice->replace(index, group.name.c_str());
    }
    state.shownGroup = GetSelectedGroupIndex();
    state.groupChoice->value(state.shownGroup);
}

}  // namespace

CameraWindowLayout ComputeCameraWindowLayout(int imageWidth, int imageHeight) {
    CameraWindowLayout layout;
    if (imageWidth <= 0 || imageHeight <= 0) return layout;
    const float w = static_cast<float>(imageWidth);
    const float h = static_cast<float>(imageHeight);
    int c = static_cast<int>(h * 480.0f / w);
    int d = 480;
    if (c >= 370) {
        c = 370;
        d = static_cast<int>(w * 370.0f / h);
    }
    layout.viewWidth = d;
    layout.viewHeight = c;
    layout.windowWidth = 2 * d + 45;
    layout.windowHeight = c + 130;
    return layout;
}

CameraWindowParts GetCameraWindowParts() {
    CameraWindowState& state = State();
    CameraWindowParts parts;
    parts.window = state.window;
    parts.groupChoice = state.groupChoice;
    parts.left = state.left;
    parts.right = state.right;
    parts.rotateLeft = state.rotateLeft;
    parts.rotateRight = state.rotateRight;
    parts.close = state.close;
    parts.thread = state.thread.get();
    return parts;
}

void DestroyCameraWindowForTesting() {
    CameraWindowState& state = State();
    CloseCameraWindow();
    // Deleting the window deletes every widget in it.
    delete state.window;
    state.window = nullptr;
    state.groupChoice = nullptr;
    state.left = nullptr;
    state.right = nullptr;
    state.rotateLeft = nullptr;
    state.rotateRight = nullptr;
    state.close = nullptr;
    state.shownGroup = -1;
}

}  // namespace zavclient

using zavclient::CameraWindowState;

void OpenCameraWindow() {
    CameraWindowState& state = zavclient::State();
    if (state.window != nullptr && state.window->shown()) return;
    int imageWidth = 0;
    int imageHeight = 0;
    if (!zavclient::ReadImageSize(imageWidth, imageHeight)) return;
    if (state.window == nullptr) zavclient::BuildWindow(imageWidth, imageHeight);
    zavclient::FillGroupChoice();
    state.window->show();
    zavclient::SyncSelection();
    Fl::add_timeout(zavclient::kSelectionSyncSeconds, &zavclient::SyncSelectionTick);
    state.thread = std::make_unique<zavclient::CamThread>(state.left, state.right, state.selection);
    state.thread->StartThread();
    RequestUIRefresh();
}

void CloseCameraWindow() {
    CameraWindowState& state = zavclient::State();
    if (state.window == nullptr) return;
    // The destructor ends the loop and waits for it, so no pass runs once
    // the window is hidden; the loop's end switches the transfer off.
    state.thread.reset();
    Fl::remove_timeout(&zavclient::SyncSelectionTick);
    state.window->hide();
    RequestUIRefresh();
}

bool IsCameraWindowShown() {
    const CameraWindowState& state = zavclient::State();
    return state.window != nullptr && state.window->shown();
}
