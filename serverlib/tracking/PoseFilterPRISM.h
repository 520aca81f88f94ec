#pragma once
// Tremor filters for target poses. While a target moves it is followed fully;
// while it moves slowly and stays close to the held pose it is held still,
// which removes the tremor of a hand-held target. The gain between the two
// depends on the target's mean speed over the measurement history and on the
// mean offset between measurement and output, each against a range.
//
// Speeds are per second, so the filters must know the camera frame rate; the
// owner sets it with SetFramerate whenever it is known (55 Hz until then).
//
// Depends on the foundation's geometry headers only: the desktop client
// builds these filters into its own program.

#include <list>

#include "foundation/TMatrix.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"

// The gain, from 0 (hold) to 1 (follow), for a speed s and an offset o
// against their ranges (lower, upper).
float PrismGain(float speed, float offset, float speedLow, float speedHigh, float offsetLow,
                float offsetHigh);

class TranslationFilterPRISM {
public:
    static constexpr float kDefaultFramerate = 55.0f;

    TranslationFilterPRISM() = default;

    void SetSpeedRange(float lower, float upper);
    void SetOffsetRange(float lower, float upper);
    // Frame rate in Hz. A rate that is not a positive finite number is
    // ignored: it would make every speed zero or NaN and freeze the output.
    void SetFramerate(float hz);
    // History lengths; a longer list keeps its n newest entries. Lengths
    // below 1 are taken as 1, since speeds need at least one entry.
    void SetNframesTranshist(int n);
    void SetNframesOffsethist(int n);

    // Empties both histories; the held value stays.
    void Reset();

    void UpdateMeasurements(const TVector<float>& v);
    void UpdateOffsets(const TVector<float>& v);
    // Mean velocity over the measurement history, metres per second.
    TVector<float> CalcAverageSpeed() const;
    // Mean of the offset history; zero while it is empty.
    TVector<float> CalcAverageOffset() const;

    TVector<float> Filter(const TVector<float>& v);

    float speedRange[2] = {0.001f, 0.05f};
    float offsetRange[2] = {0.01f, 0.1f};
    float framerate = kDefaultFramerate;
    int nframesTranshist = 30;
    int nframesOffsethist = 30;
    std::list<TVector<float>> translations;  // oldest first
    std::list<TVector<float>> offsets;       // oldest first
    TVector<float> filteredTranslation;
};

class OrientationFilterPRISM {
public:
    static constexpr int kHistoryLength = 30;

    OrientationFilterPRISM() = default;

    void SetSpeedRange(float lower, float upper);
    void SetOffsetRange(float lower, float upper);
    // Frame rate in Hz, as for the translation filter.
    void SetFramerate(float hz);

    void Reset();

    void UpdateMeasurements(const TQuaternion<float>& q);
    void UpdateOffsets(float degrees);
    // Mean turn rate over the history, in degrees per second / 30.
    float CalcAverageSpeed() const;
    // Mean of the offset history in degrees; zero while it is empty.
    float CalcAverageOffset() const;

    TQuaternion<float> Filter(const TMatrix<float>& pose);

    float speedRange[2] = {0.1f, 5.0f};
    float offsetRange[2] = {2.0f, 20.0f};  // degrees
    float framerate = TranslationFilterPRISM::kDefaultFramerate;
    std::list<TQuaternion<float>> orientations;  // oldest first
    std::list<float> angleOffsets;               // degrees, oldest first
    TQuaternion<float> filteredOrientation;
};

class PoseFilterPRISM {
public:
    PoseFilterPRISM() = default;

    void Reset();
    void SetTranslationSpeedRange(float lower, float upper);
    void SetTranslationOffsetRange(float lower, float upper);
    void SetOrientationSpeedRange(float lower, float upper);
    void SetOrientationOffsetRange(float lower, float upper);
    // The camera frame rate in Hz, for both parts.
    void SetFramerate(float hz);

    // The filtered pose. A pose with a component that is not a finite number
    // is returned as it is and does not enter the histories.
    TMatrix<float> Filter(const TMatrix<float>& pose);

    TranslationFilterPRISM translationFilter;
    OrientationFilterPRISM orientationFilter;
};

// The rotation that turns a into b, b (x) inverse(a), with a taken in the sign
// that lies nearer to b; not normalised.
TQuaternion<float> GetQDifference(const TQuaternion<float>& a, const TQuaternion<float>& b);
