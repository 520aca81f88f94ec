// Merging cost per unit frame in the client's pool: marker tracking,
// target merge with DESP smoothing and the merged frame, for 2 and 4 units.
//
// - Shared: every unit sees the same markers (one tracking volume), each
//   with its own measurement noise, and poses of the same targets; the
//   merge keeps one track per marker.
// - Disjoint: every unit sees markers of its own, so the merge keeps one
//   track per marker of every unit.
// - Growth: 4 units sharing ever more markers, to show the cost per frame
//   growing no faster than markers times their logarithm.
//
// Target: under 100 us per merged frame for 4 units with 50 markers and 4
// targets each.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pool/DoroPoolMerger.h"

namespace {

constexpr double kFrameRate = 60.0;
// Frames of one period of the markers' circular motion; the scene repeats
// after it, so the frames can be made once.
constexpr int kPeriodFrames = 240;
constexpr int kTargets = 4;

std::string Uuid(int target) {
    return "5e1f0a2c-0000-4000-8000-00000000000" + std::to_string(target);
}

// A marker's resting place: a grid through the tracking volume, 5 cm apart.
TVector<float> RestingPlace(int marker) {
    return TVector<float>(-0.5f + 0.05f * static_cast<float>(marker % 20),
                          -0.3f + 0.05f * static_cast<float>((marker / 20) % 12),
                          1.5f + 0.05f * static_cast<float>(marker / 240));
}

// The frames of every unit for one period, in delivery order (the units
// take turns), with time stamps of the first period.
class Scene {
public:
    Scene(int units, int markersPerUnit, bool shared) {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.0003f);
        const double step = 1.0 / (kFrameRate * units);
        for (int frame = 0; frame < kPeriodFrames; ++frame) {
            const float angle = 2.0f * static_cast<float>(M_PI) * static_cast<float>(frame) /
                                static_cast<float>(kPeriodFrames);
            // 2 cm circles: about 0.5 mm between two frames of a unit.
            const TVector<float> offset(0.02f * std::cos(angle), 0.02f * std::sin(angle), 0.0f);
            for (int unit = 0; unit < units; ++unit) {
                DoroClientData record;
                record.unitId = static_cast<std::uint32_t>(unit + 1);
                record.event = DORO_EVENT_TRACKER_DATA;
                record.trackerData.timestamp = (frame * units + unit) * step;
                for (int m = 0; m < markersPerUnit; ++m) {
                    const int marker = shared ? m : unit * markersPerUnit + m;
                    const TVector<float> place = RestingPlace(marker) + offset;
                    DataPoint point;
                    point.position = TVector<float>(
                        place.x + noise(random), place.y + noise(random), place.z + noise(random));
                    point.id = m;
                    record.trackerData.data_points.push_back(point);
                }
                for (int target = 0; target < kTargets; ++target) {
                    DevicePose pose;
                    pose.name = "target" + std::to_string(target);
                    pose.uuid = Uuid(target);
                    pose.id = target;
                    pose.transformation_matrix = TMatrix<float>::Identity();
                    pose.transformation_matrix.SetTranslation(RestingPlace(target * 3) + offset);
                    record.trackerData.target_poses.push_back(pose);
                }
                m_frames.push_back(std::move(record));
            }
        }
        m_period = kPeriodFrames * units * step;
    }

    // The i-th frame of the endless sequence.
    const DoroClientData& Frame(long i) {
        DoroClientData& record = m_frames[static_cast<size_t>(i) % m_frames.size()];
        const long lap = i / static_cast<long>(m_frames.size());
        const double first =
            (static_cast<size_t>(i) % m_frames.size()) * (m_period / m_frames.size());
        record.trackerData.timestamp = first + lap * m_period;
        return record;
    }

private:
    std::vector<DoroClientData> m_frames;
    double m_period = 0.0;
};

// The targets as the owner unit lists them; the other units know them as
// external models with the same UUIDs.
std::vector<ExtendedModelList> ModelLists(int units) {
    std::vector<ExtendedModelList> lists(static_cast<size_t>(units));
    for (int target = 0; target < kTargets; ++target) {
        lists[0].names.push_back("target" + std::to_string(target));
        lists[0].uuids.push_back(Uuid(target));
        lists[0].statuses.push_back(1);
        lists[0].ids.push_back(target);
    }
    return lists;
}

void RunMerge(benchmark::State& state, int units, int markers, bool shared) {
    Scene scene(units, markers, shared);
    DoroPoolMerger merger;
    merger.SetFrameRate(static_cast<float>(kFrameRate));
    merger.RebuildTargetTable(ModelLists(units));
    long frame = 0;
    // One lap first, so that every track exists.
    for (; frame < kPeriodFrames * units; ++frame) merger.MergeFrame(scene.Frame(frame));

    size_t points = 0;
    for (auto _ : state) {
        const DoroClientData merged = merger.MergeFrame(scene.Frame(frame++));
        points = merged.trackerData.data_points.size();
        benchmark::DoNotOptimize(points);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["tracks"] = static_cast<double>(points);
    state.SetComplexityN(markers);
}

void BM_MergeSharedMarkers(benchmark::State& state) {
    RunMerge(state, static_cast<int>(state.range(0)), 50, true);
}
BENCHMARK(BM_MergeSharedMarkers)->ArgName("units")->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_MergeDisjointMarkers(benchmark::State& state) {
    RunMerge(state, static_cast<int>(state.range(0)), 50, false);
}
BENCHMARK(BM_MergeDisjointMarkers)->ArgName("units")->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_MergeGrowth(benchmark::State& state) {
    RunMerge(state, 4, static_cast<int>(state.range(0)), true);
}
BENCHMARK(BM_MergeGrowth)
    ->ArgName("markers")
    ->RangeMultiplier(2)
    ->Range(50, 800)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
