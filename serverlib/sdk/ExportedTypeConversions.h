#pragma once
// Turns the tracking core's frame records into the records the application
// receives: target poses in the core's order with their points in ascending
// point id, the frame's points in the core's order, and each pose matrix as
// 16 floats in row-major order. The extended data (identified points) is not
// converted.

#include "protocol/DataPoint.h"
#include "protocol/TrackerData.h"
#include "zavsdk/Point.h"
#include "zavsdk/Target.h"
#include "zavsdk/TrackerData.h"

namespace Norvek {
namespace zavsdk {
namespace ExportedTypeConversions {

Point ToPoint(const DataPoint& point);
TargetPose ToTargetPose(const DevicePose& pose);
// A new record for the frame.
TrackerData TdErovazoData(const ::TrackerData& frame);

// Overwrites `out` with the frame, reusing its storage: once `out` has held
// a frame of the same shape (as many targets of the same names, as many
// points), nothing is allocated. `out` stays a valid record if an allocation
// fails part-way.
void ConvertInto(const ::TrackerData& frame, TrackerData& out);

}  // namespace ExportedTypeConversions
}  // namespace zavsdk
}  // namespace Norvek
