#pragma once
// One camera frame's image with the values the camera attaches to it.

#include "cameras/GreyscaleImage.h"

class CameraImage : public GreyscaleImage {
public:
    CameraImage();
    CameraImage(unsigned w, unsigned h);
    CameraImage(unsigned w, unsigned h, unsigned char* src);
    ~CameraImage() override;

    double time() const { return time_; }
    void time(double t) { time_ = t; }
    unsigned frameid() const { return frameid_; }
    void frameid(unsigned id) { frameid_ = id; }
    double syncvalue() const { return syncvalue_; }
    void syncvalue(double v) { syncvalue_ = v; }
    bool updated() const { return updated_; }
    void set_updated(bool updated) { updated_ = updated; }

    // Public because the tracking core reads them directly.
    bool updated_;
    double time_;
    unsigned frameid_;
    double syncvalue_;
};
