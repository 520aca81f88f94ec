// The pool's per-unit operations against two fake units: which unit gets
// which command, what comes back, the operations that address every unit,
// the getters served from the unit's cache, and the operations that wait
// for merging and registration.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FakeUnits.h"
#include "pool/IDoroClientListener.h"
#include "protocol/RawImageData.h"

namespace {

using zavtest::FakeCommandServer;
using zavtest::FakeUnits;
using zavtest::TestPool;
using Answer = FakeCommandServer::Answer;

constexpr std::uint32_t kAll = ZAVInterface::kAllUnits;
constexpr std::uint32_t kFirst = 3;
constexpr std::uint32_t kSecond = 7;
constexpr std::uint32_t kUnknown = 99;
// A server code that no layer in between gives itself.
constexpr int kRefused = 27;

template <typename T>
Answer Typed(int type, const T& value) {
    return Answer::Typed(type, value, zavtest::AnnouncedVersion());
}

TMatrix<float> Shifted(float x) {
    TMatrix<float> matrix = TMatrix<float>::Identity();
    matrix(0, 3) = x;
    return matrix;
}

// The out arguments of one call, each with a value no answer carries.
struct Outs {
    float shutter = -1.0f;
    double number = -1.0;
    int integer = -12345;
    bool flag = true;
    std::string text = "untouched";
    ModelData model;
    ModelList models;
    ExtendedModelList extendedModels;
    TrackerStatus status;
    TrackerConfiguration algorithm;
    CameraConfiguration camera;
    PanelVersion panel;
    DoroSerialInfo serial;
    std::vector<unsigned int> cameras{12345};
    DoroMode mode = static_cast<DoroMode>(-7);
};

// One operation that the pool hands to the one unit it names.
struct Row {
    using Call = std::function<int(ZAVInterface&, std::uint32_t, Outs&)>;
    using Written = std::function<bool(const Outs&)>;

    Row(const char* n, int c, Call f) : name(n), command(c), call(std::move(f)) {}
    Row(const char* n, int c, Call f, const Answer& v, Written w)
        : name(n), command(c), call(std::move(f)), value(v), written(std::move(w)) {}

    // A camera setter: the unit reads back the values it keeps for the
    // main window (camera configuration, then frame rate) once answered.
    Row& RenewsCameraValues() {
        after = {65, 57};
        return *this;
    }

    const char* name;
    // The command the unit sends for it.
    int command;
    Call call;
    // Getters: an answer that carries a value, and whether the call wrote it.
    std::optional<Answer> value;
    Written written;
    // The commands the unit sends after it.
    std::vector<int> after;
};

std::vector<Row> ForwardedRows() {
    ModelData model;
    model.name = "bar";
    return {
        {"SetLegacyValue41", 41,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetLegacyValue41(u, 3); }},
        {"CalibrationDataUpload", 72,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.CalibrationDataUpload(u, 0, ""); }},
        {"UploadCalibrationFiles", 79,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.UploadCalibrationFiles(u, {""}); }},
        {"GetUncalibratedCameras", 77,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetUncalibratedCameras(u, o.cameras);
         },
         Typed(38, std::vector<unsigned int>{1, 2}),
         [](const Outs& o) {
             return o.cameras == std::vector<unsigned int>{1, 2};
         }},
        {"GetCameraUUID", 78,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetCameraUUID(u, 1, o.text); },
         Typed(39, std::string("cam-1")), [](const Outs& o) { return o.text == "cam-1"; }},
        {"GetShutter", 50,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetShutter(u, o.shutter); },
         Typed(24, 0.004f), [](const Outs& o) { return o.shutter == 0.004f; }},
        Row{"SetShutter", 49,
            [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetShutter(u, 0.002f); }}
            .RenewsCameraValues(),
        {"SetLegacyValue51", 51,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetLegacyValue51(u, 8); }},
        {"GetPanelIntensity", 52,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetPanelIntensity(u, o.integer);
         },
         Typed(25, 7.0), [](const Outs& o) { return o.integer == 7; }},
        {"GetPanelVersion", 54,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetPanelVersion(u, o.panel); }},
        {"GetTrackerStatus", 53,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetTrackerStatus(u, o.status); }},
        {"UploadFile", 129,
         [](ZAVInterface& p, std::uint32_t u, Outs&) {
             return p.UploadFile(u, "/nonexistent/zav-upload");
         }},
        {"GetSerialInfo", 35,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetSerialInfo(u, o.serial); }},
        {"SetSerialInfo", 36,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.SetSerialInfo(u, o.serial); }},
        {"SendLegacyText128", 128,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SendLegacyText128(u, "text"); }},
        {"SystemCheck", 44,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SystemCheck(u); }},
        {"GetModelData", 8,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetModelData(u, "bar", o.model);
         },
         Typed(9, model), [](const Outs& o) { return o.model.name == "bar"; }},
        {"GetModelStatus", 9,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetModelStatus(u, "bar", o.integer);
         },
         Answer::Raw(10, "1"), [](const Outs& o) { return o.integer == 1; }},
        {"GetModelID", 27,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetModelID(u, "bar", o.integer);
         },
         Answer::Raw(15, "42"), [](const Outs& o) { return o.integer == 42; }},
        {"SaveTrainerModel", 2,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SaveTrainerModel(u, "bar", 5); }},
        {"SetModelStatus", 82,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetModelStatus(u, "bar", 1); }},
        {"SetModelID", 28,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetModelID(u, "bar", 4); }},
        {"AddModel", 12,
         [model](ZAVInterface& p, std::uint32_t u, Outs&) { return p.AddModel(u, model); }},
        {"SetAlgorithmConfiguration", 62,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.SetAlgorithmConfiguration(u, o.algorithm);
         }},
        {"GetAlgorithmConfiguration", 63,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetAlgorithmConfiguration(u, o.algorithm);
         }},
        Row{"SetCameraConfiguration", 64,
            [](ZAVInterface& p, std::uint32_t u, Outs& o) {
                return p.SetCameraConfiguration(u, o.camera);
            }}
            .RenewsCameraValues(),
        {"GetExtData", 67,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) { return p.GetExtData(u, o.flag); },
         Typed(33, false), [](const Outs& o) { return !o.flag; }},
        {"GetSensorPixelSize", 69,
         [](ZAVInterface& p, std::uint32_t u, Outs& o) {
             return p.GetSensorPixelSize(u, o.number);
         },
         Typed(34, 5.5e-6), [](const Outs& o) { return o.number == 5.5e-6; }},
        {"SetImageTransfer", 74,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetImageTransfer(u, 1, 1); }},
        {"SetGroupTransfer", 76,
         [](ZAVInterface& p, std::uint32_t u, Outs&) { return p.SetGroupTransfer(u, 0, 2); }},
    };
}

// Records OnUnitChanged and, like a view would, reads the changed unit's
// reference back from inside the callback.
class ChangeListener : public IDoroClientListener {
public:
    explicit ChangeListener(ZAVInterface& pool) : m_pool(pool) {}
    void OnUnitChanged(std::uint32_t unitId) override {
        changed.push_back(unitId);
        TMatrix<float> reference;
        readBack.push_back(m_pool.GetReference(unitId, reference));
    }
    std::vector<std::uint32_t> changed;
    std::vector<int> readBack;

private:
    ZAVInterface& m_pool;
};

class DoroPoolOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* address : {"unit-a", "unit-b"}) {
            FakeCommandServer& server = m_units.Serve(address);
            server.ScriptAlways(58, FakeUnits::Capabilities(2));
            server.ScriptAlways(57, FakeUnits::Framerate(60.0));
            server.ScriptAlways(71, Typed(35, 4u));
            server.ScriptAlways(17, Typed(22, Shifted(0.25f)));
        }
        int error = 0;
        ASSERT_EQ(kFirst, m_pool.ConnectWithId("unit-a", nullptr, &error, kFirst)) << error;
        ASSERT_EQ(kSecond, m_pool.ConnectWithId("unit-b", nullptr, &error, kSecond)) << error;
        m_pool.AddListener(&m_listener);
        ClearReceived();
    }
    void TearDown() override { m_pool.RemoveListener(&m_listener); }

    FakeCommandServer& First() { return m_units.Server("unit-a"); }
    FakeCommandServer& Second() { return m_units.Server("unit-b"); }
    void ClearReceived() {
        First().ClearReceived();
        Second().ClearReceived();
    }
    std::vector<int> SentTo(FakeCommandServer& server) { return server.CommandIds(); }

    FakeUnits m_units;
    TestPool m_pool{m_units.Factory(), zavtest::FastConnect()};
    ZAVInterface& m_interface = m_pool;
    ChangeListener m_listener{m_pool};
};

TEST_F(DoroPoolOperationsTest, ForwardsEachRowToTheNamedUnitAndReturnsItsResult) {
    for (const Row& row : ForwardedRows()) {
        SCOPED_TRACE(row.name);
        ClearReceived();
        Second().Script(row.command, Answer::Status(kRefused));
        Outs refused;
        EXPECT_EQ(kRefused, row.call(m_interface, kSecond, refused));
        std::vector<int> sent{row.command};
        sent.insert(sent.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(sent, SentTo(Second()));
        EXPECT_TRUE(SentTo(First()).empty());
        if (row.written) {
            EXPECT_FALSE(row.written(refused)) << "written on failure";
        }

        if (!row.value) continue;
        Second().Script(row.command, *row.value);
        Outs answered;
        EXPECT_EQ(0, row.call(m_interface, kSecond, answered));
        EXPECT_TRUE(row.written(answered));
    }
    EXPECT_TRUE(m_listener.changed.empty());
}

TEST_F(DoroPoolOperationsTest, UnknownUnitGives13AndSendsNothing) {
    for (const Row& row : ForwardedRows()) {
        SCOPED_TRACE(row.name);
        for (std::uint32_t id : {kUnknown, kAll}) {
            Outs outs;
            EXPECT_EQ(13, row.call(m_interface, id, outs)) << id;
            if (row.written) {
                EXPECT_FALSE(row.written(outs));
            }
        }
    }
    Outs outs;
    RawImageData images;
    EXPECT_EQ(13, m_interface.GetRawImageData(kUnknown, images));
    EXPECT_EQ(13, m_interface.SetFramerate(kAll, 30.0));
    EXPECT_EQ(13, m_interface.GetCapabilities(kUnknown, outs.cameras[0]));
    EXPECT_EQ(13, m_interface.GetNumCameras(kAll, outs.integer));
    EXPECT_EQ(13, m_pool.SetCapabilities(kUnknown, 2));
    EXPECT_TRUE(SentTo(First()).empty());
    EXPECT_TRUE(SentTo(Second()).empty());
}

TEST_F(DoroPoolOperationsTest, CachedGettersAnswerWithoutACommand) {
    // Disconnected, too: the values were read when the unit connected.
    std::shared_ptr<DoroClientThread> unit;
    {
        std::lock_guard<std::mutex> lock(m_pool.m_poolMutex);
        unit = m_pool.FindUnit(kFirst);
    }
    unit->Disconnect();
    ClearReceived();

    TMatrix<float> reference;
    ExtrinsicParameters extrinsics;
    std::vector<std::string> calibration;
    std::vector<CameraGroup> groups;
    int count = 0;
    int legacy = 0;
    int active = -1;
    double measured = 0.0;
    unsigned int capabilities = 0;
    EXPECT_EQ(0, m_interface.GetReference(kFirst, reference));
    EXPECT_EQ(0, m_interface.GetExtrinsicParameters(kFirst, extrinsics));
    // The fake units refuse calibration downloads: there is no calibration
    // to serve, and the cache says so.
    EXPECT_EQ(9, m_interface.DownloadCalibrationData(kFirst, calibration));
    EXPECT_EQ(0, m_interface.GetCameraGroups(kFirst, groups));
    EXPECT_EQ(0, m_interface.GetNumCameras(kFirst, count));
    EXPECT_EQ(0, m_interface.GetLegacyValue42(kFirst, legacy));
    EXPECT_EQ(0, m_interface.GetTrackerActive(kFirst, active));
    EXPECT_EQ(0, m_interface.GetMeasuredFramerate(kFirst, measured));
    EXPECT_EQ(0, m_interface.GetCapabilities(kFirst, capabilities));

    EXPECT_TRUE(SentTo(First()).empty());
    EXPECT_EQ(Shifted(0.25f), reference);
    EXPECT_EQ(4, count);
    EXPECT_EQ(2u, capabilities);
    EXPECT_EQ(0, active);
}

// The device lists read the model list the unit keeps: no command, whatever
// the connection is doing, and the plain list names the extended one's models.
TEST_F(DoroPoolOperationsTest, ModelListsAreServedAsTheUnitLastReadThem) {
    std::shared_ptr<DoroClientThread> unit;
    {
        std::lock_guard<std::mutex> lock(m_pool.m_poolMutex);
        unit = m_pool.FindUnit(kFirst);
    }
    ExtendedModelList stored;
    stored.names = {"wand", "tool"};
    stored.uuids = {"u-1", "u-2"};
    stored.statuses = {1, 0};
    stored.ids = {3, 4};
    First().Script(29, Typed(16, stored));
    ExtendedModelList renewed;
    ASSERT_EQ(0, unit->RenewModelList(renewed));
    unit->Disconnect();
    ClearReceived();

    ExtendedModelList extended;
    ModelList plain;
    EXPECT_EQ(0, m_interface.GetExtendedModelList(kFirst, extended));
    EXPECT_EQ(0, m_interface.GetModelList(kFirst, plain));
    EXPECT_TRUE(SentTo(First()).empty());
    EXPECT_EQ(stored.names, extended.names);
    EXPECT_EQ(stored.ids, extended.ids);
    EXPECT_EQ(stored.statuses, extended.statuses);
    EXPECT_EQ(stored.names, plain.names);
    EXPECT_EQ(13, m_interface.GetModelList(kUnknown, plain));
}

// The operations that accept every unit at once.
struct AllUnitsRow {
    const char* name;
    int command;
    std::function<int(ZAVInterface&, std::uint32_t)> call;
    // Whether the listeners hear OnUnitChanged for every unit reached.
    bool notifies;
};

std::vector<AllUnitsRow> AllUnitsRows() {
    return {
        {"SetReference", 14,
         [](ZAVInterface& p, std::uint32_t u) { return p.SetReference(u, Shifted(1.0f)); }, true},
        {"SetReferenceAbsolute", 15,
         [](ZAVInterface& p, std::uint32_t u) { return p.SetReferenceAbsolute(u, Shifted(2.0f)); },
         true},
        {"SetReferenceDefault", 16,
         [](ZAVInterface& p, std::uint32_t u) { return p.SetReferenceDefault(u); }, true},
        {"SetCalibrationDefault", 47,
         [](ZAVInterface& p, std::uint32_t u) { return p.SetCalibrationDefault(u); }, true},
    };
}

TEST_F(DoroPoolOperationsTest, AllUnitsRowsReachEveryUnitAndReportTheLastFailure) {
    struct Case {
        const char* name;
        std::uint32_t id;
        int firstAnswer;
        int secondAnswer;
        int result;
        std::vector<std::uint32_t> reached;
    };
    const std::vector<Case> cases = {
        {"both fail: the later unit's code", kAll, 5, 6, 6, {kFirst, kSecond}},
        {"first fails only", kAll, 5, 0, 5, {kFirst, kSecond}},
        {"all succeed", kAll, 0, 0, 0, {kFirst, kSecond}},
        {"one unit, refused", kSecond, 0, 5, 5, {kSecond}},
        {"unknown unit", kUnknown, 0, 0, 13, {}},
    };
    for (const AllUnitsRow& row : AllUnitsRows()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            ClearReceived();
            m_listener.changed.clear();
            m_listener.readBack.clear();
            const auto reaches = [&](std::uint32_t unitId) {
                return std::find(c.reached.begin(), c.reached.end(), unitId) != c.reached.end();
            };
            if (reaches(kFirst)) First().Script(row.command, Answer::Status(c.firstAnswer));
            if (reaches(kSecond)) Second().Script(row.command, Answer::Status(c.secondAnswer));

            EXPECT_EQ(c.result, row.call(m_interface, c.id));

            EXPECT_EQ(reaches(kFirst) ? 1u : 0u, First().CountOf(row.command));
            EXPECT_EQ(reaches(kSecond) ? 1u : 0u, Second().CountOf(row.command));
            if (c.reached.empty()) {
                EXPECT_TRUE(SentTo(First()).empty() && SentTo(Second()).empty());
            }
            // Also after a refusal: the unit re-read what it holds either way.
            EXPECT_EQ(row.notifies ? c.reached : std::vector<std::uint32_t>{}, m_listener.changed);
            for (int code : m_listener.readBack) EXPECT_EQ(0, code);
        }
    }
}

TEST(DoroPoolOperationsEmptyPoolTest, AllUnitsOnAnEmptyPoolGives0AndSingleIdsGive13) {
    FakeUnits units;
    TestPool pool(units.Factory(), zavtest::FastConnect());
    ZAVInterface& interface = pool;
    ChangeListener listener(pool);
    pool.AddListener(&listener);
    for (const AllUnitsRow& row : AllUnitsRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call(interface, kAll));
        EXPECT_EQ(13, row.call(interface, ZAVInterface::kAllUnits - 1));
    }
    EXPECT_EQ(0, interface.SetExtData(kAll, true));
    for (const Row& row : ForwardedRows()) {
        Outs outs;
        EXPECT_EQ(13, row.call(interface, DoroPool::kUnitId, outs)) << row.name;
    }
    EXPECT_TRUE(listener.changed.empty());
    pool.RemoveListener(&listener);
}

TEST_F(DoroPoolOperationsTest, SetExtrinsicParametersNotifiesTheOneUnitAlsoOnFailure) {
    ExtrinsicParameters parameters;
    Second().Script(25, Answer::Status(5));
    EXPECT_EQ(5, m_interface.SetExtrinsicParameters(kSecond, parameters));
    EXPECT_EQ(1u, Second().CountOf(25));
    EXPECT_EQ(std::vector<std::uint32_t>{kSecond}, m_listener.changed);

    // Every unit at once is not offered: kAllUnits is an unknown id here.
    m_listener.changed.clear();
    ClearReceived();
    EXPECT_EQ(13, m_interface.SetExtrinsicParameters(kAll, parameters));
    EXPECT_EQ(13, m_interface.SetExtrinsicParameters(kUnknown, parameters));
    EXPECT_TRUE(SentTo(First()).empty() && SentTo(Second()).empty());
    EXPECT_TRUE(m_listener.changed.empty());
}

TEST_F(DoroPoolOperationsTest, SetExtDataAcceptsOnlyAllUnits) {
    First().Script(66, Answer::Status(5));
    EXPECT_EQ(5, m_interface.SetExtData(kAll, true));
    EXPECT_EQ(1u, First().CountOf(66));
    EXPECT_EQ(1u, Second().CountOf(66));

    ClearReceived();
    for (std::uint32_t id : {kFirst, kSecond, kUnknown}) {
        EXPECT_EQ(16, m_interface.SetExtData(id, false)) << id;
    }
    EXPECT_TRUE(SentTo(First()).empty() && SentTo(Second()).empty());
}

TEST_F(DoroPoolOperationsTest, SetFramerateSetsThePoolFramerateOnlyWhenTheUnitTakesIt) {
    ASSERT_EQ(60.0f, m_pool.PoolFramerate());
    EXPECT_EQ(0, m_interface.SetFramerate(kSecond, 100.0));
    EXPECT_EQ(1u, Second().CountOf(68));
    EXPECT_EQ(100.0f, m_pool.PoolFramerate());

    Second().Script(68, Answer::Status(5));
    EXPECT_EQ(5, m_interface.SetFramerate(kSecond, 30.0));
    EXPECT_EQ(13, m_interface.SetFramerate(kUnknown, 30.0));
    EXPECT_EQ(100.0f, m_pool.PoolFramerate());
}

TEST_F(DoroPoolOperationsTest, CapabilitiesAreSetOnTheUnitAndThenServedFromItsCache) {
    EXPECT_EQ(0, m_pool.SetCapabilities(kFirst, 6));
    EXPECT_EQ(std::vector<int>{59}, SentTo(First()));
    unsigned int flags = 0;
    EXPECT_EQ(0, m_interface.GetCapabilities(kFirst, flags));
    EXPECT_EQ(6u, flags);
    EXPECT_EQ(std::vector<int>{59}, SentTo(First()));
}

TEST_F(DoroPoolOperationsTest, MergeSwitchTurnsTheUnitsFilteringOffAndOnOnlyOnAChange) {
    struct Step {
        bool on;
        std::vector<int> sent;
    };
    // The pool starts merging, so the units' own filtering is off.
    const std::vector<Step> steps = {{true, {}}, {false, {22}}, {false, {}}, {true, {23}}};
    // A refusal does not stop the switch.
    First().ScriptAlways(22, Answer::Status(5));
    for (const Step& step : steps) {
        ClearReceived();
        EXPECT_EQ(0, m_interface.SetMergeStreams(step.on));
        EXPECT_EQ(step.sent, SentTo(First())) << step.on;
        EXPECT_EQ(step.sent, SentTo(Second())) << step.on;
    }
}

TEST_F(DoroPoolOperationsTest, PrismSettingsAreKeptAndSendNothing) {
    using Range = std::pair<float, float>;
    struct RangeRow {
        const char* name;
        Range initial;
        int (ZAVInterface::*set)(const Range&);
        int (ZAVInterface::*get)(Range&);
    };
    const std::vector<RangeRow> rows = {
        {"translation speed",
         {0.001f, 0.05f},
         &ZAVInterface::SetTranslationSpeedRange,
         &ZAVInterface::GetTranslationSpeedRange},
        {"orientation speed",
         {0.1f, 5.0f},
         &ZAVInterface::SetOrientationSpeedRange,
         &ZAVInterface::GetOrientationSpeedRange},
        {"translation offset",
         {0.01f, 0.1f},
         &ZAVInterface::SetTranslationOffsetRange,
         &ZAVInterface::GetTranslationOffsetRange},
        {"orientation offset",
         {2.0f, 20.0f},
         &ZAVInterface::SetOrientationOffsetRange,
         &ZAVInterface::GetOrientationOffsetRange},
    };
    for (const RangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        Range range;
        EXPECT_EQ(0, (m_interface.*row.get)(range));
        EXPECT_EQ(row.initial, range);
        EXPECT_EQ(0, (m_interface.*row.set)(Range{1.5f, 2.5f}));
        EXPECT_EQ(0, (m_interface.*row.get)(range));
        EXPECT_EQ((Range{1.5f, 2.5f}), range);
    }
    bool prism = true;
    EXPECT_EQ(0, m_interface.GetPrismFilterEnabled(prism));
    EXPECT_FALSE(prism);
    EXPECT_EQ(0, m_interface.SetPrismFilterEnabled(true));
    EXPECT_EQ(0, m_interface.GetPrismFilterEnabled(prism));
    EXPECT_TRUE(prism);
    EXPECT_TRUE(SentTo(First()).empty() && SentTo(Second()).empty());
}

// The registration operations reach the registration through the pool: a
// run needs an engine, an engine needs every unit in registration mode, and
// a refused start changes no unit, so it tells the listeners nothing.
TEST_F(DoroPoolOperationsTest, RegistrationNeedsAnEngineAndEveryUnitInRegistrationMode) {
    bool recording = true;
    EXPECT_EQ(0, m_interface.IsRegistrationRecording(recording));
    EXPECT_FALSE(recording);
    EXPECT_EQ(15, m_interface.Register()) << "no engine";

    m_listener.changed.clear();
    EXPECT_EQ(14, m_interface.StartRegistration()) << "units in tracking mode";
    EXPECT_TRUE(m_listener.changed.empty());
    EXPECT_EQ(15, m_interface.Register());

    ASSERT_EQ(0, m_interface.SwitchMode(kAll, UNIT_MODE_REGISTRATION));
    EXPECT_EQ(0, m_interface.StartRegistration());
    // Leaving registration mode ends the registration.
    ASSERT_EQ(0, m_interface.SwitchMode(kAll, UNIT_MODE_TRACKING));
    EXPECT_EQ(0, m_interface.IsRegistrationRecording(recording));
    EXPECT_FALSE(recording);
    EXPECT_EQ(15, m_interface.Register());
}

}  // namespace

// The values the main window shows once a second are the unit's kept ones:
// read without a command, as the unit's connect left them, and renewed by
// the unit's own reads after a camera setter (also a refused one: the
// setting may be partly in force) and on every status poll.
TEST_F(DoroPoolOperationsTest, KeptReadsSendNothingAndFollowTheUnitsRenewals) {
    double rate = 0.0;
    CameraConfiguration configuration;
    DoroMode mode{};
    std::string version;
    EXPECT_EQ(0, m_interface.GetFramerate(kSecond, rate));
    EXPECT_EQ(60.0, rate);
    EXPECT_EQ(0, m_interface.GetCameraConfiguration(kSecond, configuration));
    EXPECT_EQ(0, m_interface.GetTrackerMode(kSecond, mode));
    EXPECT_EQ(0, m_interface.GetVersionInfo(kSecond, version));
    EXPECT_FALSE(version.empty());
    EXPECT_TRUE(SentTo(First()).empty());
    EXPECT_TRUE(SentTo(Second()).empty());

    struct Step {
        const char* name;
        std::function<int()> change;
        Answer rateAnswer;
        int keptResult;
        double keptRate;
    };
    const std::vector<Step> steps = {
        {"frame rate taken", [&] { return m_interface.SetFramerate(kSecond, 120.0); },
         FakeUnits::Framerate(120.0), 0, 120.0},
        {"shutter, rate read fails", [&] { return m_interface.SetShutter(kSecond, 0.002f); },
         Answer::Status(kRefused), kRefused, 120.0},
        {"configuration, rate read again",
         [&] { return m_interface.SetCameraConfiguration(kSecond, configuration); },
         FakeUnits::Framerate(90.0), 0, 90.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Second().Script(57, step.rateAnswer);
        EXPECT_EQ(0, step.change());
        ClearReceived();
        rate = -1.0;
        EXPECT_EQ(step.keptResult, m_interface.GetFramerate(kSecond, rate));
        if (step.keptResult == 0) {
            EXPECT_EQ(step.keptRate, rate);
        }
        EXPECT_TRUE(SentTo(Second()).empty());
    }
    // The first unit was never asked: its kept rate is its connect's.
    EXPECT_EQ(0, m_interface.GetFramerate(kFirst, rate));
    EXPECT_EQ(60.0, rate);

    // Running, the status poll renews them.
    Second().ScriptAlways(57, FakeUnits::Framerate(30.0));
    m_pool.Start();
    EXPECT_TRUE(zavtest::WaitUntil(
        [&] { return m_interface.GetFramerate(kSecond, rate) == 0 && rate == 30.0; }, 30.0));
}

// What the views read while they draw (and the main window once a second)
// never waits for a command that another thread sent: not for one forwarded
// to a unit, not for a model operation that holds the pool's locks, not for
// a mode switch. Each read is made while the unit holds that command's
// answer, and must come back before it.
TEST(DoroPoolOperationsConcurrentTest, ViewReadsReturnWhileAnotherThreadsCommandWaits) {
    struct Case {
        const char* name;
        std::function<int(ZAVInterface&)> command;
    };
    const std::vector<Case> cases = {
        {"forwarded setter", [](ZAVInterface& p) { return p.SetShutter(kSecond, 0.002f); }},
        {"model operation", [](ZAVInterface& p) { return p.SetModelStatus(kSecond, "bar", 1); }},
        {"mode switch", [](ZAVInterface& p) { return p.SwitchMode(kSecond, UNIT_MODE_TRAINING); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUnits units;
        // The held command waits far longer than the reads may take.
        units.Factory()->SetReplyTimeout(60.0);
        for (const char* address : {"unit-a", "unit-b"}) {
            FakeCommandServer& server = units.Serve(address);
            server.ScriptAlways(58, FakeUnits::Capabilities(2));
            server.ScriptAlways(57, FakeUnits::Framerate(60.0));
        }
        TestPool pool(units.Factory(), zavtest::FastConnect());
        int error = 0;
        ASSERT_EQ(kFirst, pool.ConnectWithId("unit-a", nullptr, &error, kFirst));
        ASSERT_EQ(kSecond, pool.ConnectWithId("unit-b", nullptr, &error, kSecond));
        ZAVInterface& interface = pool;
        FakeCommandServer& held = units.Server("unit-b");
        const std::size_t before = held.CommandIds().size();
        held.Hold();
        std::atomic<bool> answered{false};
        std::thread sender([&] {
            c.command(interface);
            answered = true;
        });
        const bool taken =
            zavtest::WaitUntil([&] { return held.CommandIds().size() > before; }, 30.0);
        EXPECT_TRUE(taken);

        std::atomic<bool> read{false};
        std::thread reader([&] {
            TMatrix<float> matrix;
            ExtrinsicParameters poses;
            std::vector<CameraGroup> groups;
            std::vector<std::string> texts;
            CameraConfiguration configuration;
            DoroMode mode{};
            std::string text;
            double number = 0.0;
            int integer = 0;
            unsigned int flags = 0;
            for (std::uint32_t unit : {kFirst, kSecond}) {
                interface.GetReference(unit, matrix);
                interface.GetExtrinsicParameters(unit, poses);
                interface.GetCameraGroups(unit, groups);
                interface.GetCameraGroupPose(unit, 0, matrix);
                interface.GetNumCameras(unit, integer);
                interface.DownloadCalibrationData(unit, texts);
                interface.GetMode(unit, integer);
                interface.GetUnitName(unit, text);
                interface.GetUnitAddress(unit, text);
                interface.GetCapabilities(unit, flags);
                interface.GetFramerate(unit, number);
                interface.GetMeasuredFramerate(unit, number);
                interface.GetTrackerActive(unit, integer);
                interface.GetCameraConfiguration(unit, configuration);
                interface.GetTrackerMode(unit, mode);
                interface.GetVersionInfo(unit, text);
                interface.GetPositionFilter(unit, number);
                interface.GetOrientationFilter(unit, number);
                interface.IsConnected(unit);
            }
            read = true;
        });
        const bool returned = zavtest::WaitUntil([&] { return read.load(); }, 20.0);
        EXPECT_TRUE(returned) << "a read waited for the held command";
        EXPECT_FALSE(answered.load()) << "the command was answered before the reads came back";
        held.Release();
        sender.join();
        reader.join();
    }
}
