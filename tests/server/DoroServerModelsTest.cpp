// The tracking server's model operations over a processing thread that runs
// paused on a scripted, calibrated stereo pair: validity checks, refusals
// and their exact texts, the completion signal before the restart, partial
// failure of the status operations, the JSON export and import, and changes
// whose model database write fails.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/ZAVException.h"
#include "server/DoroServer.h"
#include "server/ScriptedStatusCamera.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "tracking/DeviceModelDB.h"

namespace {

using modetest::ScriptedStatusCamera;
using Norvek::DoroServer;
using Norvek::DoroSignal;

// The refusal texts are compared whole, so the spaces where the literals join and the final
// newline count too. This one covers a missing name and mismatched counts, and SaveTrainerModel
// raises it as well when there is no trainer.
const std::string kInvalid =
    "Supplied model data invalid. Model should have a name and the same number of points and "
    "edges.\n";
const std::string kNonFinite =
    "Supplied model data invalid. Point coordinates and edge lengths must be finite numbers.\n";
const std::string kAddRefused =
    "The model could not be added. A model with the same name already exists in the external "
    "database or external database could not be opened.\n";
const std::string kUpdateRefused =
    "The model could not be added. External database could not be opened or a model with the "
    "same UUID already exists in the external database.\n";

// A server whose processing thread runs over a plug-in the test gives it,
// without a grabber configuration.
class ModelServer : public DoroServer {
public:
    // The grabber name "scripted" is just a label here: StartOver hands the plug-in over directly
    // and starts the tracker without going through Init. The plug-in has to be set before
    // StartTracker, which starts the processing over it.
    explicit ModelServer(const std::string& folder) : DoroServer(folder, "scripted") {}
    void StartOver(Norvek::ICameraPlugin* camera) {
        SetCameraPlugin(camera);
        StartTracker();
    }
};

// Records the calls it gets, and how many times the plug-in had been paused
// at each call: every restart of the paused processing pauses the plug-in
// once more, so the count tells whether the signal came before the restart.
class RecordingSignal : public DoroSignal {
public:
    explicit RecordingSignal(const ScriptedStatusCamera* camera = nullptr) : m_camera(camera) {}
    void SuccessSignal() override { Record(0); }
    void FailureSignal(int code) override { Record(code); }

    // FailureSignal stores its code unchanged, so the 0 of a success stays distinct as long as
    // failures use other codes. These tests expect 5 when names were not found and 4 when a
    // database write failed.
    std::vector<int> codes;  // 0 for success
    std::vector<int> pausesAtCall;

private:
    void Record(int code) {
        codes.push_back(code);
        // The entry runs parallel to `codes`: pausesAtCall[i] belongs to codes[i]. Without a
        // camera there is nothing to count, and -1 keeps the two lists equally long.
        pausesAtCall.push_back(m_camera != nullptr ? m_camera->pauseCalls.load() : -1);
    }
    const ScriptedStatusCamera* m_camera;
};

// The text of the exception that `call` raises as E, and its location.
struct Raised {
    // If the call returns normally, this stays false and both strings stay empty. A comparison
    // with an expected text then fails as well, so many tests check just `message` and `where`.
    bool raised = false;
    std::string message;
    std::string where;
};

// Runs the call and keeps the details of an exception of type E or derived from it. An exception
// of another type is not caught here; it leaves the helper and fails the test, so choosing E is
// itself a check of the raised type.
template <class E>
Raised CatchAs(const std::function<void()>& call) {
    Raised r;
    try {
        call();
    } catch (const E& e) {
        r.raised = true;
        r.message = e.what();
        r.where = e.where();
    }
    return r;
}

// Builds a model that passes the validity checks when the name is not empty: the edge table has
// one row per point and one entry per point in each row. The uuid follows from the name, so "ext"
// gets "uuid-ext", which the external operations use as their key.
ModelData Model(const std::string& name, int points, int status = 1) {
    ModelData m;
    m.name = name;
    m.uuid = "uuid-" + name;
    m.id = 4;
    m.status = status;
    for (int i = 0; i < points; ++i) {
        m.points.emplace_back(0.01f * float(i), 0.02f * float(i * i), 0.5f);
        m.edges.emplace_back();
        // The edges are made-up numbers, not distances between the points: three points give the
        // rows 0 1 2, 1 0 3 and 2 3 0. Edges recomputed from the points would therefore show up as
        // a difference in ExpectSameModel.
        for (int j = 0; j < points; ++j) m.edges[i].push_back(i == j ? 0.0f : float(i + j));
    }
    return m;
}

// Keeps the order and any duplicates of the entries, which the status tests rely on. The string is
// a name for SetModelStatus and a uuid for SetExtModelStatus.
std::vector<ModelStatusData> Statuses(const std::vector<std::pair<std::string, int>>& entries) {
    std::vector<ModelStatusData> list;
    for (const auto& e : entries) list.push_back({e.first, e.second});
    return list;
}

// Leaves out name and uuid on purpose: the database gives stored models a uuid of their own, and a
// copy is stored under another name. Coordinates and edge lengths are compared exactly, so a lossy
// round trip fails.
void ExpectSameModel(const ModelData& a, const ModelData& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.edges, b.edges);
}

// The process-wide model database over models.db in a fresh folder with a
// calibrated stereo pair, and a server paused over the scripted plug-in.
class ServerModels : public ::testing::Test {
protected:
    ServerModels()
        : keys(simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), dir.path())),
          camera(keys) {
        // The database object is shared by the whole process, so it is moved to this test's folder
        // and emptied of stored and external models before the server starts. Skipping this would
        // let one test's models cause refusals in the next.
        DeviceModelDB* db = DeviceModelDB::Inst();
        db->Close();
        db->Open(dir.file("models.db"));
        for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
        db->ResetExtModels();
        server = std::make_unique<ModelServer>(dir.path());
        server->StartOver(&camera);
    }
    ~ServerModels() override {
        server.reset();  // closes the model database
    }

    int Pauses() const { return camera.pauseCalls.load(); }
    std::vector<std::string> Stored() { return server->GetModelList().names; }

    // The signal was called once with `code`, and the processing restarted
    // after it.
    void ExpectSignalThenRestart(const RecordingSignal& signal, int code, int pausesBefore) {
        // The braces build a list of one element, so a missing signal and a second one both fail.
        // ASSERT ends this helper on a mismatch, which protects the index [0] below; the calling
        // test carries on.
        ASSERT_EQ(signal.codes, std::vector<int>{code});
        // With 7 pauses before the operation, the signal must still see 7, and the count must be 8
        // afterwards. A value of 8 here would mean that the processing restarted first, and 9 on
        // the next line that it restarted twice.
        EXPECT_EQ(signal.pausesAtCall[0], pausesBefore) << "restarted before the signal";
        EXPECT_EQ(Pauses(), pausesBefore + 1) << "not restarted once after the signal";
    }

    // Declaration order matters: the calibration files are written into `dir`, their result fills
    // `keys`, and the camera is built from `keys`. The server comes last because it uses the
    // camera, which must outlive it.
    zavtest::TempDir dir;
    std::vector<std::string> keys;
    ScriptedStatusCamera camera;
    std::unique_ptr<ModelServer> server;
};

// ---- validity ----

TEST_F(ServerModels, InvalidModelsAreRefusedAndChangeNothing) {
    // The two Set operations below address these models. Because the targets exist, a refusal must
    // come from the supplied data and not from a missing model.
    server->AddModel(Model("kept", 3), nullptr);
    server->AddExtModel(Model("ext", 3), nullptr);

    ModelData noName = Model("", 3);
    ModelData extraRow = Model("m", 3);
    // Three points now face four rows. The next case keeps three rows but cuts the last one to two
    // entries, so both the number of rows and the length of a row are covered.
    extraRow.edges.push_back({1, 2, 3});
    ModelData shortRow = Model("m", 3);
    shortRow.edges[2].pop_back();
    // A nan or an infinity as a coordinate or an edge length: told apart.
    ModelData nanEdge = Model("m", 3);
    nanEdge.edges[1][2] = std::nanf("");
    ModelData infEdge = Model("m", 3);
    // A negative infinity on the diagonal, where a valid model holds 0, shows that the check
    // covers the sign and the diagonal too.
    infEdge.edges[0][0] = -HUGE_VALF;
    ModelData nanPoint = Model("m", 3);
    nanPoint.points[2].y = std::nanf("");
    ModelData infPoint = Model("m", 3);
    infPoint.points[0].z = HUGE_VALF;
    const std::vector<ModelData> invalid = {noName,  extraRow, shortRow, nanEdge,
                                            infEdge, nanPoint, infPoint};
    // Runs parallel to `invalid`: the message at index i belongs to the model at index i. The
    // first three cases break the name or the counts, the other four hold a value that is not
    // finite.
    const std::vector<std::string> messages = {kInvalid,   kInvalid,   kInvalid,  kNonFinite,
                                               kNonFinite, kNonFinite, kNonFinite};

    struct Operation {
        const char* where;
        std::function<void(const ModelData&, DoroSignal*)> call;
    };
    const std::vector<Operation> operations = {
        {"AddModel(449)", [&](const ModelData& m, DoroSignal* s) { server->AddModel(m, s); }},
        {"AddExtModel(328)", [&](const ModelData& m, DoroSignal* s) { server->AddExtModel(m, s); }},
        {"SetModelData(473)",
         [&](const ModelData& m, DoroSignal* s) {
             server->SetModelData({"kept", m}, s);
         }},
        {"SetExtModelData(422)",
         [&](const ModelData& m, DoroSignal* s) {
             server->SetExtModelData({"uuid-ext", m}, s);
         }},
    };
    // Taken before the refusals, so that a partial overwrite by SetModelData would show in the
    // comparison at the end.
    const ModelData keptBefore = server->GetModelData("kept");
    for (const Operation& op : operations) {
        // Four operations times seven models give 28 refusals. The signal and the pause count are
        // taken anew for each, so a failure points to a single case.
        for (size_t i = 0; i < invalid.size(); ++i) {
            RecordingSignal signal(&camera);
            const int pauses = Pauses();
            const Raised r =
                CatchAs<Norvek::InvalidDataException>([&] { op.call(invalid[i], &signal); });
            EXPECT_TRUE(r.raised) << op.where << " case " << i;
            EXPECT_EQ(r.message, messages[i]) << op.where << " case " << i;
            EXPECT_EQ(r.where, op.where);
            EXPECT_TRUE(signal.codes.empty()) << op.where;
            EXPECT_EQ(Pauses(), pauses) << op.where << ": restarted";
        }
    }
    EXPECT_EQ(Stored(), std::vector<std::string>{"kept"});
    ExpectSameModel(server->GetModelData("kept"), keptBefore);
    EXPECT_EQ(DeviceModelDB::Inst()->GetExtModels().size(), 1u);
}

// The lower bound of the validity rule: zero points and zero edge rows are equal in number, so a
// name is enough.
TEST_F(ServerModels, NamedModelWithoutPointsIsAccepted) {
    server->AddModel(Model("empty", 0), nullptr);
    const ModelData back = server->GetModelData("empty");
    EXPECT_TRUE(back.points.empty());
    EXPECT_TRUE(back.edges.empty());
}

// ---- adding: signal, restart, refusals ----

TEST_F(ServerModels, AddingSignalsBeforeRestarting) {
    RecordingSignal stored(&camera);
    int pauses = Pauses();
    server->AddModel(Model("wand", 4, 0), &stored);  // inactive: still restarts
    ExpectSignalThenRestart(stored, 0, pauses);

    RecordingSignal active(&camera);
    pauses = Pauses();
    server->AddExtModel(Model("extA", 4, 1), &active);
    ExpectSignalThenRestart(active, 0, pauses);

    // Contrast with the inactive stored model above: storing "wand" with status 0 restarts the
    // processing, while an inactive external model is signalled as a success without a restart.
    RecordingSignal inactive(&camera);
    pauses = Pauses();
    server->AddExtModel(Model("extB", 4, 0), &inactive);
    EXPECT_EQ(inactive.codes, std::vector<int>{0});
    EXPECT_EQ(Pauses(), pauses) << "an inactive external model restarted the processing";

    // Every model converted this way needs five points matched.
    EXPECT_EQ(DeviceModelDB::Inst()->GetModels().at(0).pointsToMatch, 5);
}

TEST_F(ServerModels, DuplicatesAreRefusedWithoutSignal) {
    server->AddModel(Model("wand", 3), nullptr);
    server->AddExtModel(Model("ext", 3), nullptr);
    RecordingSignal signal(&camera);
    const int pauses = Pauses();

    const Raised stored = CatchAs<Norvek::AlreadyExistsException>(
        [&] { server->AddModel(Model("wand", 5), &signal); });
    EXPECT_EQ(stored.message, kAddRefused);
    EXPECT_EQ(stored.where, "AddModel(462)");

    // For external models the uuid decides. The name "other" is new, yet the uuid taken from "ext"
    // is enough for a refusal.
    ModelData sameUuid = Model("other", 3);
    sameUuid.uuid = "uuid-ext";
    const Raised ext =
        CatchAs<Norvek::AlreadyExistsException>([&] { server->AddExtModel(sameUuid, &signal); });
    EXPECT_EQ(ext.message, kAddRefused);
    EXPECT_EQ(ext.where, "AddExtModel(343)");

    // The stored model's data names another stored model.
    server->AddModel(Model("other", 3), nullptr);
    const int pausesBeforeUpdate = Pauses();
    const Raised update = CatchAs<Norvek::AlreadyExistsException>([&] {
        server->SetModelData({"wand", Model("other", 3)}, &signal);
    });
    EXPECT_EQ(update.message, kUpdateRefused);
    EXPECT_EQ(update.where, "SetModelData(486)");
    EXPECT_EQ(Pauses(), pausesBeforeUpdate);

    EXPECT_TRUE(signal.codes.empty());
    // The refused add carried five points and the refused update data named "other"; the three
    // points show that neither touched the stored model.
    EXPECT_EQ(server->GetModelData("wand").points.size(), 3u);
    EXPECT_EQ(Pauses(), pauses + 1);  // the one successful add in between
}

TEST_F(ServerModels, ReplacingStoredAndExternalData) {
    server->AddModel(Model("wand", 3), nullptr);
    RecordingSignal signal(&camera);
    int pauses = Pauses();
    // The data keeps the name of the model it replaces, which does not count as a duplicate. Five
    // points and id 9 differ from the stored 3 and 4, so the comparison below proves that both
    // were replaced.
    ModelData bigger = Model("wand", 5);
    bigger.id = 9;
    server->SetModelData({"wand", bigger}, &signal);
    ExpectSignalThenRestart(signal, 0, pauses);
    ExpectSameModel(server->GetModelData("wand"), bigger);

    server->AddExtModel(Model("ext", 3), nullptr);
    RecordingSignal extSignal(&camera);
    pauses = Pauses();
    ModelData changed = Model("ext", 4);
    server->SetExtModelData({"uuid-ext", changed}, &extSignal);
    ExpectSignalThenRestart(extSignal, 0, pauses);
    const std::vector<DeviceModel> ext = DeviceModelDB::Inst()->GetExtModels();
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].points.size(), 4u);
}

// ---- reading ----

TEST_F(ServerModels, ReadingStoredModels) {
    ModelData wand = Model("wand", 3, 1);
    wand.id = 17;
    server->AddModel(wand, nullptr);
    server->AddModel(Model("alpha", 4, 0), nullptr);
    server->AddExtModel(Model("ext", 3, 1), nullptr);

    // The names come back in alphabetical order, although "wand" was added first. The external
    // model does not appear among them.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"alpha", "wand"}));
    const ModelData back = server->GetModelData("wand");
    EXPECT_EQ(back.name, "wand");
    ExpectSameModel(back, wand);
    EXPECT_EQ(server->GetModelStatus("wand"), 1);
    EXPECT_EQ(server->GetModelStatus("alpha"), 0);
    EXPECT_EQ(server->GetModelID("wand"), 17);
    const std::string uuid = server->GetModelUUID("wand");
    EXPECT_EQ(uuid, back.uuid);
    // 36 characters is the length of a written UUID with its hyphens. The supplied "uuid-wand" has
    // nine, so it cannot have been kept.
    EXPECT_EQ(uuid.size(), 36u);  // the database gives stored models their own

    // The data read back, added under a new name, is the same model.
    ModelData copy = back;
    copy.name = "copy";
    server->AddModel(copy, nullptr);
    ExpectSameModel(server->GetModelData("copy"), wand);

    // The lists are parallel, so index 2 is "wand" in each. "copy" took over id 17 and status 1
    // from the data read back, while "alpha" has the helper's id 4 and status 0.
    const ExtendedModelList list = server->GetExtendedModelList();
    EXPECT_EQ(list.names, (std::vector<std::string>{"alpha", "copy", "wand"}));
    ASSERT_EQ(list.uuids.size(), 3u);
    EXPECT_EQ(list.uuids[2], uuid);
    EXPECT_EQ(list.statuses, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(list.ids, (std::vector<int>{4, 17, 17}));
}

TEST_F(ServerModels, ReadingMissingModels) {
    server->AddExtModel(Model("ext", 3), nullptr);  // external models are not read here
    const std::string text = "Model ext could not be found.\n";
    const std::vector<std::pair<std::string, std::function<void()>>> reads = {
        {"GetModelData(289)", [&] { server->GetModelData("ext"); }},
        {"GetModelStatus(535)", [&] { server->GetModelStatus("ext"); }},
        {"GetModelID(574)", [&] { server->GetModelID("ext"); }},
        {"GetModelUUID(316)", [&] { server->GetModelUUID("ext"); }},
    };
    for (const auto& read : reads) {
        const Raised r = CatchAs<Norvek::NotFoundException>(read.second);
        EXPECT_EQ(r.message, text) << read.first;
        EXPECT_EQ(r.where, read.first);
    }
    EXPECT_TRUE(server->GetExtendedModelList().names.empty());
}

// ---- removing and ids ----

TEST_F(ServerModels, RemovingAndSettingIds) {
    server->AddModel(Model("wand", 3), nullptr);
    server->AddExtModel(Model("ext", 3), nullptr);

    RecordingSignal id(&camera);
    int pauses = Pauses();
    server->SetModelID({"wand", 42}, &id);
    ExpectSignalThenRestart(id, 0, pauses);
    EXPECT_EQ(server->GetModelID("wand"), 42);

    RecordingSignal extId(&camera);
    pauses = Pauses();
    server->SetExtModelID({"uuid-ext", 43}, &extId);
    ExpectSignalThenRestart(extId, 0, pauses);
    EXPECT_EQ(DeviceModelDB::Inst()->GetExtModels().at(0).id, 43);

    RecordingSignal removed(&camera);
    pauses = Pauses();
    server->RemoveModel("wand", &removed);
    ExpectSignalThenRestart(removed, 0, pauses);
    EXPECT_TRUE(Stored().empty());

    RecordingSignal extRemoved(&camera);
    pauses = Pauses();
    server->RemoveExtModel("uuid-ext", &extRemoved);
    ExpectSignalThenRestart(extRemoved, 0, pauses);
    EXPECT_TRUE(DeviceModelDB::Inst()->GetExtModels().empty());

    struct Missing {
        std::string where;
        std::string message;
        std::function<void(DoroSignal*)> call;
    };
    // The models removed above now serve as the missing ones. The wording differs between
    // operations: RemoveModel says "Model with name wand", SetModelID just "Model wand".
    const std::vector<Missing> missing = {
        {"RemoveModel(610)", "Model with name wand could not be found.\n",
         [&](DoroSignal* s) { server->RemoveModel("wand", s); }},
        {"RemoveExtModel(360)", "Model with uuid uuid-ext could not be found.\n",
         [&](DoroSignal* s) { server->RemoveExtModel("uuid-ext", s); }},
        {"SetModelID(555)", "Model wand could not be found.\n",
         [&](DoroSignal* s) {
             server->SetModelID({"wand", 1}, s);
         }},
        {"SetExtModelID(379)", "Model with uuid uuid-ext could not be found.\n",
         [&](DoroSignal* s) {
             server->SetExtModelID({"uuid-ext", 1}, s);
         }},
    };
    for (const Missing& m : missing) {
        RecordingSignal signal(&camera);
        pauses = Pauses();
        const Raised r = CatchAs<Norvek::NotFoundException>([&] { m.call(&signal); });
        EXPECT_EQ(r.message, m.message) << m.where;
        EXPECT_EQ(r.where, m.where);
        EXPECT_TRUE(signal.codes.empty()) << m.where;
        EXPECT_EQ(Pauses(), pauses) << m.where;
    }
}

// ---- active flags ----

TEST_F(ServerModels, StatusChangesThatPartlyFail) {
    server->AddModel(Model("a", 3, 0), nullptr);
    RecordingSignal signal(&camera);
    const int pauses = Pauses();
    const Raised r = CatchAs<Norvek::NotFoundException>([&] {
        // The missing "b" stands before "a", so "a" changes only if the operation goes on after a
        // failure. The message lists the missing names in the order of the request, and the signal
        // and the restart have happened by the time the exception arrives.
        server->SetModelStatus(Statuses({{"b", 1}, {"a", 1}, {"c", 0}}), &signal);
    });
    EXPECT_EQ(r.message, "The following model(s) could not be found:\n\tb\n\tc\n");
    EXPECT_EQ(r.where, "SetModelStatus(511)");
    ExpectSignalThenRestart(signal, 5, pauses);
    EXPECT_EQ(server->GetModelStatus("a"), 1);  // found entries are changed anyway

    server->AddExtModel(Model("x", 3, 1), nullptr);
    RecordingSignal ext(&camera);
    const int extPauses = Pauses();
    const Raised extRaised = CatchAs<Norvek::NotFoundException>([&] {
        server->SetExtModelStatus(Statuses({{"uuid-x", 0}, {"uuid-y", 1}}), &ext);
    });
    EXPECT_EQ(extRaised.message, "The following model(s) could not be found:\n\tuuid-y\n");
    EXPECT_EQ(extRaised.where, "SetExtModelStatus(405)");
    ExpectSignalThenRestart(ext, 5, extPauses);
    EXPECT_FALSE(DeviceModelDB::Inst()->GetExtModels().at(0).active);
}

TEST_F(ServerModels, StatusChangesThatSucceed) {
    server->AddModel(Model("a", 3, 0), nullptr);
    server->AddModel(Model("b", 3, 1), nullptr);
    for (const auto& entries :
         {Statuses({}), Statuses({{"a", 7}, {"b", 0}}), Statuses({{"a", 0}, {"a", -1}})}) {
        // An empty list also signals success and restarts. Over the three rounds "a" goes from 0
        // to active by the 7, then to 0 and, by the later entry -1, back to active: entries apply
        // in order, the last one wins, and nonzero values read back as 1.
        RecordingSignal signal(&camera);
        const int pauses = Pauses();
        server->SetModelStatus(entries, &signal);
        ExpectSignalThenRestart(signal, 0, pauses);
    }
    EXPECT_EQ(server->GetModelStatus("a"), 1);
    EXPECT_EQ(server->GetModelStatus("b"), 0);

    // A null signal stands for the do-nothing one.
    server->SetModelStatus(Statuses({{"b", 1}}), nullptr);
    EXPECT_EQ(server->GetModelStatus("b"), 1);
    // Without a signal the exception is still raised, so the caller learns of the missing name.
    EXPECT_THROW(server->SetModelStatus(Statuses({{"z", 1}}), nullptr), Norvek::NotFoundException);
}

// ---- training ----

TEST_F(ServerModels, SavingTheTrainedModel) {
    server->AddModel(Model("wand", 3), nullptr);
    const int pauses = Pauses();
    const Raised exists =
        CatchAs<Norvek::AlreadyExistsException>([&] { server->SaveTrainerModel("wand"); });
    // The name is checked before the trainer: there is no trainer here either, yet an existing
    // name is reported as such.
    EXPECT_EQ(exists.message, "A model named wand already exists and could not be saved.\n");
    EXPECT_EQ(exists.where, "SaveTrainerModel(588)");

    // Paused, there is no trainer.
    const Raised noTrainer =
        CatchAs<Norvek::InvalidDataException>([&] { server->SaveTrainerModel("new"); });
    EXPECT_EQ(noTrainer.message, kInvalid);
    EXPECT_EQ(noTrainer.where, "SaveTrainerModel(592)");
    EXPECT_EQ(Stored(), std::vector<std::string>{"wand"});
    EXPECT_EQ(Pauses(), pauses);
}

// ---- JSON ----

TEST_F(ServerModels, JsonExportAndImport) {
    // A bare model without edges: they are generated from the points.
    server->DeserializeJSONModel(
        R"({"name": "tri", "uuid": "", "id": 3, "status": 1, "points": [)"
        R"({"x": 0, "y": 0, "z": 0, "w": 1}, {"x": 3, "y": 0, "z": 0, "w": 1},)"
        R"({"x": 0, "y": 4, "z": 0, "w": 1}]})");
    const ModelData tri = server->GetModelData("tri");
    ASSERT_EQ(tri.edges.size(), 3u);
    // The generated edges are distances: points 1 and 2 lie at (3, 0, 0) and (0, 4, 0), so the
    // length is sqrt(9 + 16) = 5. The table is symmetric with zeros on the diagonal.
    EXPECT_EQ(tri.edges[1][2], 5.0f);
    EXPECT_EQ(tri.edges[2][1], 5.0f);
    EXPECT_EQ(tri.edges[0][1], 3.0f);
    EXPECT_EQ(tri.edges[0][0], 0.0f);
    EXPECT_EQ(tri.id, 3);

    const std::string text = server->SerializeJSONModel("tri");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The export wraps the model in "ModelData", whereas the text imported above had no wrapper;
    // the import takes both forms.
    EXPECT_EQ(
        text.rfind(
            "{\n    \"ModelData\": {\n        \"edges\": [\n            [\n                0,", 0),
        0u)
        << text;
    EXPECT_NE(text.find("\n        \"name\": \"tri\",\n"), std::string::npos) << text;
    // The expected ending is seven characters long: four spaces, a brace, a newline and a brace.
    // No newline follows the last brace.
    EXPECT_EQ(text.substr(text.size() - 7), "    }\n}") << text;

    // The exported text imports as the same model.
    const Raised again =
        CatchAs<Norvek::AlreadyExistsException>([&] { server->DeserializeJSONModel(text); });
    // Being refused as a duplicate shows that the exported text was decoded and got as far as
    // adding the model. Once the name is free, the same text is stored.
    EXPECT_EQ(again.message, kAddRefused);
    server->RemoveModel("tri", nullptr);
    server->DeserializeJSONModel(text);
    const ModelData back = server->GetModelData("tri");
    ExpectSameModel(back, tri);
    EXPECT_EQ(back.points[2], tri.points[2]);
}

TEST_F(ServerModels, JsonImportErrors) {
    const std::string parseError = "Error parsing the JSON object.\n";
    for (const std::string text :
         {"[]", "{", "", "42",
          "{\"ModelData\": {\"id\": null, "
          "\"name\": \"n\", \"points\": [], \"status\": 0, \"uuid\": \"\"}}"}) {
        const Raised r =
            CatchAs<Norvek::JSONException>([&] { server->DeserializeJSONModel(text); });
        EXPECT_EQ(r.message, parseError) << text;
        EXPECT_EQ(r.where, "DeserializeJSONModel(1630)") << text;
    }
    // The decoder's own errors pass unchanged.
    const Raised missing = CatchAs<Norvek::JSONException>(
        [&] { server->DeserializeJSONModel(R"({"name": "n", "points": []})"); });
    // Needed on its own: if nothing were raised, the empty message would also differ from
    // `parseError` and pass the next check.
    EXPECT_TRUE(missing.raised);
    EXPECT_NE(missing.message, parseError);
    EXPECT_NE(missing.message.find("id"), std::string::npos) << missing.message;
    EXPECT_TRUE(Stored().empty());

    const Raised notStored =
        CatchAs<Norvek::NotFoundException>([&] { server->SerializeJSONModel("nope"); });
    EXPECT_EQ(notStored.message, "Model nope could not be found.\n");
    // The location is that of GetModelData: the export reads the model through it and lets its
    // exception pass unchanged.
    EXPECT_EQ(notStored.where, "GetModelData(289)");
}

// ---- failed writes of the model database ----

// models.db is replaced by a folder: every rewrite fails. Each change is then
// an IOException naming the file, never "not found" or "already exists", and
// the model set stays as it was.
TEST_F(ServerModels, FailedDatabaseWritesAreReportedAsSuch) {
    // Has to be stored before the file is replaced, since no later write succeeds until the folder
    // is gone.
    server->AddModel(Model("a", 3, 0), nullptr);
    const std::string db = dir.file("models.db");
    std::filesystem::remove(db);
    std::filesystem::create_directory(db);

    RecordingSignal signal(&camera);
    // These are the same locations that the duplicate and not-found refusals report in the tests
    // above. The exception type and the text are what tell a failed write apart.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"AddModel(462)", [&] { server->AddModel(Model("b", 3), &signal); }},
        {"SetModelData(486)",
         [&] {
             server->SetModelData({"a", Model("a", 4)}, &signal);
         }},
        {"RemoveModel(610)", [&] { server->RemoveModel("a", &signal); }},
        {"SetModelID(555)",
         [&] {
             server->SetModelID({"a", 5}, &signal);
         }},
    };
    for (const auto& change : changes) {
        const int pauses = Pauses();
        const Raised r = CatchAs<Norvek::IOException>(change.second);
        EXPECT_TRUE(r.raised) << change.first;
        EXPECT_EQ(r.where, change.first);
        EXPECT_NE(r.message.find(db), std::string::npos) << r.message;
        EXPECT_EQ(r.message.back(), '\n');
        EXPECT_EQ(Pauses(), pauses) << change.first;
    }
    EXPECT_TRUE(signal.codes.empty());

    // Status changes: the write failure wins over a missing name; every
    // failed entry is named, and the signal reports a refused request.
    RecordingSignal status(&camera);
    const int pauses = Pauses();
    const Raised r = CatchAs<Norvek::IOException>([&] {
        // "a" is found but cannot be written, "missing" is not found. Unlike the four changes
        // above, this operation still signals and restarts, with code 4 where missing names alone
        // give 5.
        server->SetModelStatus(Statuses({{"a", 1}, {"missing", 1}}), &status);
    });
    EXPECT_EQ(r.where, "SetModelStatus(511)");
    EXPECT_NE(r.message.find(db), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("could not be changed:\n\ta\n"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("could not be found:\n\tmissing\n"), std::string::npos) << r.message;
    ExpectSignalThenRestart(status, 4, pauses);

    ModelData a = server->GetModelData("a");
    // The values asked for were status 1, four points and id 5, besides the removal. The old ones
    // are still read back, so a failed write leaves no trace in the set that readers see.
    EXPECT_EQ(Stored(), std::vector<std::string>{"a"});
    EXPECT_EQ(a.points.size(), 3u);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.id, 4);

    // The refusals themselves are still told apart while writes fail.
    EXPECT_THROW(server->RemoveModel("missing", nullptr), Norvek::NotFoundException);
    EXPECT_THROW(server->AddModel(Model("a", 3), nullptr), Norvek::AlreadyExistsException);

    // Removes the still empty folder, after which a write can create the file again and the
    // removal succeeds.
    std::filesystem::remove(db);
    server->RemoveModel("a", nullptr);
    EXPECT_TRUE(Stored().empty());
}

// ---- before Init ----

TEST(ServerModelsUninitialised, OperationsNeedTheProcessingThread) {
    zavtest::TempDir dir;
    DoroServer server(dir.path(), "scripted");
    EXPECT_THROW(server.GetModelList(), Norvek::NotInitializedException);
    EXPECT_THROW(server.AddModel(Model("m", 3), nullptr), Norvek::NotInitializedException);
    // Even an empty list, which succeeds on a running server, is refused without the processing
    // thread.
    EXPECT_THROW(server.SetModelStatus({}, nullptr), Norvek::NotInitializedException);
    // Invalid data is refused before anything else.
    EXPECT_THROW(server.AddModel(Model("", 3), nullptr), Norvek::InvalidDataException);
}

}  // namespace
