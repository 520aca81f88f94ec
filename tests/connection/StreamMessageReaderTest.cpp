/*
 * Runs ReadStreamMessage against frames written into real shared memory by a server-side channel
 * in the same process. Each test serializes a record as the server would, or builds a damaged body
 * by hand, streams it, reads it through the client channel and inspects the fixture's records and
 * kind. The version text on both sides decides which members are on the wire, so writer and reader
 * must agree on it. The records live as long as the fixture, which lets tests see leftovers,
 * partial reads and reused memory.
 */
#include "connection/StreamMessageReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/DoroShmClientChannel.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"

namespace {

const std::string kClientVersion = "5.0.0.0-5e1f0a2";
const std::string kServerVersion = "6.0.0.0-a7d3b90";
// Put into the kind before a read; finding it afterwards shows that the reader did not set one.
constexpr int kUnchangedKind = 9;

TMatrix<float> Translation(float x) {
    TMatrix<float> m = TMatrix<float>::Identity();
    m.m[3] = x;
    return m;
}

DataPoint Point(float x, int id, double residual) {
    DataPoint p;
    p.position = TVector<float>(x, 0.5f, 2.0f);
    p.id = id;
    p.residual = residual;
    return p;
}

TrackerData SampleFrame() {
    TrackerData d;
    d.timestamp = 12.5;
    d.seqnumber = 17;
    DevicePose pose;
    pose.name = "wand";
    pose.uuid = "0f3c";
    pose.id = 4;
    pose.transformation_matrix = Translation(0.25f);
    // Both poses start as copies and differ only in name and id, so an exchange of the two or a
    // repeated first one would be noticed.
    d.target_poses = {pose, pose};
    d.target_poses[1].name = "head";
    d.target_poses[1].id = 5;
    d.data_points = {Point(0.1f, 1, 0.25), Point(0.2f, 2, 0.5), Point(0.3f, 3, 0.75)};
    IdentifiedDataPoints identified;
    identified.name = "wand";
    identified.camera_points.resize(2);
    d.identified_points = {identified};
    return d;
}

// The bytes the tracking server writes for a client whose version text it
// holds as `clientVersion`.
template <typename T>
std::string ServerBody(const T& record, const std::string& clientVersion) {
    std::string body;
    SerializeData(record, body, Norvek::Protocol::kPortableBinaryArchive, clientVersion,
                  Norvek::Protocol::kServerSide);
    return body;
}

// Encodes one bare value in the archive format. Tests join such pieces into bodies, or use their
// sizes to find a position inside a frame.
template <typename T>
std::string Bytes(const T& value) {
    std::string out;
    SerializeData(value, out, Norvek::Protocol::kPortableBinaryArchive, "1.0", 0);
    return out;
}

class StreamReader : public ::testing::Test {
protected:
    // Members are constructed in this order: the names come first because both channels take their
    // suffix from them.
    zavtest::ShmNames m_names;
    DoroSharedMem m_server{DoroSharedMem::SERVER, m_names.suffix()};
    DoroShmClientChannel m_client{m_names.suffix()};
    TrackerData m_tracker;
    TrainerData m_trainer;
    ImageData m_image;
    int m_kind = kUnchangedKind;

    void Stream(int type, const std::string& body) {
        // A failed assertion leaves only this helper, and the calling test goes on to its read.
        ASSERT_EQ(m_server.SendRealtimeData(type, body, 0.1), DoroSharedMem::SendResult::Written);
    }
    int Read() { return ReadStreamMessage(m_client, m_tracker, m_trainer, m_image, m_kind); }
};

TEST_F(StreamReader, ChannelStartsWithTheVersionOfAServerNeverTold) {
    EXPECT_EQ(m_client.StreamPeerVersion(), "1.0");
    m_client.SetStreamPeerVersion(kClientVersion);
    EXPECT_EQ(m_client.StreamPeerVersion(), kClientVersion);
}

// The stream is read with the rule the server applied when it wrote it: the
// version-dependent members are there exactly when the version text the
// server holds for this client asks for them.
TEST_F(StreamReader, FramesDecodeWithTheServersVersionRule) {
    struct Case {
        std::string name;
        std::string serverHolds;    // the client version text the server encodes for
        std::string streamVersion;  // the channel's stream version text
        int result;
        bool residuals;
        bool identified;
    };
    // Going by these rows, 5.0 carries residuals but no identified points, 2.1.0 carries both and
    // 1.0 neither. In the last row the body is written for 5.0 but read as 6.1.0: the reader looks
    // for identified points that were never written, runs out of bytes and gives 4.
    const Case cases[] = {
        {"client version announced", kClientVersion, kClientVersion, 0, true, false},
        {"server never told (1.x)", "1.0", "1.0", 0, false, false},
        {"announced version with a minor number", "2.1.0", "2.1.0", 0, true, true},
        // The server's own version text gives the same answer only while its
        // minor number is 0.
        {"server's own version, minor 0", kClientVersion, kServerVersion, 0, true, false},
        {"server's own version, minor 1", kClientVersion, "6.1.0", 4, true, false},
    };
    const TrackerData sent = SampleFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_client.SetStreamPeerVersion(c.streamVersion);
        // A fresh record for each case, so that a residual or list from the case before cannot
        // pass for a decoded one.
        m_tracker = TrackerData();
        m_kind = kUnchangedKind;
        Stream(DoroSharedMem::kMessageTrackerData, ServerBody(sent, c.serverHolds));
        ASSERT_EQ(Read(), c.result);
        // The kind follows from the message type and is set even when decoding the body then
        // fails.
        EXPECT_EQ(m_kind, kStreamTrackerData);
        // A failed read may leave the record half filled, so its members are not compared.
        if (c.result != 0) continue;

        EXPECT_EQ(m_tracker.timestamp, 12.5);
        EXPECT_EQ(m_tracker.seqnumber, 17);
        ASSERT_EQ(m_tracker.target_poses.size(), 2u);
        EXPECT_EQ(m_tracker.target_poses[1].name, "head");
        EXPECT_EQ(m_tracker.target_poses[1].uuid, "0f3c");
        EXPECT_EQ(m_tracker.target_poses[1].id, 5);
        EXPECT_EQ(m_tracker.target_poses[0].transformation_matrix.m[3], 0.25f);
        EXPECT_TRUE(m_tracker.target_poses[0].points.empty());
        ASSERT_EQ(m_tracker.data_points.size(), 3u);
        EXPECT_EQ(m_tracker.data_points[2].id, 3);
        EXPECT_EQ(m_tracker.data_points[2].position.x, 0.3f);
        EXPECT_EQ(m_tracker.data_points[2].residual, c.residuals ? 0.75 : 0.0);
        EXPECT_EQ(m_tracker.identified_points.size(), c.identified ? 1u : 0u);
    }
}

TEST_F(StreamReader, TrainerAndImageFramesSetTheirKind) {
    m_client.SetStreamPeerVersion(kClientVersion);
    TrainerData training;
    training.seqnumber = 3;
    training.state = 1;
    training.model.name = "new";
    training.data_points = {Point(0.1f, 7, 0.5)};
    // The negative index has to come through unchanged.
    training.data_indices = {0, -1};
    Stream(DoroSharedMem::kMessageTrainerData, ServerBody(training, kClientVersion));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(m_kind, kStreamTrainerData);
    EXPECT_EQ(m_trainer.seqnumber, 3);
    EXPECT_EQ(m_trainer.model.name, "new");
    ASSERT_EQ(m_trainer.data_points.size(), 1u);
    EXPECT_EQ(m_trainer.data_points[0].residual, 0.5);
    EXPECT_EQ(m_trainer.data_indices, (std::vector<int>{0, -1}));

    ImageData image;
    image.timestamp = 2.0;
    image.seqnumber = 4;
    // The second camera sees nothing; its empty list must still be there so that positions keep
    // matching cameras.
    image.image_points = {{TPoint<float>(1.0f, 2.0f)}, {}};
    Stream(DoroSharedMem::kMessageImageData, ServerBody(image, kClientVersion));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(m_kind, kStreamImageData);
    EXPECT_EQ(m_image.seqnumber, 4);
    ASSERT_EQ(m_image.image_points.size(), 2u);
    EXPECT_EQ(m_image.image_points[0][0].y, 2.0f);
}

TEST_F(StreamReader, OtherMessageTypeIsDroppedAndNothingWaitingGivesFour) {
    EXPECT_EQ(Read(), 4);  // nothing sent
    Stream(7, ServerBody(SampleFrame(), "1.0"));
    EXPECT_EQ(Read(), 4);
    EXPECT_EQ(m_kind, kUnchangedKind);
    // The refused message was consumed by the read before, so it cannot block the frames that
    // follow.
    EXPECT_EQ(Read(), 4);  // the message is gone
    EXPECT_EQ(m_tracker.seqnumber, 0);
}

TEST_F(StreamReader, TruncatedBodyKeepsWhatWasReadBeforeTheEnd) {
    const std::string body = ServerBody(SampleFrame(), "1.0");
    // Class preamble, time stamp and sequence number, then the body ends.
    const std::size_t cut = 2 + Bytes(12.5).size() + Bytes(17).size();
    // Makes sure that something is really cut off; otherwise the read would rightly succeed.
    ASSERT_LT(cut, body.size());
    Stream(DoroSharedMem::kMessageTrackerData, body.substr(0, cut));
    EXPECT_EQ(Read(), 4);
    EXPECT_EQ(m_kind, kStreamTrackerData);
    // Members are decoded straight into the caller's record, so after a 4 the early ones are
    // already overwritten.
    EXPECT_EQ(m_tracker.timestamp, 12.5);
    EXPECT_EQ(m_tracker.seqnumber, 17);
}

// Counts and lengths come from the peer: a damaged one fails the message
// before anything of its size is allocated.
TEST_F(StreamReader, DamagedHugeCountsFailWithoutAllocating) {
    // The length 2 is given because both bytes are zero, and a plain C string would end at the
    // first.
    const std::string frameHead = std::string("\x00\x00", 2) + Bytes(12.5) + Bytes(17);
    const std::string preamble("\x00\x00", 2);
    // An empty training frame ends with the count of its index list.
    const std::string trainer = ServerBody(TrainerData(), "1.0");
    // Drops the single byte that encodes the zero count, so a case can put its own count in that
    // place.
    const std::string trainerHead = trainer.substr(0, trainer.size() - 1);
    struct Case {
        std::string name;
        int type;
        std::string body;
    };
    // Each body is valid up to one count or length and then ends, or nearly so: the name case
    // claims 2^62 bytes and supplies four. The count is therefore the first thing that can fail,
    // and the result must be 4.
    const Case cases[] = {
        {"pose count 2^31-1", DoroSharedMem::kMessageTrackerData,
         frameHead + preamble + Bytes(0x7FFFFFFFu)},
        {"point count 2^32-1", DoroSharedMem::kMessageTrackerData,
         frameHead + preamble + Bytes(0u) + preamble + Bytes(0xFFFFFFFFu)},
        {"negative pose count", DoroSharedMem::kMessageTrackerData,
         frameHead + preamble + Bytes(-1)},
        {"pose name of 2^62 bytes", DoroSharedMem::kMessageTrackerData,
         frameHead + preamble + Bytes(1u) + preamble + Bytes(std::uint64_t(1) << 62) + "wand"},
        {"camera count of an image frame", DoroSharedMem::kMessageImageData,
         frameHead + preamble + Bytes(0x7FFFFFFFu)},
        {"point count of one camera", DoroSharedMem::kMessageImageData,
         frameHead + preamble + Bytes(1u) + Bytes(0x7FFFFFFFu)},
        {"trainer index count", DoroSharedMem::kMessageTrainerData,
         trainerHead + Bytes(0x7FFFFFFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream(c.type, c.body);
        EXPECT_EQ(Read(), 4);
        // Capacity is checked instead of size, since a list could be cut back after a huge
        // allocation. The records are not reset between cases, so memory taken by an earlier case
        // would still show.
        EXPECT_LT(m_tracker.target_poses.capacity(), 16u);
        EXPECT_LT(m_tracker.data_points.capacity(), 16u);
        EXPECT_LT(m_image.image_points.capacity(), 16u);
        EXPECT_LT(m_trainer.data_indices.capacity(), 16u);
    }
}

TEST_F(StreamReader, ListsAreResizedInPlace) {
    m_client.SetStreamPeerVersion(kClientVersion);
    // Stale poses that an empty frame has to remove, not merely leave untouched.
    m_tracker.target_poses.resize(3);
    TrackerData empty;
    empty.seqnumber = 1;
    Stream(DoroSharedMem::kMessageTrackerData, ServerBody(empty, kClientVersion));
    ASSERT_EQ(Read(), 0);
    EXPECT_TRUE(m_tracker.target_poses.empty());

    // Steady frames of one size reuse the lists' memory.
    TrackerData frame = SampleFrame();
    // Keeps the three sample points and adds 37 copies, for 40 in all.
    frame.data_points.resize(40, Point(0.4f, 9, 1.0));
    Stream(DoroSharedMem::kMessageTrackerData, ServerBody(frame, kClientVersion));
    ASSERT_EQ(Read(), 0);
    // Taken after the first frame of 40 points, when the lists have reached their size. A reader
    // that built new lists and assigned them would move these addresses.
    const DataPoint* points = m_tracker.data_points.data();
    const DevicePose* poses = m_tracker.target_poses.data();
    // One changed id proves that the second frame was really decoded into the same memory.
    frame.data_points[39].id = 77;
    Stream(DoroSharedMem::kMessageTrackerData, ServerBody(frame, kClientVersion));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(m_tracker.data_points.data(), points);
    EXPECT_EQ(m_tracker.target_poses.data(), poses);
    EXPECT_EQ(m_tracker.data_points[39].id, 77);

    // Another archive kind reads nothing.
    DeserializeData(m_tracker, ServerBody(empty, kClientVersion), 3, kClientVersion,
                    Norvek::Protocol::kClientSide);
    // The body passed in describes an empty frame, so decoding it would have left no points; 40
    // shows that the record was not touched.
    EXPECT_EQ(m_tracker.data_points.size(), 40u);
}

}  // namespace
