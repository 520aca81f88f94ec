/*
 * Checks PositionKalmanFilter, which smooths a stream of 3D points and extrapolates them over an
 * interval, against independent calculations. TwoSteps gives the closed-form result for one axis
 * after two updates, and MatrixKalman runs the same equations with 6-state NEWMAT matrices over a
 * long track. The remaining tests cover state handling: the first point, copies, a change of
 * noise, prediction without side effects and non-finite input. Both reference calculations share
 * the noise constants below and take the measurement noise as a standard deviation, which they
 * square.
 */
#include "pool/PositionKalmanFilter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <newmat.h>

namespace {

using Point = TVector<float>;

// Both reference calculations add these once per step, whatever the interval. They have to agree
// with the filter's own values, or the comparisons with TwoSteps and MatrixKalman fail.
constexpr double kPositionQ = 1e-8;  // process noise per position value
constexpr double kVelocityQ = 1e-6;  // process noise per velocity value

// Compares exactly, so it suits results that must be reproduced rather than approximated. A NaN
// coordinate fails even against NaN. The w of the result is compared with 1, not with expected.w.
void ExpectSame(const Point& expected, const Point& actual) {
    EXPECT_EQ(expected.x, actual.x);
    EXPECT_EQ(expected.y, actual.y);
    EXPECT_EQ(expected.z, actual.z);
    EXPECT_EQ(1.0f, actual.w);
}

void ExpectNear(const Point& expected, const Point& actual, double tolerance) {
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
    EXPECT_EQ(1.0f, actual.w);
}

// Position and velocity of one axis after two steps (z1 at interval 0, z2
// after dt), worked out by hand from the filter's equations: the axes do not
// mix, so each is a 2-state filter with P0 = 0.
struct AxisAfterTwoSteps {
    double position;
    double velocity;
};

// Returns the state after the second correction. With r = 1e-3 and dt = 0.1, rr is 1e-6, pp is
// about 2.99e-8 and pv is 1e-7, which gives gainP of about 0.029 and gainV of about 0.097. A jump
// of 0.01 therefore moves the position by about 0.00029 and sets a velocity of about 0.00097.
AxisAfterTwoSteps TwoSteps(double z1, double z2, double dt, double r) {
    const double rr = r * r;
    // Step 1: prediction covariance is Q; the gain leaves the position at z1.
    const double pp1 = kPositionQ * rr / (kPositionQ + rr);
    // The first measurement does not reduce the velocity's variance, because position and velocity
    // are still uncorrelated at that point.
    const double vv1 = kVelocityQ;
    // Step 2: predict over dt, then correct with z2.
    const double pp = pp1 + dt * dt * vv1 + kPositionQ;
    // This covariance is what lets a position measurement correct the velocity. With dt = 0 it
    // would be 0 and the velocity would stay at 0.
    const double pv = dt * vv1;
    const double gainP = pp / (pp + rr);
    const double gainV = pv / (pp + rr);
    return {z1 + gainP * (z2 - z1), gainV * (z2 - z1)};
}

TEST(PositionKalmanFilterTest, TheFirstUpdateReturnsTheMeasuredPointAndPredictsItForAnyInterval) {
    const Point rows[] = {{0.1f, 0.2f, 0.3f}, {-1.25f, 3.5e-3f, 2.0f}, {0.0f, 0.0f, 0.0f}};
    for (const Point& point : rows) {
        PositionKalmanFilter filter(2.88573e-4);
        ExpectSame(point, filter.Update(point, 0.0));
        for (double dt : {0.0, 0.01, 1.0, -2.0}) {
            ExpectSame(point, filter.Predict(dt));  // velocity starts at 0
        }
    }
    // The first step may come with any interval: it starts at the point.
    PositionKalmanFilter late(1e-3);
    // With zero velocity and zero covariance there is nothing for the interval to carry forward,
    // so 0.5 gives the same result as 0.
    ExpectSame(rows[0], late.Update(rows[0], 0.5));
}

TEST(PositionKalmanFilterTest, TheSecondStepFollowsTheFilterEquations) {
    const double r = 1e-3;
    const double dt = 0.1;
    const Point z1(0.1f, 0.2f, 0.3f);
    const Point z2(0.11f, 0.18f, 0.3f);
    PositionKalmanFilter filter(r);
    filter.Update(z1, 0.0);
    const Point filtered = filter.Update(z2, dt);

    // The calculation starts from the stored floats, so the rounding of a value such as 0.1f is
    // the same on both sides. The z coordinate does not change, which makes its correction and its
    // velocity 0.
    const AxisAfterTwoSteps x = TwoSteps(z1.x, z2.x, dt, r);
    const AxisAfterTwoSteps y = TwoSteps(z1.y, z2.y, dt, r);
    const AxisAfterTwoSteps z = TwoSteps(z1.z, z2.z, dt, r);
    ExpectNear(Point(float(x.position), float(y.position), float(z.position)), filtered, 1e-7);
    // The gain weighs the new point only partly with this noise.
    EXPECT_GT(filtered.x, z1.x + 1e-4f);
    EXPECT_LT(filtered.x, z2.x - 1e-4f);

    // Prediction is linear in the interval, and a negative one runs the track backwards.
    for (double ahead : {0.05, 1.0, -0.5}) {
        const Point expected(float(x.position + x.velocity * ahead),
                             float(y.position + y.velocity * ahead),
                             float(z.position + z.velocity * ahead));
        ExpectNear(expected, filter.Predict(ahead), 1e-6);
    }
}

// The full 6-state filter in matrix form: x- = A x, P- = A P At + Q,
// K = P- Ht (H P- Ht + R)^-1, x = x- + K (z - H x-), P = (I - K H) P-.
class MatrixKalman {
public:
    // NEWMAT leaves new elements unset and counts indices from 1. The vector and the dense
    // matrices are therefore zeroed first, while the loop fills both diagonals completely.
    // Elements 1 to 3 of the state are the position and 4 to 6 the velocity.
    explicit MatrixKalman(double r) : m_x(6), m_p(6, 6), m_h(3, 6), m_q(6), m_r(3) {
        m_x = 0.0;
        m_p = 0.0;
        m_h = 0.0;
        for (int i = 1; i <= 3; ++i) {
            m_h(i, i) = 1.0;
            m_q(i) = kPositionQ;
            m_q(i + 3) = kVelocityQ;
            m_r(i) = r * r;
        }
    }
    Point Update(const Point& point, double dt) {
        NEWMAT::ColumnVector z(3);
        z << point.x << point.y << point.z;
        // The first point becomes the position, and the step then runs as usual. The innovation is
        // 0, so the state stays at the point, while the covariance goes from 0 to its corrected
        // first value.
        if (m_first) {
            for (int i = 1; i <= 3; ++i) m_x(i) = z(i);
            m_first = false;
        }
        NEWMAT::Matrix a(6, 6);
        a = 0.0;
        for (int i = 1; i <= 6; ++i) a(i, i) = 1.0;
        // Couples each position with its own velocity: x, y and z in rows 1 to 3 use columns 4 to
        // 6.
        for (int i = 1; i <= 3; ++i) a(i, i + 3) = dt;
        const NEWMAT::ColumnVector xPredicted = a * m_x;
        const NEWMAT::Matrix pPredicted = a * m_p * a.t() + m_q;
        const NEWMAT::Matrix s = m_h * pPredicted * m_h.t() + m_r;
        // The inverse exists because r * r on the diagonal of R keeps s positive definite for a
        // nonzero r.
        const NEWMAT::Matrix k = pPredicted * m_h.t() * s.i();
        m_x = xPredicted + k * (z - m_h * xPredicted);
        NEWMAT::IdentityMatrix identity(6);
        m_p = (identity - k * m_h) * pPredicted;
        return Point(float(m_x(1)), float(m_x(2)), float(m_x(3)));
    }

private:
    NEWMAT::ColumnVector m_x;
    NEWMAT::Matrix m_p;
    NEWMAT::Matrix m_h;
    NEWMAT::DiagonalMatrix m_q;
    NEWMAT::DiagonalMatrix m_r;
    bool m_first = true;
};

// The per-axis filter gives the full matrix form's positions and
// predictions over a long track with uneven intervals and noise levels.
TEST(PositionKalmanFilterTest, MatchesTheFullMatrixFormOverALongTrack) {
    for (double r : {1e-4, 2.88573e-4, 1e-2}) {
        PositionKalmanFilter filter(r);
        // The reference has no way to start again, so each noise level gets a new one.
        MatrixKalman reference(r);
        for (int i = 0; i < 500; ++i) {
            const double t = i * 0.01;
            // The intervals after the first run from 0.004 (i = 7) to 0.022 (i = 6). They are
            // unrelated to the 0.01 by which t advances, which is fine because the two filters are
            // compared with each other and not with the true motion.
            const double dt = i == 0 ? 0.0 : 0.004 + 0.003 * (i % 7);
            const Point z(float(0.3 * std::sin(t)), float(0.1 * t + 0.001 * (i % 3)),
                          float(-0.2 + 0.05 * std::cos(3 * t)));
            const Point expected = reference.Update(z, dt);
            const Point actual = filter.Update(z, dt);
            // A wrong velocity would show here as well, since it shifts the next step's predicted
            // position.
            ExpectNear(expected, actual, 1e-6);
        }
    }
}

TEST(PositionKalmanFilterTest, PredictLeavesTheStateAlone) {
    PositionKalmanFilter filter(1e-3);
    filter.Update(Point(0.0f, 0.0f, 1.0f), 0.0);
    filter.Update(Point(0.01f, 0.0f, 1.0f), 0.02);
    // Taken before the predictions, so it shows how the filter would go on had Predict not been
    // called.
    PositionKalmanFilter untouched = filter;

    const Point first = filter.Predict(0.02);
    ExpectSame(first, filter.Predict(0.02));
    filter.Predict(5.0);
    filter.Predict(-1.0);

    const Point next(0.02f, 0.001f, 1.0f);
    // The two calls act on separate filters, so the order in which the arguments are evaluated
    // does not matter.
    ExpectSame(untouched.Update(next, 0.02), filter.Update(next, 0.02));
    ExpectSame(untouched.Predict(0.3), filter.Predict(0.3));
}

TEST(PositionKalmanFilterTest, CopiesAreIndependent) {
    PositionKalmanFilter filter(1e-3);
    filter.Update(Point(1.0f, 1.0f, 1.0f), 0.0);
    filter.Update(Point(1.01f, 1.0f, 1.0f), 0.01);
    PositionKalmanFilter copy = filter;
    // The copy's answer is recorded before the original receives a distant point and a new noise
    // level. State shared between them would change the second answer.
    const Point before = copy.Predict(0.01);
    filter.Update(Point(2.0f, 2.0f, 2.0f), 0.01);
    filter.SetMeasurementNoise(5.0);
    ExpectSame(before, copy.Predict(0.01));
}

TEST(PositionKalmanFilterTest, SetMeasurementNoiseStartsAgainFromTheNextPoint) {
    PositionKalmanFilter filter(2.88573e-4);
    for (int i = 0; i < 20; ++i) {
        filter.Update(Point(0.01f * float(i), 0.0f, 1.0f), 0.01);
    }
    // The points advance 0.01 per 0.01 interval, a velocity near 1. The check makes sure there is
    // a velocity to lose, as otherwise the final Predict would prove nothing about the restart.
    EXPECT_GT(filter.Predict(1.0).x, filter.Predict(0.0).x + 0.1f) << "the track has a velocity";

    filter.SetMeasurementNoise(1e-5);
    const Point restart(-0.5f, 0.25f, 2.0f);
    ExpectSame(restart, filter.Update(restart, 0.01));
    // A velocity left over from the old track would move this prediction away from the restart
    // point.
    ExpectSame(restart, filter.Predict(1.0));
}

TEST(PositionKalmanFilterTest, AConstantVelocityTrackIsLearnedAndPredicted) {
    const Point start(0.2f, -0.1f, 1.5f);
    const double velocity[3] = {0.5, -0.2, 0.1};
    const double dt = 0.01;
    // Computes each point from its step number instead of adding up increments, so rounding errors
    // do not accumulate over 300 steps.
    auto truth = [&](int step) {
        const double t = step * dt;
        return Point(float(start.x + velocity[0] * t), float(start.y + velocity[1] * t),
                     float(start.z + velocity[2] * t));
    };
    PositionKalmanFilter filter(1e-3);
    filter.Update(truth(0), 0.0);
    for (int step = 1; step <= 300; ++step) {
        filter.Update(truth(step), dt);
    }
    ExpectNear(truth(301), filter.Predict(dt), 1e-4);
    // The difference between predictions at 1.0 and 0.0 is the estimated velocity, which is not
    // read directly here.
    const Point now = filter.Predict(0.0);
    const Point later = filter.Predict(1.0);
    EXPECT_NEAR(velocity[0], later.x - now.x, 1e-2);
    EXPECT_NEAR(velocity[1], later.y - now.y, 1e-2);
    EXPECT_NEAR(velocity[2], later.z - now.z, 1e-2);
}

TEST(PositionKalmanFilterTest, TheMergeSettingsFollowTheMeasurementsClosely) {
    PositionKalmanFilter filter(2.88573e-4);
    filter.SetMeasurementNoise(1e-5);
    // A marker moving at 0.3 m/s with 0.5 mm of alternating jitter.
    for (int step = 0; step < 200; ++step) {
        // x and z jitter in opposite directions. The first x values are 0.0005, 0.0025 and 0.0065.
        const float jitter = (step % 2 == 0 ? 5e-4f : -5e-4f);
        const Point measured(0.003f * float(step) + jitter, 0.4f, 1.2f - jitter);
        const Point filtered = filter.Update(measured, step == 0 ? 0.0 : 0.01);
        // With r = 1e-5 the position gain is at least 1e-8 / (1e-8 + 1e-10), about 0.99. At most
        // about 1% of the innovation remains as error, so 5e-5 leaves room for an innovation of up
        // to about 5 mm.
        ExpectNear(measured, filtered, 5e-5);
    }
}

TEST(PositionKalmanFilterTest, NonFiniteInputLeavesTheTrackAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    PositionKalmanFilter fresh(1e-3);
    // The bad point comes back unchanged in x and does not count as the first point. The exact
    // result for the good point afterwards proves that.
    const Point bad = fresh.Update(Point(nan, 0.0f, 0.0f), 0.0);
    EXPECT_TRUE(std::isnan(bad.x));
    const Point good(0.1f, 0.2f, 0.3f);
    ExpectSame(good, fresh.Update(good, 0.0));  // still waiting for its first point

    PositionKalmanFilter filter(1e-3);
    filter.Update(Point(0.0f, 0.0f, 1.0f), 0.0);
    const Point last = filter.Update(Point(0.01f, 0.0f, 1.0f), 0.01);
    PositionKalmanFilter reference = filter;
    // A rejected step returns the last filtered point, not a prediction over the interval. A bad
    // coordinate on any axis or a bad interval rejects the whole step.
    ExpectSame(last, filter.Update(Point(nan, 0.0f, 1.0f), 0.01));
    ExpectSame(last, filter.Update(Point(0.0f, inf, 1.0f), 0.01));
    ExpectSame(last,
               filter.Update(Point(0.02f, 0.0f, 1.0f), std::numeric_limits<double>::quiet_NaN()));
    const Point next(0.02f, 0.0f, 1.0f);
    // Equality with the copy taken before the bad steps also shows that their intervals were not
    // added to the next one.
    ExpectSame(reference.Update(next, 0.01), filter.Update(next, 0.01));
}

}  // namespace
