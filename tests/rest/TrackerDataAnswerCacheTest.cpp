/*
 * Tests a cache that turns a tracker record into its JSON text and hands out the same text object
 * again while the record's encoding stays the same. Record builds a fixed baseline and Encoded
 * makes the expected text without the cache. The first test applies one change at a time to the
 * baseline, and the second lets eight threads share one cache.
 */
#include "remote/rest/TrackerDataAnswerCache.h"

#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json/JSONSerialization.h"

namespace {

using Norvek::TrackerDataAnswerCache;

// The texts are compared byte for byte, so the indent of 1 has to match the one in the cache's
// answers.
std::string Encoded(const TrackerData& data) {
    std::ostringstream text;
    JSONSerialization::ObjectToJson(data).stringify(text, 1);
    return text.str();
}

DataPoint Point(int id, float x) {
    DataPoint point;
    point.id = id;
    point.position.x = x;
    point.position.y = 2.0f * x;
    point.position.z = -x;
    return point;
}

// Two calls give separate records with equal contents, which the reuse checks rely on. The pose,
// its points and the free point give each change below something to act on.
TrackerData Record() {
    TrackerData data;
    data.timestamp = 41.25;
    data.seqnumber = 9;
    DevicePose pose;
    pose.name = "wand";
    pose.uuid = "0f1e";
    pose.id = 3;
    pose.transformation_matrix.m[3] = 0.5f;
    pose.points.insert(Point(0, 0.1f));
    pose.points.insert(Point(1, 0.2f));
    data.target_poses.push_back(pose);
    data.data_points.push_back(Point(7, 1.5f));
    return data;
}

TEST(TrackerDataAnswerCacheTest, ReusesTheTextOnlyForARecordWithTheSameEncoding) {
    struct Case {
        const char* change;
        std::function<void(TrackerData&)> apply;
    };
    // Each row changes something the encoding writes. Negative zero is the subtle one: -0.0f ==
    // 0.0f is true, so comparing floats with == would miss it.
    const std::vector<Case> encoded = {
        {"timestamp", [](TrackerData& d) { d.timestamp += 1e-9; }},
        {"sequence number", [](TrackerData& d) { d.seqnumber = 10; }},
        {"pose name", [](TrackerData& d) { d.target_poses[0].name = "wanD"; }},
        {"pose uuid", [](TrackerData& d) { d.target_poses[0].uuid = "0f1f"; }},
        {"pose id", [](TrackerData& d) { d.target_poses[0].id = 4; }},
        {"matrix element",
         [](TrackerData& d) { d.target_poses[0].transformation_matrix.m[7] = 1e-7f; }},
        {"negative zero",
         [](TrackerData& d) { d.target_poses[0].transformation_matrix.m[1] = -0.0f; }},
        {"pose point",
         [](TrackerData& d) {
             d.target_poses[0].points.erase(d.target_poses[0].points.begin());
             d.target_poses[0].points.insert(Point(0, 0.11f));
         }},
        {"pose point added",
         [](TrackerData& d) { d.target_poses[0].points.insert(Point(2, 0.3f)); }},
        {"pose gone", [](TrackerData& d) { d.target_poses.clear(); }},
        {"free point id", [](TrackerData& d) { d.data_points[0].id = 8; }},
        {"free point z", [](TrackerData& d) { d.data_points[0].position.z = 0.0f; }},
        {"free point added", [](TrackerData& d) { d.data_points.push_back(Point(9, 3.0f)); }},
        {"free points gone", [](TrackerData& d) { d.data_points.clear(); }},
    };
    for (const Case& c : encoded) {
        TrackerDataAnswerCache cache;
        // The pointer is kept because a rebuilt text would have equal contents; only comparing the
        // pointers shows that the text was reused.
        const auto first = cache.Answer(Record());
        EXPECT_EQ(*first, Encoded(Record()));
        EXPECT_EQ(cache.Answer(Record()), first) << "same record, same text object";
        TrackerData changed = Record();
        c.apply(changed);
        EXPECT_FALSE(TrackerDataAnswerCache::SameEncoding(Record(), changed)) << c.change;
        EXPECT_EQ(*cache.Answer(changed), Encoded(changed)) << c.change;
    }

    // Values the encoding does not write leave the text as it is.
    TrackerDataAnswerCache cache;
    const auto first = cache.Answer(Record());
    TrackerData unwritten = Record();
    unwritten.data_points[0].residual = 0.75;
    unwritten.identified_points.push_back(IdentifiedDataPoints{"extra", {}});
    EXPECT_EQ(cache.Answer(unwritten), first);
    // Encoding the altered record afresh proves that these fields really stay out of the text, so
    // reusing it is correct.
    EXPECT_EQ(*first, Encoded(unwritten));
}

TEST(TrackerDataAnswerCacheTest, ConcurrentCallersEachGetTheirRecordsText) {
    std::vector<TrackerData> records;
    for (int i = 0; i < 4; ++i) {
        TrackerData data = Record();
        // Only the sequence number differs, which is enough for a text made for another record to
        // be noticed.
        data.seqnumber = i;
        records.push_back(data);
    }
    TrackerDataAnswerCache cache;
    std::vector<std::future<bool>> callers;
    for (int thread = 0; thread < 8; ++thread) {
        callers.push_back(std::async(std::launch::async, [&, thread] {
            bool right = true;
            for (int i = 0; i < 300; ++i) {
                // Each thread asks for one record seven times in a row, then moves to the next, so
                // reuse and replacement both occur. Thread 2 takes record 2 for i = 0 to 6, record
                // 3 for 7 to 13, then record 0.
                const TrackerData& data = records[static_cast<std::size_t>((i / 7 + thread) % 4)];
                right = right && *cache.Answer(data) == Encoded(data);
            }
            return right;
        }));
    }
    for (auto& caller : callers) EXPECT_TRUE(caller.get());
}

}  // namespace
