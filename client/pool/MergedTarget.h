#pragma once
// One row of the merge's target table: a model that one of the units
// stores, with its smoothed pose across all units' frames.

#include <string>

#include "foundation/TMatrix.h"
#include "tracking/PoseFilterDESP.h"
#include "tracking/PoseFilterPRISM.h"

struct MergedTarget {
    std::string name;
    // The key by which the units' poses are matched to the row.
    std::string uuid;
    int id = 0;
    // Seen within the time-out.
    bool visible = false;
    // Time stamp of the frame that last gave the target a pose.
    double lastSeen = 0.0;
    PoseFilterPRISM prismFilter;
    PoseFilterDESP despFilter;
    TMatrix<float> filteredPose = TMatrix<float>::Identity();
};
