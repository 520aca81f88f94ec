/*
 * Condenses marker positions into two error figures: how far sightings taken at nearly the same
 * moment scatter, and how badly one point list fits another under a transform. The first flattens
 * the per-pair maps into one list sorted by time, cuts it into short groups and sums each group's
 * spread about its own mean. Both add up squared distances in double, change none of their inputs
 * and keep no state between calls.
 */
#include "pool/registration/RegistrationDiagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace {

double SquaredDistance(const TVector<float>& a, const TVector<float>& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The sum of squared distances of a group's markers from the group's means.
double GroupSpread(const std::vector<const DeviceObservation*>& group) {
    std::array<TVector<float>, 3> mean;
    for (int k = 0; k < 3; ++k) {
        double x = 0, y = 0, z = 0;
        for (const DeviceObservation* o : group) {
            x += o->points[k].x;
            y += o->points[k].y;
            z += o->points[k].z;
        }
        const double n = static_cast<double>(group.size());
        mean[k] = TVector<float>(static_cast<float>(x / n), static_cast<float>(y / n),
                                 static_cast<float>(z / n));
    }
    double sum = 0;
    for (const DeviceObservation* o : group) {
        for (int k = 0; k < 3; ++k) sum += SquaredDistance(o->points[k], mean[k]);
    }
    return sum;
}

}  // namespace

float ComputeConsistencyRmse(const std::vector<ObservationMap>& observations, double window) {
    std::vector<const DeviceObservation*> all;
    for (const ObservationMap& pair : observations) {
        for (const auto& entry : pair) all.push_back(&entry.second);
    }
    if (all.empty()) return 0.0f;
    // Grouping below needs ascending times across all pairs. The stable sort keeps sightings with
    // equal times in pair order.
    std::stable_sort(all.begin(), all.end(),
                     [](const DeviceObservation* a, const DeviceObservation* b) {
                         return a->firstTime < b->firstTime;
                     });
    double sum = 0;
    std::vector<const DeviceObservation*> group;
    // The window runs from the group's first sighting, not the previous one, so a chain of close
    // times cannot stretch a group. With 0.001 s, times 0, 0.0008 and 0.0016 give the groups {0,
    // 0.0008} and {0.0016}.
    for (std::size_t i = 0; i < all.size();) {
        group.clear();
        const double start = all[i]->firstTime;
        while (i < all.size() && all[i]->firstTime - start <= window) group.push_back(all[i++]);
        sum += GroupSpread(group);
    }
    // A lone sighting adds zero to the sum but still counts in the divisor, so it lowers the
    // figure. Two sightings 2 mm apart in every marker sum to 6 mm², and 6 / (3 * 2) gives 1 mm.
    return static_cast<float>(std::sqrt(sum / (3.0 * static_cast<double>(all.size()))));
}

void PrintAlignmentError(std::ostream& out, const TMatrix<float>& transform,
                         const std::vector<TVector<float>>& from,
                         const std::vector<TVector<float>>& to) {
    const std::size_t count = std::min(from.size(), to.size());
    double sum = 0;
    double largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double distance = std::sqrt(SquaredDistance(transform * from[i], to[i]));
        sum += distance * distance;
        largest = std::max(largest, distance);
    }
    // Without points this avoids 0 / 0 and both figures print as 0.
    const double rmse = count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
    out << "RMSE = " << rmse << " MAX = " << largest << "\n";
}
