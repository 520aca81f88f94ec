#pragma once
// The target that the training tests teach the trainer: six markers in its
// own frame (metres) whose constellation no stored model of the tests has,
// shared so that the closed-loop training test and the client's end-to-end
// training tests train the same target.

#include <vector>

#include "foundation/TVector.h"

namespace trainedtarget {

inline const std::vector<TVector<float>> kTrainedTarget = {
    TVector<float>(0, 0, 0),
    TVector<float>(0.082f, 0.011f, 0),
    TVector<float>(-0.02f, 0.071f, 0.013f),
    TVector<float>(0.035f, -0.048f, 0.04f),
    TVector<float>(0.06f, 0.058f, 0.052f),
    TVector<float>(-0.051f, -0.019f, 0.027f),
};

}  // namespace trainedtarget
