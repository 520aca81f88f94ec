#pragma once
// Target models and the requests that change them: the model itself, the
// lists of stored models, and the requests that set a model's id, active
// flag or data.

#include <cmath>
#include <string>
#include <vector>

#include "foundation/TVector.h"

// One target model.
struct ModelData {
    std::string name;  // key of a stored model
    std::string uuid;  // key of an external model
    int id = 0;
    int status = 0;  // non-zero: active
    // One position per model point, in model point order.
    std::vector<TVector<float>> points;
    // n rows of n edge lengths for the n points (-1 where there is no edge).
    std::vector<std::vector<float>> edges;
};

// True when every point coordinate (x, y, z) and every edge length is a
// finite number: nan or an infinity is no position and no length, so a model
// holding one could never be tracked.
inline bool HasFiniteValues(const ModelData& model) {
    for (const TVector<float>& point : model.points) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
            return false;
    }
    for (const std::vector<float>& row : model.edges) {
        for (float length : row) {
            if (!std::isfinite(length)) return false;
        }
    }
    return true;
}

// The names of the stored models, in ascending order.
struct ModelList {
    std::vector<std::string> names;
};

// The stored models with their properties, as four parallel lists.
struct ExtendedModelList {
    std::vector<std::string> names;
    std::vector<std::string> uuids;
    std::vector<int> statuses;  // 1 active, 0 not
    std::vector<int> ids;
};

// Request to set a model's id; `name` is a stored model's name or an
// external model's UUID text.
struct ModelIDData {
    std::string name;
    int id = 0;
};

// Request to set a model's active flag (non-zero: active).
struct ModelStatusData {
    std::string name;
    int status = 0;
};

// Request to replace a model's data.
struct ModelModificationData {
    std::string name;
    ModelData model;
};
