#include "foundation/RotationCheck.h"

#include <cmath>

namespace KOA {

bool RotationColumnsAreOrthonormal(const TMatrix<float>& m) {
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b) {
            const float dot = m(0, a) * m(0, b) + m(1, a) * m(1, b) + m(2, a) * m(2, b);
            const float expected = a == b ? 1.0f : 0.0f;
            // Written so that a NaN fails.
            if (!(dot - kRotationColumnTolerance < expected &&
                  dot + kRotationColumnTolerance > expected))
                return false;
        }
    }
    return true;
}

float RotationDeterminant(const TMatrix<float>& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

bool IsProperRotation(const TMatrix<float>& m) {
    return RotationColumnsAreOrthonormal(m) &&
           std::fabs(RotationDeterminant(m) - 1.0f) < kRotationDeterminantTolerance;
}

}  // namespace KOA
