#pragma once
// The camera image window's entry points; the window itself is not built
// yet, so it is never shown.

void CloseCameraWindow();
bool IsCameraWindowShown();
