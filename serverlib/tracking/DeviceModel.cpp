/*
 * Defaults the copy and move operations, and compares the distance table's order with the point
 * count: 4 points need a table of order 4.
 */
#include "tracking/DeviceModel.h"

#include <utility>

DeviceModel::DeviceModel() = default;
DeviceModel::~DeviceModel() = default;
DeviceModel::DeviceModel(const DeviceModel&) = default;
DeviceModel::DeviceModel(DeviceModel&&) noexcept = default;
DeviceModel& DeviceModel::operator=(const DeviceModel&) = default;
DeviceModel& DeviceModel::operator=(DeviceModel&&) noexcept = default;

bool DeviceModel::HasConsistentTable() const {
    return static_cast<size_t>(matrix.GetOrder()) == points.size();
}
