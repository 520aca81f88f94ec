#pragma once
// The "Camera images" window: the live images of the two cameras of one
// camera group of the selected unit, side by side, each optionally turned
// by 180 degrees. One window for the process, built on first opening and
// kept when hidden; a camera thread runs exactly while it is shown.
//
// Every function here runs on the FLTK main thread.

#include <cstdint>

class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Window;

namespace zavclient {
class CameraView;
class CamThread;
}  // namespace zavclient

// Opens the window for the selected unit (the "View/Camera images" item).
// When the unit's camera configuration cannot be read, or gives no image
// size, a message says so and the window stays closed.
void OpenCameraWindow();
// Stops the camera thread (which switches the group's image transfer off),
// hides the window and asks for a refresh of the main window.
void CloseCameraWindow();
// The window exists and is shown.
bool IsCameraWindowShown();

namespace zavclient {

// The window's size for camera images of imageWidth x imageHeight, and the
// size of each of its two views.
struct CameraWindowLayout {
    int viewWidth = 0;
    int viewHeight = 0;
    int windowWidth = 0;
    int windowHeight = 0;
};
CameraWindowLayout ComputeCameraWindowLayout(int imageWidth, int imageHeight);

// The window's parts, for tests (null before the window is built).
struct CameraWindowParts {
    Fl_Window* window = nullptr;
    Fl_Choice* groupChoice = nullptr;
    CameraView* left = nullptr;
    CameraView* right = nullptr;
    Fl_Check_Button* rotateLeft = nullptr;
    Fl_Check_Button* rotateRight = nullptr;
    Fl_Button* close = nullptr;
    CamThread* thread = nullptr;  // null while closed
};
CameraWindowParts GetCameraWindowParts();
// Closes the window and deletes it, so that the next opening builds it
// anew (for tests: the product keeps the window for the process).
void DestroyCameraWindowForTesting();

}  // namespace zavclient
