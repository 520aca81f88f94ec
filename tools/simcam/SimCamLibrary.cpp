// The plug-in library's entry points: the class manifest the plug-in loader
// reads, and the ground truth for tests.

#include <Poco/ClassLibrary.h>

#include "simcam/SimCamTruth.h"
#include "simcam/SimulatedCamera.h"

POCO_BEGIN_MANIFEST(Norvek::IPlugin)
POCO_EXPORT_INTERFACE(simcam::SimulatedCamera, "SimulatedCamera")
POCO_END_MANIFEST

extern "C" __attribute__((visibility("default"))) int SimCamGroundTruth(Norvek::IPlugin* plugin,
                                                                        SimCamTruth* out) {
    auto* camera = dynamic_cast<simcam::SimulatedCamera*>(plugin);
    if (camera == nullptr || out == nullptr) return 0;
    camera->GroundTruth(*out);
    return 1;
}
