// Model synchronisation over two fake units: which commands each unit gets
// for a change of one model, that the copies are addressed by the UUID the
// owner reports (and never by an empty one), the full copy at start, and
// saving, disabling and restoring the model statuses of all units.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "pool/FakeUnits.h"
#include "pool/UnitRefusalReason.h"

namespace {

using zavtest::FakeCommandServer;
using zavtest::FakeUnits;
using zavtest::TestPool;
using Answer = FakeCommandServer::Answer;

constexpr std::uint32_t kFirst = 3;
constexpr std::uint32_t kSecond = 7;
// A server code that no layer in between gives itself.
constexpr int kRefused = 27;
// The version the fake servers report; the pool encodes its payloads for it.
constexpr const char* kServerVersion = "6.0.0.0-a7d3b90";

// Command ids.
constexpr int kSaveTrainer = 2;
constexpr int kGetList = 7;
constexpr int kGetData = 8;
constexpr int kGetStatus = 9;
constexpr int kSetData = 11;
constexpr int kAdd = 12;
constexpr int kRemove = 13;
constexpr int kGetUUID = 26;
constexpr int kSetID = 28;
constexpr int kExtendedList = 29;
constexpr int kAddExt = 30;
constexpr int kRemoveExt = 31;
constexpr int kSetExtID = 33;
constexpr int kSetExtData = 34;
constexpr int kSetStates = 82;
constexpr int kSetExtStates = 83;

template <typename T>
Answer Typed(int type, const T& value) {
    return Answer::Typed(type, value, zavtest::AnnouncedVersion());
}
Answer UUID(const std::string& uuid) {
    return Typed(21, uuid);
}
Answer List(const std::vector<std::string>& names) {
    return Typed(8, ModelList{names});
}
Answer Data(const ModelData& data) {
    return Typed(9, data);
}

// A payload as the pool encodes it for the fake servers.
template <typename T>
std::string Encoded(const T& value) {
    std::string encoded;
    SerializeData(value, encoded, Norvek::Protocol::kPortableBinaryArchive, kServerVersion,
                  Norvek::Protocol::kClientSide);
    return encoded;
}

ModelData Model(const std::string& name, const std::string& uuid, int status = 1) {
    ModelData model;
    model.name = name;
    model.uuid = uuid;
    model.id = 4;
    model.status = status;
    model.points = {TVector<float>(0.0f, 0.0f, 0.0f), TVector<float>(0.1f, 0.0f, 0.0f)};
    return model;
}

// One command as a unit received it; a payload of "*" matches any.
struct Command {
    int id;
    std::string payload;
};
constexpr const char* kAny = "*";

class DoroPoolModelSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test answers each command: a unit must never be dropped
        // because a busy machine kept its server from answering in time.
        m_units.Factory()->SetReplyTimeout(zavtest::kPatientReply);
        for (const char* address : {"unit-a", "unit-b"}) {
            FakeCommandServer& server = m_units.Serve(address);
            server.ScriptAlways(58, FakeUnits::Capabilities(2));
            server.ScriptAlways(57, FakeUnits::Framerate(60.0));
        }
        int error = 0;
        ASSERT_EQ(kFirst, m_pool.ConnectWithId("unit-a", nullptr, &error, kFirst)) << error;
        ASSERT_EQ(kSecond, m_pool.ConnectWithId("unit-b", nullptr, &error, kSecond)) << error;
        ClearReceived();
    }

    FakeCommandServer& First() { return m_units.Server("unit-a"); }
    FakeCommandServer& Second() { return m_units.Server("unit-b"); }
    void ClearReceived() {
        First().ClearReceived();
        Second().ClearReceived();
    }

    // The model commands a unit received, in order (the status thread's polls
    // and the start's own commands are left out).
    static std::vector<Command> ModelCommands(FakeCommandServer& server) {
        std::vector<Command> commands;
        for (const auto& received : server.ReceivedMessages()) {
            if (received.type != DoroSharedMem::kMessageCommand) continue;
            const int id = received.id;
            const bool model = (id >= 2 && id <= 13 && id != 3 && id != 4 && id != 6) ||
                               (id >= 26 && id <= 34) || id == 82 || id == 83;
            if (model) commands.push_back({id, received.payload});
        }
        return commands;
    }
    static void ExpectCommands(FakeCommandServer& server, const std::vector<Command>& expected,
                               const char* unit) {
        SCOPED_TRACE(unit);
        const std::vector<Command> got = ModelCommands(server);
        std::vector<int> gotIds;
        std::vector<int> expectedIds;
        for (const Command& c : got) gotIds.push_back(c.id);
        for (const Command& c : expected) expectedIds.push_back(c.id);
        ASSERT_EQ(expectedIds, gotIds);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (expected[i].payload == kAny) continue;
            EXPECT_EQ(expected[i].payload, got[i].payload) << "command " << got[i].id;
        }
    }

    FakeUnits m_units;
    TestPool m_pool{m_units.Factory(), zavtest::FastConnect()};
    ZAVInterface& m_interface = m_pool;
};

// The change of one model on unit 1 of two, and what each unit receives:
// the owner the main command and the UUID query, the other unit the copy's
// command with the owner's UUID, both the target table's list query.
TEST_F(DoroPoolModelSyncTest, ChangesOfOneModelReachTheOtherUnitByTheOwnersUUID) {
    const ModelData callers = Model("wand", "uuid-from-caller");
    ModelData copied = callers;
    copied.uuid = "uuid-a";
    const ModelData stored = Model("wand", "uuid-stored", 0);
    ModelData storedCopy = stored;
    storedCopy.uuid = "uuid-a";
    const ModelData renamed = Model("stick", "uuid-from-caller");

    struct Row {
        const char* name;
        std::function<int(ZAVInterface&)> call;
        std::vector<Command> first;
        std::vector<Command> second;
    };
    const std::vector<Row> rows = {
        {"AddModel",
         [&](ZAVInterface& p) { return p.AddModel(kFirst, callers); },
         {{kAdd, Encoded(callers)}, {kGetUUID, "wand"}, {kExtendedList, kAny}},
         {{kAddExt, Encoded(copied)}, {kExtendedList, kAny}}},
        {"SaveTrainerModel",
         [](ZAVInterface& p) { return p.SaveTrainerModel(kFirst, "wand", 5); },
         {{kSaveTrainer, "wand"},
          {kSetID, Encoded(ModelIDData{"wand", 5})},
          {kGetData, "wand"},
          {kGetUUID, "wand"},
          {kExtendedList, kAny}},
         {{kAddExt, Encoded(storedCopy)}, {kExtendedList, kAny}}},
        {"SetModelStatus",
         [](ZAVInterface& p) { return p.SetModelStatus(kFirst, "wand", 1); },
         {{kSetStates, Encoded(std::vector<ModelStatusData>{{"wand", 1}})},
          {kGetUUID, "wand"},
          {kExtendedList, kAny}},
         {{kSetExtStates, Encoded(std::vector<ModelStatusData>{{"uuid-a", 1}})},
          {kExtendedList, kAny}}},
        {"SetModelID",
         [](ZAVInterface& p) { return p.SetModelID(kFirst, "wand", 9); },
         {{kSetID, Encoded(ModelIDData{"wand", 9})}, {kGetUUID, "wand"}, {kExtendedList, kAny}},
         {{kSetExtID, Encoded(ModelIDData{"uuid-a", 9})}, {kExtendedList, kAny}}},
        // A rename: the UUID is asked for by the old name, before the owner
        // knows the model by the new one.
        {"SetModelData",
         [&](ZAVInterface& p) { return p.SetModelData(kFirst, "wand", renamed); },
         {{kGetUUID, "wand"},
          {kSetData, Encoded(ModelModificationData{"wand", renamed})},
          {kExtendedList, kAny}},
         {{kSetExtData, Encoded(ModelModificationData{"uuid-a", renamed})}, {kExtendedList, kAny}}},
        // Switched off everywhere (and the table rebuilt), then the copy and
        // the model removed, the UUID asked while the owner still has it.
        {"RemoveModel",
         [](ZAVInterface& p) { return p.RemoveModel(kFirst, "wand"); },
         {{kSetStates, Encoded(std::vector<ModelStatusData>{{"wand", 0}})},
          {kGetUUID, "wand"},
          {kExtendedList, kAny},
          {kGetUUID, "wand"},
          {kRemove, "wand"},
          {kExtendedList, kAny}},
         {{kSetExtStates, Encoded(std::vector<ModelStatusData>{{"uuid-a", 0}})},
          {kExtendedList, kAny},
          {kRemoveExt, "uuid-a"}}},
    };
    First().ScriptAlways(kGetUUID, UUID("uuid-a"));
    First().ScriptAlways(kGetData, Data(stored));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearReceived();
        EXPECT_EQ(0, row.call(m_interface));
        ExpectCommands(First(), row.first, "owner");
        ExpectCommands(Second(), row.second, "other unit");
    }
}

// The owner's refusal is the result, and the other unit hears nothing.
TEST_F(DoroPoolModelSyncTest, RefusedChangeIsReportedAndNotCopied) {
    const ModelData model = Model("wand", "u");
    struct Row {
        const char* name;
        int mainCommand;
        std::function<int(ZAVInterface&)> call;
    };
    const std::vector<Row> rows = {
        {"AddModel", kAdd, [&](ZAVInterface& p) { return p.AddModel(kFirst, model); }},
        {"SaveTrainerModel", kSaveTrainer,
         [](ZAVInterface& p) { return p.SaveTrainerModel(kFirst, "wand", 5); }},
        {"SetModelStatus", kSetStates,
         [](ZAVInterface& p) { return p.SetModelStatus(kFirst, "wand", 1); }},
        {"SetModelID", kSetID, [](ZAVInterface& p) { return p.SetModelID(kFirst, "wand", 2); }},
        {"SetModelData", kSetData,
         [&](ZAVInterface& p) { return p.SetModelData(kFirst, "wand", model); }},
        {"RemoveModel", kRemove, [](ZAVInterface& p) { return p.RemoveModel(kFirst, "wand"); }},
    };
    First().ScriptAlways(kGetUUID, UUID("uuid-a"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearReceived();
        First().Script(row.mainCommand, Answer::Status(kRefused));
        EXPECT_EQ(kRefused, row.call(m_interface));
        for (const Command& c : ModelCommands(Second())) {
            // A removal switches the model off everywhere before the owner
            // refuses to delete it; everything else stays on the owner.
            const bool removalSteps =
                row.mainCommand == kRemove &&
                (c.id == kSetExtStates || c.id == kRemoveExt || c.id == kExtendedList);
            EXPECT_TRUE(removalSteps) << "command " << c.id << " reached the other unit";
        }
    }
}

// When the owner cannot tell the model's UUID (a failure, or a reply
// without one), the owner's change stands and the other unit is not
// addressed at all: an empty UUID would name no copy, or the wrong one.
TEST_F(DoroPoolModelSyncTest, FailedUUIDQueryNeverSendsAnEmptyUUID) {
    const ModelData model = Model("wand", "u");
    const std::vector<std::pair<const char*, std::function<int(ZAVInterface&)>>> calls = {
        {"AddModel", [&](ZAVInterface& p) { return p.AddModel(kFirst, model); }},
        {"SaveTrainerModel", [](ZAVInterface& p) { return p.SaveTrainerModel(kFirst, "wand", 5); }},
        {"SetModelStatus", [](ZAVInterface& p) { return p.SetModelStatus(kFirst, "wand", 1); }},
        {"SetModelID", [](ZAVInterface& p) { return p.SetModelID(kFirst, "wand", 2); }},
        {"SetModelData", [&](ZAVInterface& p) { return p.SetModelData(kFirst, "wand", model); }},
        {"RemoveModel", [](ZAVInterface& p) { return p.RemoveModel(kFirst, "wand"); }},
    };
    const std::vector<std::pair<const char*, Answer>> failures = {
        {"status 0 without a UUID", Answer::Status(0)},
        {"refused", Answer::Status(kRefused)},
        {"empty UUID", UUID("")},
    };
    for (const auto& failure : failures) {
        First().ScriptAlways(kGetUUID, failure.second);
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(failure.first) + ", " + call.first);
            ClearReceived();
            zavtest::LogCapture log;
            EXPECT_EQ(0, call.second(m_interface));
            for (const Command& c : ModelCommands(Second())) {
                EXPECT_EQ(kExtendedList, c.id) << "the other unit got command " << c.id;
            }
            EXPECT_NE(std::string::npos, log.text().find("no UUID")) << log.text();
            // The owner's model still leaves or changes its target row.
            EXPECT_GE(First().CountOf(kExtendedList), 1u);
        }
    }
}

// A unit that refuses to store a model with a reason (its disk is full),
// the trained model or the editor's changes, leaves the reason for the box
// that reports the refusal; a refusal without one, or a save that succeeds,
// leaves none.
TEST_F(DoroPoolModelSyncTest, RefusedModelSaveKeepsTheUnitsReason) {
    struct Case {
        const char* what;
        Answer answer;
        int result;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"with a reason", Answer::Raw(DoroSharedMem::kMessageStatus, "4\nNo space left on device."),
         4, "No space left on device."},
        {"without a reason", Answer::Status(7), 7, ""},
        {"stored", Answer::Status(0), 0, ""},
    };
    const ModelData model = Model("wand", "uuid-a");
    const struct {
        const char* name;
        int command;
        std::function<int(ZAVInterface&)> call;
    } saves[] = {
        {"trained model", kSaveTrainer,
         [](ZAVInterface& p) { return p.SaveTrainerModel(kFirst, "wand", 5); }},
        {"model data", kSetData,
         [&model](ZAVInterface& p) { return p.SetModelData(kFirst, "wand", model); }},
    };
    First().ScriptAlways(kGetUUID, UUID("uuid-a"));
    for (const auto& save : saves) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(save.name) + ", " + c.what);
            SetUnitRefusalReason(kFirst, "left over");
            First().Script(save.command, c.answer);
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.result, save.call(m_interface));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(TakeUnitRefusalReason(kFirst), c.reason);
        }
    }
}

TEST_F(DoroPoolModelSyncTest, UnknownUnitGives13AndSendsNothing) {
    const ModelData model = Model("wand", "u");
    EXPECT_EQ(13, m_interface.AddModel(99, model));
    EXPECT_EQ(13, m_interface.SaveTrainerModel(99, "wand", 1));
    EXPECT_EQ(13, m_interface.SetModelStatus(ZAVInterface::kAllUnits, "wand", 1));
    EXPECT_EQ(13, m_interface.SetModelID(99, "wand", 1));
    EXPECT_EQ(13, m_interface.SetModelData(99, "wand", model));
    EXPECT_EQ(13, m_interface.RemoveModel(ZAVInterface::kAllUnits, "wand"));
    EXPECT_TRUE(First().CommandIds().empty());
    EXPECT_TRUE(Second().CommandIds().empty());
}

// The full copy: every stored model of each unit is replaced on the other
// unit by its current data, found by the UUID in that data.
TEST_F(DoroPoolModelSyncTest, FullCopyReplacesEveryUnitsModelsOnTheOthers) {
    const ModelData wand = Model("wand", "uuid-wand");
    const ModelData head = Model("head", "uuid-head", 0);
    const ModelData cube = Model("cube", "uuid-cube");
    First().Script(kGetList, List({"wand", "head"}));
    First().Script(kGetData, Data(wand));
    First().Script(kGetData, Data(head));
    Second().Script(kGetList, List({"cube"}));
    Second().Script(kGetData, Data(cube));

    EXPECT_EQ(0, m_pool.SynchronizeModels());
    ExpectCommands(First(),
                   {{kGetList, kAny},
                    {kGetData, "wand"},
                    {kGetData, "head"},
                    {kRemoveExt, "uuid-cube"},
                    {kAddExt, Encoded(cube)}},
                   "first");
    ExpectCommands(Second(),
                   {{kRemoveExt, "uuid-wand"},
                    {kAddExt, Encoded(wand)},
                    {kRemoveExt, "uuid-head"},
                    {kAddExt, Encoded(head)},
                    {kGetList, kAny},
                    {kGetData, "cube"}},
                   "second");
}

// A unit or a model that cannot be read is skipped, the rest is still
// copied, and the first failure is the result and is logged.
TEST_F(DoroPoolModelSyncTest, FullCopyGoesOnPastFailuresAndReportsTheFirst) {
    const ModelData head = Model("head", "uuid-head");
    const ModelData cube = Model("cube", "uuid-cube");
    struct Case {
        const char* name;
        std::function<void()> script;
        int result;
        std::vector<Command> toSecond;
        std::vector<Command> toFirst;
    };
    const std::vector<Case> cases = {
        {"first unit's list fails",
         [&] {
             First().Script(kGetList, Answer::Status(kRefused));
             Second().Script(kGetList, List({"cube"}));
             Second().Script(kGetData, Data(cube));
         },
         kRefused,
         {{kGetList, kAny}, {kGetData, "cube"}},
         {{kGetList, kAny}, {kRemoveExt, "uuid-cube"}, {kAddExt, Encoded(cube)}}},
        {"one model's data fails",
         [&] {
             First().Script(kGetList, List({"wand", "head"}));
             First().Script(kGetData, Answer::Status(31));
             First().Script(kGetData, Data(head));
             Second().Script(kGetList, Answer::Status(kRefused));
         },
         31,
         {{kRemoveExt, "uuid-head"}, {kAddExt, Encoded(head)}, {kGetList, kAny}},
         {{kGetList, kAny}, {kGetData, "wand"}, {kGetData, "head"}}},
        {"a model without a UUID is not copied",
         [&] {
             First().Script(kGetList, List({"wand"}));
             First().Script(kGetData, Data(Model("wand", "")));
             Second().Script(kGetList, List({}));
         },
         0,
         {{kGetList, kAny}},
         {{kGetList, kAny}, {kGetData, "wand"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceived();
        c.script();
        zavtest::LogCapture log;
        EXPECT_EQ(c.result, m_pool.SynchronizeModels());
        ExpectCommands(First(), c.toFirst, "first");
        ExpectCommands(Second(), c.toSecond, "second");
        if (c.result != 0) {
            EXPECT_NE(std::string::npos, log.text().find(std::to_string(c.result))) << log.text();
        }
    }
}

// What the reference view does: save, disable all, restore. Every unit's
// models and their copies on the other unit get the saved statuses back,
// also on a second restore without a new save.
TEST_F(DoroPoolModelSyncTest, SaveDisableRestoreBringsBackTheSavedStatuses) {
    First().ScriptAlways(kGetList, List({"wand", "head"}));
    Second().ScriptAlways(kGetList, List({"cube"}));
    First().Script(kGetStatus, Answer::Raw(10, "1"));
    First().Script(kGetStatus, Answer::Raw(10, "0"));
    Second().Script(kGetStatus, Answer::Raw(10, "1"));

    m_interface.SaveModelStates();
    ExpectCommands(First(), {{kGetList, kAny}, {kGetStatus, "wand"}, {kGetStatus, "head"}},
                   "first");
    ExpectCommands(Second(), {{kGetList, kAny}, {kGetStatus, "cube"}}, "second");

    // Disabling: every model off, then the full copy takes the status 0 to
    // the copies.
    ClearReceived();
    First().ScriptAlways(kGetData, Data(Model("wand", "uuid-wand", 0)));
    Second().ScriptAlways(kGetData, Data(Model("cube", "uuid-cube", 0)));
    m_interface.DisableAllModels();
    const auto firstCommands = ModelCommands(First());
    ASSERT_GE(firstCommands.size(), 2u);
    EXPECT_EQ(kSetStates, firstCommands[1].id);
    EXPECT_EQ(Encoded(std::vector<ModelStatusData>{{"wand", 0}, {"head", 0}}),
              firstCommands[1].payload);
    EXPECT_EQ(1u, Second().CountOf(kSetStates));
    EXPECT_EQ(2u, Second().CountOf(kAddExt));
    EXPECT_EQ(1u, First().CountOf(kAddExt));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "restore" : "second restore");
        ClearReceived();
        First().Script(kGetUUID, UUID("uuid-wand"));
        First().Script(kGetUUID, UUID("uuid-head"));
        Second().Script(kGetUUID, UUID("uuid-cube"));
        m_interface.RestoreModelStates();
        ExpectCommands(
            First(),
            {{kSetStates, Encoded(std::vector<ModelStatusData>{{"wand", 1}, {"head", 0}})},
             {kGetUUID, "wand"},
             {kGetUUID, "head"},
             {kSetExtStates, Encoded(std::vector<ModelStatusData>{{"uuid-cube", 1}})},
             {kExtendedList, kAny}},
            "first");
        ExpectCommands(Second(),
                       {{kSetExtStates,
                         Encoded(std::vector<ModelStatusData>{{"uuid-wand", 1}, {"uuid-head", 0}})},
                        {kSetStates, Encoded(std::vector<ModelStatusData>{{"cube", 1}})},
                        {kGetUUID, "cube"},
                        {kExtendedList, kAny}},
                       "second");
    }
}

// A unit whose model list cannot be read is skipped; the other unit is
// still saved or disabled, and the failure is logged.
TEST_F(DoroPoolModelSyncTest, SaveAndDisableGoOnPastAUnitThatFailsAndReportIt) {
    First().ScriptAlways(kGetList, Answer::Status(kRefused));
    Second().ScriptAlways(kGetList, List({"cube"}));
    Second().ScriptAlways(kGetStatus, Answer::Raw(10, "1"));
    {
        zavtest::LogCapture log;
        m_interface.SaveModelStates();
        EXPECT_NE(std::string::npos, log.text().find("SaveModelStates: first failure 27"))
            << log.text();
    }
    {
        zavtest::LogCapture log;
        ClearReceived();
        m_interface.DisableAllModels();
        EXPECT_NE(std::string::npos, log.text().find("DisableAllModels: first failure 27"))
            << log.text();
        EXPECT_EQ(0u, First().CountOf(kSetStates));
        EXPECT_EQ(1u, Second().CountOf(kSetStates));
    }
    // Only the unit that was saved is restored.
    ClearReceived();
    Second().ScriptAlways(kGetUUID, UUID("uuid-cube"));
    m_interface.RestoreModelStates();
    EXPECT_EQ(0u, First().CountOf(kSetStates));
    EXPECT_EQ(1u, First().CountOf(kSetExtStates));
    EXPECT_EQ(1u, Second().CountOf(kSetStates));
}

// A restore after the owner has left the pool skips its saved entries.
TEST_F(DoroPoolModelSyncTest, RestoreSkipsUnitsThatLeftThePool) {
    First().ScriptAlways(kGetList, List({"wand"}));
    Second().ScriptAlways(kGetList, List({}));
    m_interface.SaveModelStates();
    m_pool.Disconnect(kFirst);
    ClearReceived();
    m_interface.RestoreModelStates();
    const auto sent = ModelCommands(Second());
    for (const Command& c : sent) EXPECT_EQ(kExtendedList, c.id) << c.id;
    m_pool.DisconnectAll();
}

// The model operations take the pool's locks in the pool's order, so they
// run beside mode switches, disconnects and the pool thread without a
// deadlock (ThreadSanitizer also checks the order).
TEST_F(DoroPoolModelSyncTest, ModelOperationsRunConcurrentlyWithSwitchesAndDisconnects) {
    First().ScriptAlways(kGetUUID, UUID("uuid-a"));
    First().ScriptAlways(kGetList, List({"wand"}));
    First().ScriptAlways(kGetData, Data(Model("wand", "uuid-a")));
    m_pool.Start();

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) m_interface.SetModelStatus(kFirst, "wand", 1);
    });
    threads.emplace_back([&] {
        while (!stop) {
            m_interface.SaveModelStates();
            m_interface.DisableAllModels();
            m_interface.RestoreModelStates();
        }
    });
    threads.emplace_back([&] {
        int mode = 0;
        while (!stop) {
            m_interface.SwitchMode(ZAVInterface::kAllUnits, static_cast<UnitMode>(mode));
            mode = (mode + 1) % 4;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_pool.Disconnect(kSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1u, m_interface.GetNumUnits());
    m_pool.DisconnectAll();
}

}  // namespace
