/*
 * Camera window entry points that do nothing; the window always counts as hidden.
 */
#include "shell/CameraWindow.h"

void OpenCameraWindow() {}
void CloseCameraWindow() {}
bool IsCameraWindowShown() {
    return false;
}
