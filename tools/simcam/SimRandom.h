#pragma once
// A small, fully specified random generator, so that a scene and its seed give
// the same frames with every compiler and standard library.

#include <cmath>
#include <cstdint>

namespace simcam {

// SplitMix64: fast, good enough for simulation noise, and trivially seeded
// from any 64-bit value.
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}

    // A generator for one purpose (a frame, a camera, a target) derived from
    // the scene's seed, so that streams do not depend on one another.
    static SimRandom For(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0,
                         std::uint64_t c = 0) {
        SimRandom mix(seed);
        std::uint64_t s = mix.Next() ^ (a * 0x9E3779B97F4A7C15ULL);
        s = SimRandom(s).Next() ^ (b * 0xC2B2AE3D27D4EB4FULL);
        s = SimRandom(s).Next() ^ (c * 0x165667B19E3779F9ULL);
        return SimRandom(s);
    }

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

    // Standard normal (Box-Muller; one value per call keeps streams simple).
    double Gaussian() {
        double u1 = 1.0 - Uniform();  // in (0, 1]
        double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

private:
    std::uint64_t state_;
};

}  // namespace simcam
