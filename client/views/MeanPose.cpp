/*
 * Averages poses by treating rotation and translation apart: rotations are summed as quaternions,
 * translations as plain vectors. Only the translation is divided by the count, as normalising
 * already removes the length of the quaternion sum. The bottom row comes from the initial
 * identity.
 */
#include "views/MeanPose.h"

#include "foundation/TQuaternion.h"

namespace zavclient {

TMatrix<float> MeanPose(const std::vector<TMatrix<float>>& samples) {
    TMatrix<float> mean = TMatrix<float>::Identity();
    if (samples.empty()) return mean;
    // Summed in double, so that the mean of identical samples comes back as
    // that sample to float precision.
    TQuaternion<double> first;
    TQuaternion<double> sum;
    double translation[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const TMatrix<float>& sample = samples[i];
        TMatrix<double> rotation = TMatrix<double>::Identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) rotation(r, c) = sample(r, c);
            translation[r] += sample(r, 3);
        }
        TQuaternion<double> q;
        q.CreateFromMatrix(rotation);
        // Turns of 179 and 181 degrees about Z can arrive as nearly opposite quaternions; flipping
        // the second gives a mean of 180 degrees instead of about 0.
        if (i == 0) {
            first = q;
        } else if (first.Dot(q) < 0.0) {
            q = -q;
        }
        sum = sum + q;
    }
    sum.Normalize();
    const TMatrix<double> rotation = sum.ToRotationMatrix();
    const double count = static_cast<double>(samples.size());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) mean(r, c) = static_cast<float>(rotation(r, c));
        mean(r, 3) = static_cast<float>(translation[r] / count);
    }
    return mean;
}

}  // namespace zavclient
