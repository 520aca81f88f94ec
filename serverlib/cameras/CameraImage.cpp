/*
 * Gives a new camera image the same starting frame values in all three constructors.
 */
#include "cameras/CameraImage.h"

// The fields have no default initialisers, so each constructor must set all four.
CameraImage::CameraImage() : updated_(false), time_(0.0), frameid_(0), syncvalue_(-1.0) {}

CameraImage::CameraImage(unsigned w, unsigned h)
    : GreyscaleImage(w, h), updated_(false), time_(0.0), frameid_(0), syncvalue_(-1.0) {}

CameraImage::CameraImage(unsigned w, unsigned h, unsigned char* src)
    : GreyscaleImage(w, h, src), updated_(false), time_(0.0), frameid_(0), syncvalue_(-1.0) {}

CameraImage::~CameraImage() = default;
