// The reference device question and model, and the installation of the
// Reach Baton models, on the fake tracker interface.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ConnectionTestFixture.h"
#include "TestSupport.h"
#include "shell/ReachBatonModels.h"
#include "shell/ReferenceDevice.h"
#include "views/ModelFile.h"

namespace {

ModelData EnabledReference() {
    ModelData model;
    model.name = "Reference";
    model.id = 1;
    model.status = 1;
    return model;
}

void ExpectPoint(const TVector<float>& point, float x, float y) {
    EXPECT_FLOAT_EQ(x, point.x);
    EXPECT_FLOAT_EQ(y, point.y);
    EXPECT_FLOAT_EQ(0.0f, point.z);
    EXPECT_FLOAT_EQ(1.0f, point.w);
}

}  // namespace

TEST(ReferenceModelTest, MetalAndCardboardPoints) {
    ModelData metal;
    BuildReferenceModel(metal, kReferenceDeviceMetal);
    EXPECT_EQ("Reference", metal.name);
    EXPECT_EQ(1, metal.id);
    EXPECT_EQ(0, metal.status);
    ASSERT_EQ(4u, metal.points.size());
    ExpectPoint(metal.points[0], 0.01f, 0.01f);
    ExpectPoint(metal.points[1], 0.25f, 0.01f);
    ExpectPoint(metal.points[2], 0.01f, 0.16f);
    ExpectPoint(metal.points[3], 0.01f, 0.35f);
    ASSERT_EQ(4u, metal.edges.size());
    EXPECT_NEAR(0.24f, metal.edges[0][1], 1e-6f);
    EXPECT_NEAR(0.34f, metal.edges[0][3], 1e-6f);
    EXPECT_NEAR(std::sqrt(0.24f * 0.24f + 0.15f * 0.15f), metal.edges[1][2], 1e-6f);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(4u, metal.edges[i].size());
        EXPECT_FLOAT_EQ(-1.0f, metal.edges[i][i]);
        for (size_t j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(metal.edges[i][j], metal.edges[j][i]);
    }

    ModelData card;
    BuildReferenceModel(card, kReferenceDeviceCardboard);
    ASSERT_EQ(4u, card.points.size());
    ExpectPoint(card.points[0], 0.02f, 0.02f);
    ExpectPoint(card.points[1], 0.065f, 0.04f);
    ExpectPoint(card.points[2], 0.13f, 0.02f);
    ExpectPoint(card.points[3], 0.02f, 0.085f);
    EXPECT_NEAR(0.11f, card.edges[0][2], 1e-6f);

    ModelData untouched;
    untouched.name = "Keep";
    BuildReferenceModel(untouched, kReferenceDeviceNone);
    EXPECT_EQ("Keep", untouched.name);
    EXPECT_TRUE(untouched.points.empty());
}

TEST_F(ConnectionTest, SelectReferenceDeviceAnswers) {
    const struct {
        const char* label;
        int answer;
        bool hadReference;
        int expectStored;  // -1: nothing stored
        bool expectModel;
        int expectStatus;
    } cases[] = {
        {"Metal keeps an enabled reference enabled", 2, true, 0, true, 1},
        {"Metal without an old reference", 2, false, 0, true, 0},
        {"Cardboard", 3, true, 1, true, 1},
        {"None removes the model", 1, true, -99, false, 0},
        {"Cancel changes nothing", 0, true, -1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zavtest::FakeZAVInterface caseFake;
        zavtest::ScopedZAVInterface caseInstalled(&caseFake);
        zavtest::RecordingConnectionServices caseUi;
        zavtest::ScopedConnectionServices caseUiInstalled(&caseUi);
        zavtest::FakeUnitSpec spec;
        if (c.hadReference) spec.models.push_back(EnabledReference());
        const std::uint32_t unit = caseFake.AddUnit(spec);
        caseFake.Start();
        SelectUnit(0);
        caseUi.choiceAnswers = {c.answer};

        SelectReferenceDevice("Which device?", kReferenceDeviceAsk);

        ASSERT_EQ(1u, caseUi.choices.size());
        EXPECT_EQ("Select reference device", caseUi.choices[0].title);
        EXPECT_EQ("Which device?", caseUi.choices[0].text);
        if (c.expectStored == -1) {
            EXPECT_FALSE(caseUi.usedReferenceDevice.has_value());
            EXPECT_EQ(0, caseUi.savedReferenceDevices);
        } else {
            EXPECT_EQ(c.expectStored, caseUi.usedReferenceDevice.value_or(-1000));
            EXPECT_EQ(1, caseUi.savedReferenceDevices);
        }
        ModelData model;
        ASSERT_EQ(c.expectModel, caseFake.FindModel(unit, "Reference", model));
        if (c.expectModel) {
            EXPECT_EQ(c.expectStatus, model.status);
            if (c.answer == 2) {
                EXPECT_NEAR(0.24f, model.edges[0][1], 1e-6f);
            }
        }
    }
    ResetUnitSelection();
}

namespace {

// A unit that carries out `lateOperation` (AddModel or RemoveModel) but
// whose answer is lost (4), as a server that answers after the client gave
// up.
class LateAnsweringUnit : public zavtest::FakeZAVInterface {
public:
    std::string lateOperation;
    int AddModel(std::uint32_t unitId, const ModelData& data) override {
        return Late("AddModel", FakeZAVInterface::AddModel(unitId, data));
    }
    int RemoveModel(std::uint32_t unitId, const std::string& name) override {
        return Late("RemoveModel", FakeZAVInterface::RemoveModel(unitId, name));
    }

private:
    int Late(const std::string& operation, int result) const {
        return result == kResultOk && operation == lateOperation ? 4 : result;
    }
};

}  // namespace

// The reference model is read back after its replacement: a change the unit
// made without answering passes silently; one the unit's model does not
// show, or a unit that does not say what it holds, is told in a box and
// named not confirmed by a quit until a later replacement is confirmed.
TEST(ReferenceReadBackTest, AReplacementTheUnitDoesNotShowIsNotConfirmed) {
    const std::string metal = "the reference model Reference of the metal reference triangle";
    const std::string removal = "the removal of the reference model Reference";
    const struct {
        const char* label;
        int device;
        std::string late;           // carried out, answered 4
        const char* forced;         // answered 4 without being carried out
        const char* goneOperation;  // answers 3: the unit gone
        std::string box;            // empty: none
        std::string work;           // what a quit names afterwards
    } cases[] = {
        {"the addition's answer lost", kReferenceDeviceMetal, "AddModel", nullptr, nullptr, "", ""},
        {"the removal's answer lost", kReferenceDeviceNone, "RemoveModel", nullptr, nullptr, "",
         ""},
        {"the addition not made", kReferenceDeviceMetal, "", "AddModel", nullptr,
         "The " + metal.substr(4) + " is not confirmed: the unit holds no model named Reference.",
         metal},
        {"the removal not made", kReferenceDeviceNone, "", "RemoveModel", nullptr,
         "The " + removal.substr(4) + " is not confirmed: the unit still holds the model.",
         removal},
        {"the unit gone before the read-back", kReferenceDeviceMetal, "", "AddModel",
         "GetModelData",
         "The " + metal.substr(4) + " is not confirmed: the unit did not answer what it holds.",
         metal},
        {"a later replacement confirmed", kReferenceDeviceMetal, "", nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResetUnitSelection();
        LateAnsweringUnit unitFake;
        zavtest::ScopedZAVInterface installed(&unitFake);
        zavtest::RecordingConnectionServices services;
        zavtest::ScopedConnectionServices servicesInstalled(&services);
        zavtest::FakeUnitSpec spec;
        spec.models.push_back(EnabledReference());
        const std::uint32_t unit = unitFake.AddUnit(spec);
        unitFake.Start();
        SelectUnit(0);
        unitFake.lateOperation = c.late;
        if (c.forced != nullptr) unitFake.SetResult(c.forced, 4);
        if (c.goneOperation != nullptr) unitFake.SetResult(c.goneOperation, 3);

        SelectReferenceDevice("", c.device);

        if (c.box.empty()) {
            EXPECT_TRUE(services.messages.empty());
        } else {
            ASSERT_EQ(1u, services.messages.size());
            EXPECT_EQ("Reference device", services.messages[0].title);
            EXPECT_EQ(c.box, services.messages[0].text);
        }
        EXPECT_EQ(c.work, UnconfirmedReferenceWork());
        // The device is the user's choice, stored whatever the unit did.
        EXPECT_EQ(c.device, services.usedReferenceDevice.value_or(-1000));
        ModelData held;
        if (c.box.empty()) {
            EXPECT_EQ(c.device != kReferenceDeviceNone,
                      unitFake.FindModel(unit, "Reference", held));
        }
    }
    ResetUnitSelection();
}

TEST_F(ConnectionTest, SelectReferenceDeviceWithoutUnitOnlyStoresTheDevice) {
    SelectReferenceDevice("", kReferenceDeviceMetal);
    EXPECT_TRUE(ui.choices.empty());
    EXPECT_EQ(0, ui.usedReferenceDevice.value_or(-1000));
    EXPECT_EQ(0, fake.CountCalls("AddModel("));
    EXPECT_EQ(1, ui.Count("RefreshMainWindow"));

    // A value that names no device changes nothing.
    ui.usedReferenceDevice.reset();
    SelectReferenceDevice("", 5);
    EXPECT_FALSE(ui.usedReferenceDevice.has_value());
}

namespace {

// A temporary "Reach Baton" folder.
class ReachBatonFolder {
public:
    ReachBatonFolder() {
        std::string pattern = "/tmp/zav-reachbaton-" + zavtest::RunTag() + "XXXXXX";
        const char* made = mkdtemp(pattern.data());
        m_path = made != nullptr ? made : "";
    }
    ~ReachBatonFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    // A model of that name (id 7, three points).
    static ModelData Model(const std::string& modelName) {
        ModelData model;
        model.name = modelName;
        model.id = 7;
        model.points.resize(3);
        model.points[1].x = 0.1f;
        model.points[2].y = 0.1f;
        model.edges.assign(3, std::vector<float>(3, 0.0f));
        return model;
    }
    // A model file holding Model(modelName).
    void Write(const std::string& file, const std::string& modelName) const {
        WriteModel(file, Model(modelName));
    }
    void WriteModel(const std::string& file, const ModelData& model) const {
        ASSERT_TRUE(WriteModelBinary(m_path + "/" + file, model));
    }
    void WriteText(const std::string& file, const std::string& text) const {
        std::ofstream(m_path + "/" + file) << text;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

TEST_F(ConnectionTest, ReachBatonModelsInstallOnlyReservedNames) {
    ReachBatonFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("b.nrm", "_ReachBaton_B");
    folder.Write("a.nrm", "_ReachBaton_A");
    folder.Write("plain.nrm", "ReachBaton_C");     // no underscore: ignored
    folder.Write("other.nrm", "_Pointer");         // not reserved: ignored
    folder.Write("unreadable.nrm", "!");           // cannot be read: skipped
    folder.Write("d.txt", "_ReachBaton_D");        // not a model file
    folder.Write(".hidden.nrm", "_ReachBaton_D");  // not matched by the pattern
    ui.reachBatonFolder = folder.Path();
    ModelData old;
    old.name = "ReachBaton_B";
    old.id = 42;
    old.status = 1;
    zavtest::FakeUnitSpec spec;
    spec.models.push_back(old);
    const std::uint32_t unit = StartedUnit(spec);

    InstallReachBatonModels();

    EXPECT_EQ((std::vector<std::string>{"ReachBaton_A", "ReachBaton_B"}), fake.ModelNames(unit));
    // Sorted path order: a.nrm before b.nrm.
    const std::vector<std::string> calls = fake.Calls();
    const auto addA = std::find(calls.begin(), calls.end(), "AddModel(1,ReachBaton_A)");
    const auto addB = std::find(calls.begin(), calls.end(), "AddModel(1,ReachBaton_B)");
    ASSERT_NE(calls.end(), addA);
    ASSERT_NE(calls.end(), addB);
    EXPECT_LT(addA, addB);
    // The replaced model keeps its identifier and status.
    ModelData installed;
    ASSERT_TRUE(fake.FindModel(unit, "ReachBaton_B", installed));
    EXPECT_EQ(42, installed.id);
    EXPECT_EQ(1, installed.status);
    ASSERT_TRUE(fake.FindModel(unit, "ReachBaton_A", installed));
    EXPECT_EQ(7, installed.id);
    EXPECT_EQ(3u, installed.points.size());
}

// A model the unit does not take is named, and the unit's model it was to
// replace is put back with its ID and status rather than lost; when the unit
// refuses that too, the box says the earlier model is gone.
TEST_F(ConnectionTest, ReachBatonModelsTheUnitRefusesAreNamedAndReplaceNothing) {
    ReachBatonFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("a.nrm", "_ReachBaton_A");
    folder.Write("b.nrm", "_ReachBaton_B");
    ui.reachBatonFolder = folder.Path();
    ModelData old = ReachBatonFolder::Model("ReachBaton_B");
    old.id = 42;
    old.status = 1;
    old.points.resize(4);
    zavtest::FakeUnitSpec spec;
    spec.models.push_back(old);
    const std::uint32_t unit = StartedUnit(spec);
    // The unit refuses the first two additions (the new A and B) and takes
    // the put-back.
    fake.SetResultTimes("AddModel", 4, 2);

    InstallReachBatonModels();

    ModelData kept;
    ASSERT_TRUE(fake.FindModel(unit, "ReachBaton_B", kept));
    EXPECT_EQ(42, kept.id);
    EXPECT_EQ(1, kept.status);
    EXPECT_EQ(4u, kept.points.size());
    EXPECT_FALSE(fake.FindModel(unit, "ReachBaton_A", kept));
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Reach Baton models", ui.messages[0].title);
    EXPECT_NE(std::string::npos, ui.messages[0].text.find("ReachBaton_A (code 4)"));
    EXPECT_NE(std::string::npos, ui.messages[0].text.find("ReachBaton_B (code 4)"));
    EXPECT_EQ(std::string::npos, ui.messages[0].text.find("could not be put back"));
}

// A wand model without points, or with a coordinate that is not a number,
// could never be tracked: it is not put on the unit (where it would be
// stored in the model database), and the unit's model of that name stays.
TEST_F(ConnectionTest, ReachBatonModelsWithoutUsablePointsAreNotInstalled) {
    ReachBatonFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ModelData empty = ReachBatonFolder::Model("_ReachBaton_A");
    empty.points.clear();
    empty.edges.clear();
    folder.WriteModel("a.nrm", empty);
    for (const char* name : {"_ReachBaton_B", "_ReachBaton_C", "_ReachBaton_D"}) {
        ModelData model = ReachBatonFolder::Model(name);
        const std::string file = std::string(1, name[12]) + ".nrm";
        // The writer refuses nan and infinities: the file gets a marker
        // value, whose bytes are then overwritten.
        const float marker = 12345.0f;  // 0x4640E400, big-endian in the file
        if (name[12] == 'B') model.points[1].y = marker;
        if (name[12] == 'C') model.points[2].z = marker;
        folder.WriteModel(file, model);
        const std::string path = folder.Path() + "/" + file;
        std::string bytes = zavtest::ReadFile(path);
        const std::size_t at = bytes.find(std::string("\x46\x40\xE4\x00", 4));
        if (name[12] == 'B') bytes.replace(at, 4, std::string("\x7F\xC0\x00\x00", 4));  // nan
        if (name[12] == 'C') bytes.replace(at, 4, std::string("\xFF\x80\x00\x00", 4));  // -inf
        zavtest::WriteFile(path, bytes);
    }
    ui.reachBatonFolder = folder.Path();
    ModelData old = ReachBatonFolder::Model("ReachBaton_A");
    old.id = 42;
    zavtest::FakeUnitSpec spec;
    spec.models.push_back(old);
    const std::uint32_t unit = StartedUnit(spec);

    InstallReachBatonModels();

    EXPECT_EQ((std::vector<std::string>{"ReachBaton_A", "ReachBaton_D"}), fake.ModelNames(unit));
    ModelData kept;
    ASSERT_TRUE(fake.FindModel(unit, "ReachBaton_A", kept));
    EXPECT_EQ(42, kept.id);
    EXPECT_EQ(3u, kept.points.size());
    EXPECT_EQ(0, fake.CountCalls("RemoveModel("));
    EXPECT_EQ(1, fake.CountCalls("AddModel("));
    EXPECT_TRUE(fake.HasCall("AddModel(1,ReachBaton_D)"));
}

TEST_F(ConnectionTest, ReachBatonModelsNeedAStartedUnitAndAFolder) {
    ReachBatonFolder folder;
    folder.Write("a.nrm", "_ReachBaton_A");
    ui.reachBatonFolder = folder.Path();
    const std::uint32_t unit = fake.AddUnit({});
    InstallReachBatonModels();  // not started, nothing selected
    EXPECT_TRUE(fake.ModelNames(unit).empty());

    fake.Start();
    SelectUnit(0);
    ui.reachBatonFolder = folder.Path() + "/missing";
    InstallReachBatonModels();
    EXPECT_TRUE(fake.ModelNames(unit).empty());
}
