#pragma once
// The state of a target training run in one frame.

#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/DataPoint.h"
#include "protocol/ModelData.h"

struct TrainerData {
    int seqnumber = 0;  // frame sequence number, 0 to 31
    // 0 training goes on; 1 stopped, no pose in 5 frames in a row; 2 stopped,
    // more than 100 points; 3 stopped for another reason.
    int state = 0;
    // Current pose of the model being trained.
    TMatrix<float> transformation_matrix = TMatrix<float>::Identity();
    // The model as trained so far.
    ModelData model;
    // The trainer's 3D points of the frame.
    std::vector<DataPoint> data_points;
    // Per model point, the index of the frame's 3D point matched to it.
    std::vector<int> data_indices;
};
