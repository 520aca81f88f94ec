// The entry points themselves: archive kinds, the peer version rules, and
// how values that already hold data are filled when read.

#include <gtest/gtest.h>

#include "protocol/ArchiveTestSupport.h"
#include "protocol/GoldenMessages.h"

namespace {

using zavtest::Hex;
using zavtest::ToHex;

TrackerData FrameWithExtras() {
    TrackerData d;
    d.seqnumber = 4;
    DataPoint p;
    p.id = 1;
    p.residual = 0.25;
    d.data_points = {p};
    IdentifiedDataPoints entry;
    entry.name = "n";
    d.identified_points = {entry};
    return d;
}

TEST(Serialize, OtherKindsSelectNoArchive) {
    for (const int kind : {0, 3, -1}) {
        std::string out = "old text";
        SerializeData(FrameWithExtras(), out, kind, "2.1", 0);
        EXPECT_EQ(out, "") << kind;

        DoroCommandData command{5, "kept"};
        DeserializeData(command, Hex("00 00 01 07 00"), kind, "1.0", 0);
        EXPECT_EQ(command.id, 5) << kind;
        EXPECT_EQ(command.payload, "kept") << kind;
    }
}

TEST(Serialize, GetVersionDigitReadsDotSeparatedNumbers) {
    struct Case {
        const char* version;
        unsigned index;
        int expected;
    };
    const std::vector<Case> cases = {
        {"5.0.0.0-5e1f0a2", 0, 5},
        {"5.0.0.0-5e1f0a2", 1, 0},
        {"5.0.0.0-5e1f0a2", 3, 0},
        {"5.0.0.0-5e1f0a2", 4, -1},
        {"1.0", 0, 1},
        {"1.0", 1, 0},
        {"6", 0, 6},
        {"6", 1, -1},
        {"", 0, -1},
        {"5.x.1", 0, -1},
        {"5.x.1", 2, -1},
        {"2..1.", 1, 1},
        {" 3.4", 0, 3},
        {"-2.1", 0, -2},
        {"99999999999.1", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetVersionDigit(c.version, c.index), c.expected)
            << "\"" << c.version << "\" at " << c.index;
    }
}

// Only the server side writes the version-dependent fields and only the
// client side expects them, whatever the version text says.
TEST(Serialize, VersionFieldsBelongToTheServerToClientDirection) {
    const TrackerData frame = FrameWithExtras();
    std::string oldPeer, clientSide, serverSide;
    SerializeData(frame, oldPeer, 1, "1.0", 0);
    SerializeData(frame, clientSide, 1, "2.1", 1);
    SerializeData(frame, serverSide, 1, "2.1", 0);
    EXPECT_EQ(ToHex(clientSide), ToHex(oldPeer));
    // The residual (a double) and the list of one identified entry.
    EXPECT_EQ(serverSide.size(), oldPeer.size() + 9 + 12);

    // A server-side reader never expects them either.
    TrackerData back;
    DeserializeData(back, oldPeer, 1, "2.1", 0);
    EXPECT_EQ(back.seqnumber, 4);
    ASSERT_EQ(back.data_points.size(), 1u);
    EXPECT_EQ(back.data_points[0].residual, 0.0);
    EXPECT_TRUE(back.identified_points.empty());

    // The two ends disagree when only one of them expects the fields.
    EXPECT_THROW(DeserializeData(back, oldPeer, 1, "2.1", 1), boost::archive::archive_exception);
}

TEST(Serialize, ReadingFillsExistingValuesInPlace) {
    // A vector ends with exactly the count read, reusing its elements.
    ExtrinsicParameters extrinsics;
    extrinsics.matrices.assign(5, TMatrix<float>::Identity());
    std::string zeroMatrix = "00 00";
    for (int i = 0; i < 16; ++i) zeroMatrix += " 00";
    DeserializeData(extrinsics, Hex("00 00 00 00 01 01 " + zeroMatrix), 1, "1.0", 1);
    ASSERT_EQ(extrinsics.matrices.size(), 1u);
    EXPECT_EQ(extrinsics.matrices[0].m[0], 0.0f);

    ModelModificationData modification;
    modification.model.points.assign(4, TVector<float>(1, 2, 3, 0.25f));
    std::string bytes;
    ModelModificationData sent;
    sent.model.points = {TVector<float>(5, 6, 7)};
    sent.model.edges = {{0.0f}};
    SerializeData(sent, bytes, 1, "1.0", 0);
    DeserializeData(modification, bytes, 1, "1.0", 1);
    ASSERT_EQ(modification.model.points.size(), 1u);
    EXPECT_EQ(modification.model.points[0].x, 5.0f);
    EXPECT_EQ(modification.model.points[0].w, 0.25f) << "a vector read in place keeps its w";

    // New elements start from their defaults: w = 1, an empty point set.
    ModelData model;
    model.points = {TVector<float>(1, 2, 3, 0.25f), TVector<float>(4, 5, 6, 0.25f)};
    SerializeData(model, bytes, 1, "1.0", 0);
    ModelData fresh;
    DeserializeData(fresh, bytes, 1, "1.0", 1);
    ASSERT_EQ(fresh.points.size(), 2u);
    EXPECT_EQ(fresh.points[1].w, 1.0f);

    // A pose read in place keeps its points; a point read for an old peer
    // keeps its residual.
    TrackerData frame;
    frame.target_poses.resize(1);
    frame.target_poses[0].name = "p";
    frame.data_points.resize(1);
    SerializeData(frame, bytes, 1, "1.0", 0);
    TrackerData target;
    target.target_poses.resize(1);
    DataPoint held;
    held.id = 9;
    target.target_poses[0].points.insert(held);
    target.data_points.resize(1);
    target.data_points[0].residual = 0.75;
    DeserializeData(target, bytes, 1, "1.0", 1);
    EXPECT_EQ(target.target_poses[0].name, "p");
    EXPECT_EQ(target.target_poses[0].points.size(), 1u);
    EXPECT_EQ(target.data_points[0].residual, 0.75);
}

TEST(Serialize, FailedReadKeepsTheFieldsReadBeforeTheFailure) {
    TrackerData sent;
    sent.timestamp = 0.5;
    sent.seqnumber = 12;
    std::string bytes;
    SerializeData(sent, bytes, 1, "5.0", 0);
    // Cut after the sequence number: preamble, double, int.
    const std::string cut = bytes.substr(0, 2 + 9 + 2);

    TrackerData target;
    target.target_poses.resize(2);
    EXPECT_THROW(DeserializeData(target, cut, 1, "5.0", 1), boost::archive::archive_exception);
    EXPECT_EQ(target.timestamp, 0.5);
    EXPECT_EQ(target.seqnumber, 12);
    EXPECT_EQ(target.target_poses.size(), 2u);
}

}  // namespace
