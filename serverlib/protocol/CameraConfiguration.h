#pragma once
// The camera settings as exchanged with clients.

#include <vector>

#include "foundation/TPoint.h"

struct CameraConfiguration {
    int interface = 0;  // camera interface; the tracking server reports 0
    float sharpness = 0.0f;
    float exposure = 0.0f;
    float shutter = 0.0f;  // shutter time
    float brightness = 0.0f;
    float gain = 0.0f;
    int sensor_shift = 0;
    TPoint<int> resolution{0, 0};             // width (x) and height (y) in pixels
    TPoint<float> shutter_range{0.0f, 0.0f};  // smallest (x) and largest (y) shutter time
    float trigger_frequency = 0.0f;           // frame rate
    float trigger_duration = 0.0f;
    int illumination_intensity = 0;
    TPoint<float> illumination_range{0.0f, 0.0f};  // smallest (x) and largest (y)
    std::vector<float> supported_framerates;
};
