#pragma once
// The tracking record of one camera frame and its parts: the pose of every
// target found, the frame's free 3D points and the extended tracking data.

#include <set>
#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "protocol/DataPoint.h"

// A flag and two image positions of one marker (extended tracking data).
struct CameraPoint {
    unsigned char flag = 0;
    TPoint<float> first_point{0.0f, 0.0f};
    TPoint<float> second_point{0.0f, 0.0f};
};

// One entry of the extended tracking data: a name and its image positions.
struct IdentifiedDataPoints {
    std::string name;
    std::vector<CameraPoint> camera_points;
};

// The pose of one tracked target.
struct DevicePose {
    std::string name;  // the target model's name
    std::string uuid;  // the target model's UUID text
    int id = 0;        // the target model's numeric id
    // Pose in the tracker's reference coordinate system.
    TMatrix<float> transformation_matrix = TMatrix<float>::Identity();
    // The target's matched points, by model point index. Not transmitted:
    // a reader leaves the set as it was.
    std::set<DataPoint> points;
};

// One frame of tracking results.
struct TrackerData {
    double timestamp = 0.0;  // the camera plug-in's time of the frame
    int seqnumber = 0;       // frame sequence number, 0 to 31
    std::vector<DevicePose> target_poses;
    std::vector<DataPoint> data_points;  // points of no found target
    // Extended tracking data; only peers of version 2.1 or later (major
    // above 1 and minor above 0) receive it.
    std::vector<IdentifiedDataPoints> identified_points;
};
