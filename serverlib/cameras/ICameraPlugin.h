#pragma once
// The interface through which the tracking core drives a unit's cameras.
// Camera plug-ins are shared libraries outside the system; they do the blob
// detection themselves and deliver each frame as 2D markers per camera, and
// camera images while image transfer is switched on. The loader creates them
// as IPlugin objects; an IPlugin pointer of category "Norvek::ICameraPlugin"
// is used as a camera plug-in unchanged.
//
// The order of the virtual operations is the binary contract with plug-ins
// built separately: new operations go only into the reserved slots.

#include <map>
#include <string>
#include <vector>

#include "cameras/CameraImage.h"
#include "cameras/IPlugin.h"
#include "cameras/Marker.h"
#include "foundation/ZavExport.h"
#include "protocol/CameraGroup.h"
#include "protocol/ImageTransferData.h"

namespace Poco {
class Logger;
}

namespace Norvek {

class ZAV_EXPORT ICameraPlugin : public IPlugin {
public:
    std::string GetCategory() const override { return "Norvek::ICameraPlugin"; }

    // Opens the cameras; false when they could not be started (GetStatus 8
    // then means: wait for them).
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    // While waiting for the cameras: false ends the wait.
    virtual bool IsPending() = 0;
    // Called on every pass while tracking is paused.
    virtual void Idle() = 0;
    // 0 running, 8 waiting for the cameras, 1 cameras disconnected, 2 no unit
    // found, 3 wrong camera count; any other value is a fault.
    virtual int GetStatus() = 0;
    // True when a new set of markers is ready.
    virtual bool HasNewFrame() = 0;
    // The current image of each camera whose transfer is on, by camera key.
    // The images stay the plug-in's; the caller copies them at once.
    virtual void GetImages(std::map<std::string, CameraImage*>& images) = 0;
    // Exactly one marker list per camera, by camera key; with any other count
    // the core drops the frame's markers.
    virtual void GetMarkers(std::map<std::string, MarkerList>& markers) = 0;
    virtual std::string GetLoggerName() = 0;
    // The logger of the name GetLoggerName gave.
    virtual void SetLogger(Poco::Logger& logger) = 0;
    // Pixels of every camera image.
    virtual int GetImageWidth() = 0;
    virtual int GetImageHeight() = 0;
    // Exactly -1.0 means: the plug-in list holds no settings for this camera
    // model.
    virtual double GetSensorPixelSize() = 0;
    // Mode 0 switches transfer off, any other value on.
    virtual void SetImageTransfer(const std::string& key, ImageTransferMode mode) = 0;
    virtual void SetGroupImageTransfer(unsigned int group, ImageTransferMode mode) = 0;
    // Cameras are indexed from 0.
    virtual int GetNumCameras() = 0;
    virtual int GetNumCameraGroups() = 0;
    virtual void ReservedCamera0() {}
    virtual void GetCameraGroups(std::vector<CameraGroup>& groups) = 0;
    // The key of camera index, which names its calibration file; 0 when it
    // exists, otherwise the camera is skipped.
    virtual int GetCameraKey(int index, std::string& key) = 0;
    virtual void ReservedCamera1() {}
    virtual void ReservedCamera2() {}
    virtual void ReservedCamera3() {}
    virtual void ReservedCamera4() {}
    virtual void ReservedCamera5() {}
    // Frames per second.
    virtual double GetFramerate() = 0;
    // 0 when the rate was accepted.
    virtual int SetFramerate(double framerate) = 0;
    virtual void GetSupportedFramerates(std::vector<double>& framerates) = 0;
    virtual double GetShutter() = 0;
    // 0 when the value was accepted.
    virtual int SetShutter(double shutter) = 0;
    virtual void GetShutterRange(double& minimum, double& maximum) = 0;
    virtual double GetPanelIntensity() = 0;
};

}  // namespace Norvek
