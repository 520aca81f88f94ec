#pragma once
// The camera image window lives with the views; the shell reaches its entry
// points (OpenCameraWindow, CloseCameraWindow, IsCameraWindowShown) here.

#include "views/CameraWindow.h"
