/*
 * Turns protocol records into JSON trees by composing overloads of ObjectToJson. Record encoders
 * fill a local object, call the encoders of nested records and lists, and move each finished part
 * into a shared pointer before storing it. Most then wrap the result under the record's name,
 * while points, vectors, markers and matrices stay unwrapped because they serve as member values.
 * The functions keep no state between calls, and the tree holds its own copies of the record's
 * numbers.
 */
#include "protocol/json/JSONSerialization.h"

#include <utility>

#include "protocol/json/JSONTree.h"

namespace JSONSerialization {

using JSONTree::Shared;
using JSONTree::Value;
using JSONTree::Wrap;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Wrappers repeat at each level, so a reader reaches a coordinate of a pose's point through
// TrackerData, TargetPoses[i], TargetPose, Points[j], DataPoint, position and x. Empty lists still
// produce empty arrays, so both list members are present in every result.
Object ObjectToJson(const TrackerData& data) {
    Object inner;
    inner.set("timestamp", Value(data.timestamp));
    inner.set("seqnumber", Value(data.seqnumber));
    Array poses;
    for (const DevicePose& pose : data.target_poses) {
        poses.add(Shared(ObjectToJson(pose)));
    }
    // The array is moved into the tree, so it has to be completely filled before this line.
    inner.set("TargetPoses", Shared(std::move(poses)));
    Array points;
    for (const DataPoint& point : data.data_points) {
        points.add(Shared(ObjectToJson(point)));
    }
    inner.set("Points", Shared(std::move(points)));
    return Wrap("TrackerData", std::move(inner));
}

Object ObjectToJson(const DevicePose& pose) {
    Object inner;
    inner.set("name", pose.name);
    inner.set("uuid", pose.uuid);
    inner.set("id", pose.id);
    inner.set("TransformationMatrix", Shared(ObjectToJson(pose.transformation_matrix)));
    Array points;
    // Points are written in the container's own iteration order; nothing is sorted here.
    for (const DataPoint& point : pose.points) {
        points.add(Shared(ObjectToJson(point)));
    }
    inner.set("Points", Shared(std::move(points)));
    return Wrap("TargetPose", std::move(inner));
}

Object ObjectToJson(const DataPoint& point) {
    Object inner;
    // Copying into a marker selects the overload that writes three components; the TVector
    // overload would add "w" to the output.
    const TTargetMarker<float> position{point.position.x, point.position.y, point.position.z};
    inner.set("position", Shared(ObjectToJson(position)));
    inner.set("id", Value(point.id));
    return Wrap("DataPoint", std::move(inner));
}

Object ObjectToJson(const TrackerStatus& status) {
    Object inner;
    // The mode travels as the character whose code is the byte, the status
    // as a plain number.
    inner.set("mode", std::string(1, static_cast<char>(status.mode)));
    inner.set("status", static_cast<unsigned int>(status.status));
    return Wrap("TrackerStatus", std::move(inner));
}

// Every setting goes through Value, so a floating-point setting that is not finite keeps its key
// with a null value instead of disappearing.
Object ObjectToJson(const TrackerConfiguration& configuration) {
    Object inner;
    inner.set("blobdetect_method", Value(configuration.blobdetect_method));
    inner.set("distance_eps", Value(configuration.distance_eps));
    inner.set("stereo_epi_eps", Value(configuration.stereo_epi_eps));
    inner.set("frame_distance_eps", Value(configuration.frame_distance_eps));
    inner.set("devpoints_to_match", Value(configuration.devpoints_to_match));
    inner.set("max_blobs", Value(configuration.max_blobs));
    return Wrap("TrackerConfiguration", std::move(inner));
}

// Scalar settings become plain members, while the resolution and the two ranges become nested
// objects with "x" and "y". The frame rates become an array in the container's order.
Object ObjectToJson(const CameraConfiguration& configuration) {
    Object inner;
    inner.set("interface", Value(configuration.interface));
    inner.set("sharpness", Value(configuration.sharpness));
    inner.set("exposure", Value(configuration.exposure));
    inner.set("shutter", Value(configuration.shutter));
    inner.set("brightness", Value(configuration.brightness));
    inner.set("gain", Value(configuration.gain));
    inner.set("sensor_shift", Value(configuration.sensor_shift));
    inner.set("resolution", Shared(ObjectToJson(configuration.resolution)));
    inner.set("shutter_range", Shared(ObjectToJson(configuration.shutter_range)));
    inner.set("trigger_frequency", Value(configuration.trigger_frequency));
    inner.set("trigger_duration", Value(configuration.trigger_duration));
    inner.set("illumination_intensity", Value(configuration.illumination_intensity));
    inner.set("illumination_range", Shared(ObjectToJson(configuration.illumination_range)));
    inner.set("supported_framerates", Shared(ContainerToJson(configuration.supported_framerates)));
    return Wrap("CameraConfiguration", std::move(inner));
}

Object ObjectToJson(const ExtrinsicParameters& parameters) {
    Array matrices;
    // A matrix's position in the output array is its index in the record; no other identification
    // is written, so the order must be kept.
    for (const TMatrix<float>& matrix : parameters.matrices) {
        matrices.add(Shared(ObjectToJson(matrix)));
    }
    Object inner;
    inner.set("matrices", Shared(std::move(matrices)));
    return Wrap("ExtrinsicParameters", std::move(inner));
}

Object ObjectToJson(const ModelList& list) {
    Object result;
    // The array sits directly under "TargetList", so calling Wrap here would add a level that
    // readers of this form do not expect.
    result.set("TargetList", Shared(ContainerToJson(list.names)));
    return result;
}

// The keys are singular but each holds a whole array. Entry i of one array belongs with entry i of
// the others, so no encoder step may drop or reorder entries.
Object ObjectToJson(const ExtendedModelList& list) {
    Object inner;
    inner.set("name", Shared(ContainerToJson(list.names)));
    inner.set("uuid", Shared(ContainerToJson(list.uuids)));
    inner.set("status", Shared(ContainerToJson(list.statuses)));
    inner.set("id", Shared(ContainerToJson(list.ids)));
    return Wrap("ExtendedModelList", std::move(inner));
}

Object ObjectToJson(const ModelStatusData& status) {
    Object inner;
    inner.set("name", status.name);
    inner.set("status", status.status);
    return Wrap("ModelStatusData", std::move(inner));
}

// The caller chooses the key, which lets the same matrix form appear under different member names.
Object ObjectToJson(const std::string& name, const TMatrix<float>& matrix) {
    Object result;
    result.set(name, Shared(ObjectToJson(matrix)));
    return result;
}

Object ObjectToJson(const std::string& name, const std::vector<unsigned int>& values) {
    Object result;
    result.set(name, Shared(ContainerToJson(values)));
    return result;
}

// Returns a bare array, so callers pass it through Shared before storing it. A non-finite element
// becomes null and still takes its place, keeping the count at 16; the matrix reader refuses such
// an array with "Invalid matrix."
Array ObjectToJson(const TMatrix<float>& matrix) {
    Array result;
    for (const float element : matrix.m) {
        result.add(Value(element));
    }
    return result;
}

Object ObjectToJson(const TPoint<int>& point) {
    Object result;
    result.set("x", Value(point.x));
    result.set("y", Value(point.y));
    return result;
}

Object ObjectToJson(const TPoint<float>& point) {
    Object result;
    result.set("x", Value(point.x));
    result.set("y", Value(point.y));
    return result;
}

// "w" has to stay in this form because the model reader requires all four keys in each point.
Object ObjectToJson(const TVector<float>& vector) {
    Object result;
    result.set("x", Value(vector.x));
    result.set("y", Value(vector.y));
    result.set("z", Value(vector.z));
    result.set("w", Value(vector.w));
    return result;
}

// The DataPoint encoder uses this form for its position, so a member added here also appears in
// tracker data and poses.
Object ObjectToJson(const TTargetMarker<float>& marker) {
    Object result;
    result.set("x", Value(marker.x));
    result.set("y", Value(marker.y));
    result.set("z", Value(marker.z));
    return result;
}

}  // namespace JSONSerialization
