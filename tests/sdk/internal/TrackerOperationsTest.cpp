// The Tracker operations over a recording tracker double installed as the
// process's current tracker: what each operation hands the tracker, how its
// answers are converted, and the image buffers GetImage hands out when the
// image size or count changes (which the simulated camera never does).

#include "zavsdk/Tracker.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"
#include "remote/FakeTracker.h"
#include "sdk/SdkSimFolder.h"
#include "sdk/SdkState.h"

namespace {

using Norvek::TrackerInterface;
using Norvek::Utils::ZavString;
using Norvek::zavsdk::_server;
using Norvek::zavsdk::Image;
using Norvek::zavsdk::StatusMessage;
using Norvek::zavsdk::Tracker;

// Camera images of one size, every pixel of image i set to `first` + i.
RawImageData Images(int width, int height, int count, unsigned char first) {
    RawImageData images;
    images.width = width;
    images.height = height;
    for (int i = 0; i < count; ++i) {
        images.images.emplace_back(static_cast<size_t>(width * height),
                                   static_cast<unsigned char>(first + i));
    }
    return images;
}

// A constructed Tracker (over the simulated camera) whose calls go to a
// fresh FakeTracker in every test.
class TrackerOnFake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new sdktest::SdkSimFolder();
        s_tracker = new Tracker(ZavString(s_folder->path().c_str()), ZavString(), ZavString(),
                                ZavString(sdktest::SdkSimFolder::kGrabber));
        s_real = new std::shared_ptr<TrackerInterface>(_server());
    }
    static void TearDownTestSuite() {
        _server.SetTrackerInterface(*s_real);
        delete s_real;
        delete s_tracker;
        delete s_folder;
    }

    void SetUp() override { _server.SetTrackerInterface(fake); }
    void TearDown() override { _server.SetTrackerInterface(*s_real); }

    Tracker& tracker() { return *s_tracker; }

    std::shared_ptr<zavtest::FakeTracker> fake = std::make_shared<zavtest::FakeTracker>();

    static sdktest::SdkSimFolder* s_folder;
    static Tracker* s_tracker;
    static std::shared_ptr<TrackerInterface>* s_real;
};

sdktest::SdkSimFolder* TrackerOnFake::s_folder = nullptr;
Tracker* TrackerOnFake::s_tracker = nullptr;
std::shared_ptr<TrackerInterface>* TrackerOnFake::s_real = nullptr;

TEST_F(TrackerOnFake, SystemcheckMapsEveryTrackerCode) {
    const std::vector<std::pair<int, StatusMessage>> table = {
        {0, Norvek::zavsdk::OK},
        {1, Norvek::zavsdk::OK},
        {9, Norvek::zavsdk::OK},
        {10, Norvek::zavsdk::NOT_INITIALIZED},
        {11, Norvek::zavsdk::OK},
        {26, Norvek::zavsdk::OK},
        {27, Norvek::zavsdk::DISCONNECTED},
        {28, Norvek::zavsdk::ERR_GENERAL},
        {29, Norvek::zavsdk::ERR_TIMEOUT},
        {30, Norvek::zavsdk::ERR_NOCAMS_FOUND},
        {31, Norvek::zavsdk::ERR_NOTENOUGHTCAMS_FOUND},
        {32, Norvek::zavsdk::ERR_INITERROR},
        {33, Norvek::zavsdk::ERR_CANNOT_START_CAMS},
        {34, Norvek::zavsdk::ERR_CANNOT_SETUP_CAMS},
        {35, Norvek::zavsdk::ERR_GENERAL},
        {36, Norvek::zavsdk::OK},
        {-1, Norvek::zavsdk::OK},
        {-27, Norvek::zavsdk::OK},
    };
    for (const auto& row : table) {
        fake->systemCheck = row.first;
        EXPECT_EQ(tracker().Systemcheck(), row.second) << row.first;
    }
}

// What each operation hands the tracker, as the double records it.
TEST_F(TrackerOnFake, OperationsPassTheirArgumentsOn) {
    Norvek::Utils::ZavArray<float, 16> matrix{};
    matrix[3] = 0.25f;
    const std::vector<std::pair<std::function<void(Tracker&)>, std::string>> table = {
        {[](Tracker& t) { t.SetFramerate(120.5); }, "SetFramerate(120.5)"},
        // The shutter is a float: the double is narrowed.
        {[](Tracker& t) { t.SetExposure(0.1); }, "SetShutter(0.1)"},
        {[](Tracker& t) { t.SetPositionFilter(0.25); }, "SetPositionFilter(0.25)"},
        {[](Tracker& t) { t.SetOrientationFilter(0.75); }, "SetOrientationFilter(0.75)"},
        {[&](Tracker& t) { t.SetReference(matrix, true); }, "SetReference(0.25)"},
        {[&](Tracker& t) { t.SetReference(matrix, false); }, "SetReferenceAbsolute(0.25)"},
        {[](Tracker& t) { t.SetDefaultReference(); }, "SetReferenceDefault()"},
        {[](Tracker& t) { t.ImportJSONModel(ZavString("{}")); }, "DeserializeJSONModel({})"},
        {[](Tracker& t) { t.RemoveTargetModel(ZavString("m")); }, "RemoveModel(m)"},
        {[](Tracker& t) { t.EnableTremorFilter(); }, "EnableTremorFilter()"},
        {[](Tracker& t) { t.DisableFiltering(); }, "DisableFiltering()"},
    };
    for (const auto& row : table) {
        fake->ClearCalls();
        row.first(tracker());
        EXPECT_EQ(fake->Calls(), std::vector<std::string>{row.second});
    }

    // Start and Pause name the library's one caller identity.
    tracker().Start();
    ASSERT_EQ(fake->Users().size(), 1u);
    EXPECT_EQ(fake->Users()[0], &Norvek::zavsdk::_hub_listener);
    tracker().Pause();
    EXPECT_TRUE(fake->Users().empty());
}

TEST_F(TrackerOnFake, ImageTransferSwitchesEveryGroup) {
    tracker().EnableImageTransfer();
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"GetCameraGroups()"});

    fake->groups.resize(2);
    fake->ClearCalls();
    tracker().EnableImageTransfer();
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"GetCameraGroups()", "SetGroupTransfer(0,1)",
                                                       "SetGroupTransfer(1,1)"}));
    fake->ClearCalls();
    tracker().DisableImageTransfer();
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"GetCameraGroups()", "SetGroupTransfer(0,0)",
                                                       "SetGroupTransfer(1,0)"}));
}

TEST_F(TrackerOnFake, ScriptedFailuresReachTheCallerUnchanged) {
    fake->Script("GetModelData", [](Norvek::DoroSignal*) {
        throw Norvek::HttpException("GetModelData", 12, "scripted\n");
    });
    try {
        tracker().GetTargetInfo(ZavString("m"));
        ADD_FAILURE() << "no exception";
    } catch (const Norvek::HttpException& e) {
        EXPECT_STREQ(e.full_description(), "GetModelData(12): scripted\n");
    }
}

// Neither a tracker with nothing to deliver nor an empty set counts as a new
// image set.
TEST_F(TrackerOnFake, GetImageCountsOnlySetsWithImages) {
    fake->SetImages(RawImageData());
    Image image;
    EXPECT_EQ(tracker().GetImage(image), 0);
    EXPECT_EQ(image.images.size(), 0u);

    fake->SetImages(Images(4, 2, 2, 10));
    EXPECT_EQ(tracker().GetImage(image), 1);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    ASSERT_EQ(image.images.size(), 2u);
    EXPECT_EQ(image.images[1][7], 11);

    // Without a new set the image shows the last one.
    fake->imagesAvailable = false;
    Image again;
    EXPECT_EQ(tracker().GetImage(again), 0);
    ASSERT_EQ(again.images.size(), 2u);
    EXPECT_EQ(again.images[0], image.images[0]);
    EXPECT_EQ(again.images[1], image.images[1]);
}

// An application may still read pointers it got earlier when the image size
// or count changes: those buffers stay allocated (AddressSanitizer checks the
// reads), and a later set of the earlier size reuses them.
TEST_F(TrackerOnFake, ImageBuffersOutliveSizeAndCountChanges) {
    Image first;
    fake->SetImages(Images(4, 2, 2, 10));
    ASSERT_EQ(tracker().GetImage(first), 1);
    ASSERT_EQ(first.images.size(), 2u);

    Image larger;
    fake->SetImages(Images(8, 8, 1, 50));
    ASSERT_EQ(tracker().GetImage(larger), 1);
    ASSERT_EQ(larger.images.size(), 1u);
    EXPECT_EQ(larger.width, 8u);
    EXPECT_EQ(larger.images[0][63], 50);
    // The earlier set is still there, untouched by the larger one.
    EXPECT_EQ(first.images[0][7], 10);
    EXPECT_EQ(first.images[1][7], 11);

    Image fewer;
    fake->SetImages(Images(4, 2, 1, 20));
    ASSERT_EQ(tracker().GetImage(fewer), 1);
    ASSERT_EQ(fewer.images.size(), 1u);
    EXPECT_EQ(fewer.images[0], first.images[0]);
    EXPECT_EQ(fewer.images[0][0], 20);
    EXPECT_EQ(first.images[1][7], 11);
    EXPECT_EQ(larger.images[0][0], 50);
}

// A short image (the core pads, but a record may come shorter than its size)
// is padded with black, never read past its end.
TEST_F(TrackerOnFake, ShortImagesArePaddedWithBlack) {
    RawImageData images = Images(4, 2, 1, 9);
    images.images[0].resize(3);
    fake->SetImages(images);
    Image image;
    ASSERT_EQ(tracker().GetImage(image), 1);
    EXPECT_EQ(image.images[0][2], 9);
    EXPECT_EQ(image.images[0][3], 0);
    EXPECT_EQ(image.images[0][7], 0);
}

TEST_F(TrackerOnFake, TargetListAndMarkersAreConverted) {
    fake->modelData.name = "wand";
    fake->modelData.uuid = "u-1";
    fake->modelData.id = 4;
    fake->modelData.points = {TVector<float>(1, 2, 3), TVector<float>(4, 5, 6)};
    const Norvek::zavsdk::Target target = tracker().GetTargetInfo(ZavString("wand"));
    EXPECT_STREQ(target.name.c_str(), "wand");
    EXPECT_STREQ(target.uuid.c_str(), "u-1");
    EXPECT_EQ(target.id, 4);
    const auto markers = tracker().GetTargetMarkers(ZavString("wand"));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[1][0], 4.0f);
    EXPECT_EQ(markers[1][2], 6.0f);
    EXPECT_TRUE(tracker().GetTargetList().empty());
}

}  // namespace
