/*
 * Builds one fixed TrackerData in memory, without randomness or shared state, so calls with the
 * same sequence number yield equal frames.
 */
#pragma once
// The tracking frame that the channel and client benchmarks send and decode:
// 4 targets and 40 loose points.

#include <string>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "protocol/TrackerData.h"

namespace benchframes {

inline TrackerData FourTargetFrame(int sequence = 0) {
    TrackerData d;
    d.timestamp = 1234.5678;
    d.seqnumber = sequence;
    for (int t = 0; t < 4; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        // The single digit of t completes the UUID's last group to 12 characters; a tenth target
        // would still fit, an eleventh would not.
        pose.uuid = "6c1f0a2e-5e1f-4a7d-b390-00000000000" + std::to_string(t);
        pose.id = t + 1;
        pose.transformation_matrix = TMatrix<float>::Identity();
        // Only this offset differs between the poses: 0.013 for t = 0 up to 0.313 for t = 3.
        pose.transformation_matrix.m[3] = 0.1f * static_cast<float>(t) + 0.013f;
        pose.transformation_matrix.m[7] = -0.42f;
        pose.transformation_matrix.m[11] = 2.1f;
        d.target_poses.push_back(pose);
    }
    for (int i = 0; i < 40; ++i) {
        DataPoint p;
        p.position = TVector<float>(0.01f * static_cast<float>(i) + 0.003f, -0.25f, 1.75f);
        p.id = i;
        // Runs from 0.125 at i = 0 to 0.164 at i = 39.
        p.residual = 0.125 + 0.001 * i;
        d.data_points.push_back(p);
    }
    return d;
}

}  // namespace benchframes
