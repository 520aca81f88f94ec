#pragma once
// One rigid target model: a named constellation of marker points in the
// model's own frame (metres) with the table of distances between them. A
// plain record that owns all its parts; copying a model copies every part,
// the distance table included.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/TVector.h"
#include "tracking/TDistMatrix.h"

class DeviceModel {
public:
    DeviceModel();
    ~DeviceModel();
    DeviceModel(const DeviceModel&);
    DeviceModel(DeviceModel&&) noexcept;
    DeviceModel& operator=(const DeviceModel&);
    DeviceModel& operator=(DeviceModel&&) noexcept;

    // True when the distance table has one row per point, which the tracker
    // relies on when it indexes points by table rows.
    bool HasConsistentTable() const;

    std::string name;                    // key of the stored models
    std::vector<TVector<float>> points;  // model frame, metres; w = 1
    TDistMatrix<float> matrix;           // n x n distances, -1 where none was measured
    int32_t id = 0;
    bool active = false;
    int32_t pointsToMatch = 0;
    std::string uuid;  // 36-character text; key of the external models
    // Lets the tracker skip the collinearity test of a match it carried over
    // from the previous frame. Kept in memory only, never in the file.
    bool skipCollinearCheck = false;
};
