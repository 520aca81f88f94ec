// Model names from imported files, from the editor's Import to the CSV track
// log: the imported names pass the rules of names typed in the Save Model
// window, and the log, read back by Python's csv module, keeps every row at
// the header's fields and gives each name back as the unit stores it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"
#include "support/FakeZAVInterface.h"
#include "views/EditView.h"
#include "views/ModelFile.h"

namespace {

ModelData Model(const std::string& name) {
    ModelData m;
    m.name = name;
    m.id = 3;
    m.status = 1;
    m.points = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}};
    m.edges = {{0.0f, 0.1f, 0.1f}, {0.1f, 0.0f, 0.1414f}, {0.1f, 0.1414f, 0.0f}};
    return m;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Reads the log with the csv module and prints one line per row: its field
// count, then every target's name field (the fourth field and each seventh
// after it) in hexadecimal.
const char* const kCsvReader = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f, delimiter=sys.argv[2]):
        print(len(row), *[row[i].encode('utf-8').hex() for i in range(3, len(row), 7)])
)";

class ImportedNamesLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor_.end();
        zavtest::FakeUnitSpec spec;
        unit_ = fake_.AddUnit(spec);
        ASSERT_EQ(0, SelectUnit(0));
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& r) {
            boxes_.push_back(r.title + ": " + r.text);
            return 0;
        });
        zavclient::SetFileChooserResponder([this](const zavclient::FileChooserRequest&) {
            return zavclient::FileChooserAnswer{chosenPath_, ""};
        });
    }
    void TearDown() override {
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::SetFileChooserResponder(nullptr);
        ResetUnitSelection();
    }

    // Imports a JSON file holding a model of that name; the editor's answer.
    std::string Import(const std::string& name) {
        chosenPath_ = dir_.path() + "/import.json";
        EXPECT_TRUE(WriteModelFile("json", chosenPath_, Model(name)));
        return editor_.ImportModel();
    }

    std::vector<std::string> HeldNames() {
        ModelList list;
        EXPECT_EQ(0, fake_.GetModelList(unit_, list));
        return list.names;
    }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::uint32_t unit_ = 0;
    zavclient::EditView editor_{0, 0, 100, 100};
    zavtest::TempDir dir_;
    std::string chosenPath_;
    std::vector<std::string> boxes_;
};

TEST_F(ImportedNamesLogTest, ImportedNamesFollowTheTypedRulesAndComeBackFromTheLog) {
    const std::string longName = std::string(150, 'L') + std::string(150, 'm');
    struct Case {
        std::string inFile;
        std::string stored;  // empty: refused
        std::string box;
    };
    const std::vector<Case> cases = {
        {"line\nend", "line\nend", "Model import successful"},
        {"q\"x,y;z", "q\"x,y;z", "Model import successful"},
        {longName, longName.substr(0, 40), "Model import successful"},
        {"../x", "../x", "Model import successful"},
        {" \tpadded\t ", "padded", "Model import successful"},
        {"ReachBaton_Z", "",
         "Model name \"ReachBaton\" is reserved. Please enter a different model name."},
        {" \t ", "", "Error reading model data: the model has no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFile);
        boxes_.clear();
        EXPECT_EQ(c.stored, Import(c.inFile));
        EXPECT_EQ(std::vector<std::string>{"Model import: " + c.box}, boxes_);
    }
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (!c.stored.empty()) expected.push_back(c.stored);
    std::vector<std::string> held = HeldNames();
    std::sort(expected.begin(), expected.end());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(expected, held);

    // The log's columns are the unit's names; every target is in view but
    // the last, whose fields stay empty. Both separators that occur in the
    // names are tried.
    for (const char* separator : {",", ";"}) {
        SCOPED_TRACE(separator);
        TrackLogOutput log([&held] { return held; }, [](std::function<void()>) {},
                           [] { return std::tm{}; });
        const std::string file = dir_.path() + "/run" + separator + ".csv";
        log.SetFile(file);
        log.SetValueSeparator(separator);
        log.SetDecimalSeparator(std::string(separator) == "," ? "." : ",");
        ASSERT_EQ(1, log.Start());
        for (int frame = 0; frame < 3; ++frame) {
            TrackerData data;
            data.timestamp = 10.0 + frame;
            for (std::size_t i = 0; i + 1 < held.size(); ++i) {
                DevicePose target;
                target.name = held[i];
                target.transformation_matrix(0, 3) = -0.25f * static_cast<float>(i);
                data.target_poses.push_back(target);
            }
            log.WriteFrame(data);
        }
        log.Stop();

        const std::string script = dir_.path() + "/read_log.py";
        zavtest::WriteFile(script, kCsvReader);
        int status = 0;
        const std::string output = zavtest::CommandOutput(
            std::string(ZAV_PYTHON_PROGRAM) + " " + script + " '" + file + "' '" + separator + "'",
            &status);
        ASSERT_EQ(0, status) << output;
        std::istringstream lines(output);
        std::string line;
        std::vector<std::string> rows;
        while (std::getline(lines, line)) rows.push_back(line);
        const std::size_t fields = 3 + 7 * held.size();
        ASSERT_EQ(4u, rows.size()) << output;
        std::string names;
        for (const std::string& name : held) names += " " + Hex(name);
        std::string headerNames;
        for (std::size_t i = 0; i < held.size(); ++i) headerNames += " " + Hex("name");
        EXPECT_EQ(std::to_string(fields) + headerNames, rows[0]);
        for (std::size_t row = 1; row < rows.size(); ++row)
            EXPECT_EQ(std::to_string(fields) + names, rows[row]) << "row " << row;
    }
}

}  // namespace
