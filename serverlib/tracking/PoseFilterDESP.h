#pragma once
// Double exponential smoothing of target poses: every component of the
// translation and of the orientation quaternion is smoothed on its own, and
// the pose is rebuilt from the smoothed parts. A filter without state passes
// its first input through and smooths from the second on.
//
// Depends on the foundation's geometry headers only: the desktop client
// builds these filters into its own program.

#include "foundation/TMatrix.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"

// One smoothed scalar. `alpha` is the smoothing factor: larger follows faster.
class DESP {
public:
    // A first smoothed value above this marks a filter without state.
    static constexpr double kNoState = 1e5;

    explicit DESP(double alpha);

    // Sets the factor and resets the filter.
    void SetAlpha(double alpha);
    void Reset();
    double Filter(double x);

    double alpha = 0.0;
    double smoothed1 = 1e6;
    double smoothed2 = 1e6;
};

class TranslationFilterDESP {
public:
    explicit TranslationFilterDESP(double alpha);

    // All three components get the factor and are reset.
    void SetAlpha(double alpha);
    void Reset();
    // x, y and z smoothed; w = 1.
    TVector<float> Filter(const TVector<float>& v);

    DESP x{0.3};
    DESP y{0.3};
    DESP z{0.3};
};

class OrientationFilterDESP {
public:
    explicit OrientationFilterDESP(double alpha);

    void SetAlpha(double alpha);
    void Reset();
    // The four components smoothed and the result normalised. The input is
    // flipped to the sign of the smoothed state first, so the smoothing never
    // runs between q and -q (the same orientation).
    TQuaternion<float> Filter(const TQuaternion<float>& q);

    DESP w{0.2};
    DESP x{0.2};
    DESP y{0.2};
    DESP z{0.2};
};

class PoseFilterDESP {
public:
    PoseFilterDESP();
    PoseFilterDESP(double positionAlpha, double orientationAlpha);

    // Each sets the factor of one part and resets that part only.
    void SetPositionAlpha(double alpha);
    void SetOrientationAlpha(double alpha);
    void Reset();

    // The smoothed pose. A pose with a component that is not a finite number
    // is returned as it is and does not enter the state, so one bad pose
    // cannot poison every later output of the filter.
    TMatrix<float> Filter(const TMatrix<float>& pose);

    TranslationFilterDESP translationFilter{0.3};
    OrientationFilterDESP orientationFilter{0.2};
};
