/*
 * Checks exchange models and copies them to and from the database record. Both conversions address
 * the table through TableIndex, so a round trip keeps each edge in its row. Neither calls
 * IsValidModel, so a caller that needs a well-formed model checks it first.
 */
#include "server/ModelConversion.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Norvek {

namespace {

// Linear index of edge row i, entry j in a table of order n.
size_t TableIndex(size_t i, size_t j, size_t n) {
    // With n = 3, row 1, entry 2 lands at 1 + 3 * 2 = 7.
    return i + n * j;
}

}  // namespace

bool IsValidModel(const ModelData& model) {
    const size_t n = model.points.size();
    if (model.edges.size() != n || model.name.empty()) return false;
    for (const std::vector<float>& row : model.edges) {
        if (row.size() != n) return false;
    }
    return HasFiniteValues(model);
}

void ModelData2DeviceModel(const ModelData& model, DeviceModel& device) {
    const size_t n = model.edges.size();
    // The table is sized first: a count too large for it throws before
    // anything of `device` has changed.
    TDistMatrix<float> table;
    // Compared as size_t, before the cast to int32_t below could change the count.
    if (n > static_cast<size_t>(TDistMatrix<float>::kMaxOrder)) {
        throw std::length_error("ModelData2DeviceModel: too many edge rows for a distance table");
    }
    table.SetOrder(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const std::vector<float>& row = model.edges[i];
        for (size_t j = 0; j < n; ++j) {
            // Entries of a row beyond n are dropped.
            table[static_cast<int32_t>(TableIndex(i, j, n))] = j < row.size() ? row[j] : -1.0f;
        }
    }

    device.name = model.name;
    device.uuid = model.uuid;
    device.id = model.id;
    device.active = model.status != 0;
    device.points = model.points;
    device.pointsToMatch = kConvertedPointsToMatch;
    // Moved in last, so a copy above that throws leaves the old table, though earlier fields may
    // already be new.
    device.matrix = std::move(table);
}

void DeviceModel2ModelData(const DeviceModel& device, ModelData& model) {
    model.name = device.name;
    model.uuid = device.uuid;
    model.id = device.id;
    // A status of 3 converted to a device and back returns as 1.
    model.status = device.active ? 1 : 0;
    model.points = device.points;

    const size_t n = static_cast<size_t>(device.matrix.GetOrder());
    model.edges.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<float>& row = model.edges[i];
        row.resize(n);
        for (size_t j = 0; j < n; ++j) {
            row[j] = device.matrix[static_cast<int32_t>(TableIndex(i, j, n))];
        }
    }
}

}  // namespace Norvek
