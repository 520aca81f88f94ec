#pragma once
// The camera image window's entry points; the window itself is not built
// yet, so it is never shown.

// Opens the camera image window (the "View/Camera images" item); does
// nothing until the window is built.
void OpenCameraWindow();
void CloseCameraWindow();
bool IsCameraWindowShown();
