#pragma once
// JSON encoders of the protocol records, for the REST answers and event
// streams. Each encoder returns a new tree of the JSON library; the caller
// writes it out. Objects are made without key-order keeping, so their members
// are written in ascending byte order of their keys, and most record
// encoders put the record's members under one wrapper key naming the record.
//
// Floats stay single precision in the tree, so the writer gives the shortest
// text that reads back to the same float (0.1f is written as 0.1). A number
// that is not finite is written as null (JSONTree::Value), never as "nan" or
// "inf", which no JSON reader accepts.
//
// The JSON model format (the encoder of ModelData) is in
// protocol/json/JSONModelFormat.h.

#include <string>
#include <type_traits>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "protocol/json/JSONTree.h"

#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/DataPoint.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ModelData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerData.h"
#include "protocol/TrackerStatus.h"

namespace JSONSerialization {

// One marker position of a target model, as the REST target-marker answer
// lists them.
template <typename T>
struct TTargetMarker {
    T x;
    T y;
    T z;
};

// Wrapper "TrackerData": time stamp, sequence number, poses and free points.
// The extended tracking data is not written.
Poco::JSON::Object ObjectToJson(const TrackerData& data);
// Wrapper "TargetPose"; the pose's points in ascending order of their id.
Poco::JSON::Object ObjectToJson(const DevicePose& pose);
// Wrapper "DataPoint": "id" and "position" (x, y, z only).
Poco::JSON::Object ObjectToJson(const DataPoint& point);
// Wrapper "TrackerStatus": "mode" as a one-character string, "status" as a
// number.
Poco::JSON::Object ObjectToJson(const TrackerStatus& status);
Poco::JSON::Object ObjectToJson(const TrackerConfiguration& configuration);
Poco::JSON::Object ObjectToJson(const CameraConfiguration& configuration);
// Wrapper "ExtrinsicParameters": "matrices", one 16-number array each.
Poco::JSON::Object ObjectToJson(const ExtrinsicParameters& parameters);
// The single member "TargetList" with the names; no further wrapper.
Poco::JSON::Object ObjectToJson(const ModelList& list);
// Wrapper "ExtendedModelList": four parallel arrays, each as long as its
// list (their lengths are not checked against each other).
Poco::JSON::Object ObjectToJson(const ExtendedModelList& list);
Poco::JSON::Object ObjectToJson(const ModelStatusData& status);

// An object whose single member `name` holds the matrix's 16 numbers.
Poco::JSON::Object ObjectToJson(const std::string& name, const TMatrix<float>& matrix);
// An object whose single member `name` holds the integers.
Poco::JSON::Object ObjectToJson(const std::string& name, const std::vector<unsigned int>& values);

// The 16 numbers in storage order, row by row.
Poco::JSON::Array ObjectToJson(const TMatrix<float>& matrix);
Poco::JSON::Object ObjectToJson(const TPoint<int>& point);
Poco::JSON::Object ObjectToJson(const TPoint<float>& point);
// All four stored components "x", "y", "z" and "w".
Poco::JSON::Object ObjectToJson(const TVector<float>& vector);
Poco::JSON::Object ObjectToJson(const TTargetMarker<float>& marker);

// The elements of any container, in its order (numbers that are not finite
// as null).
template <typename Container,
          typename = std::void_t<typename Container::value_type, typename Container::iterator,
                                 typename Container::const_iterator>>
Poco::JSON::Array ContainerToJson(const Container& container) {
    Poco::JSON::Array array;
    for (const auto& element : container) {
        array.add(JSONTree::Value(element));
    }
    return array;
}

}  // namespace JSONSerialization
