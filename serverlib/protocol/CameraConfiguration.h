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

// The values a camera configuration holds where the cameras report nothing
// of their own: the tracking server starts from them before it fills in
// what its camera plug-in reports, and a client takes them for servers too
// old to report a configuration.
inline void FillDefaultCameraConfiguration(CameraConfiguration& configuration) {
    configuration.interface = 0;
    configuration.sharpness = 0.0f;
    configuration.exposure = 7.0f;
    configuration.shutter = 32.0f;
    configuration.brightness = 255.0f;
    configuration.gain = 50.0f;
    configuration.sensor_shift = 56;
    configuration.resolution = TPoint<int>(640, 480);
    configuration.shutter_range = TPoint<float>(8.0f, 32.0f);
    configuration.trigger_frequency = 55.0f;
    configuration.trigger_duration = 2.0f;
    configuration.illumination_intensity = 0;
    configuration.illumination_range = TPoint<float>(0.0f, 15.0f);
    configuration.supported_framerates.assign(1, 55.0f);
}
