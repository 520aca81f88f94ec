#include "shell/CameraWindow.h"

void CloseCameraWindow() {}
bool IsCameraWindowShown() {
    return false;
}
