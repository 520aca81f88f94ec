/*
 * Checks the conversions between the ModelData record and the tracker's DeviceModel, and the
 * validity check on records. A record holds its edge lengths as rows, a device model as one flat
 * table stored by column, so most tests compare values that differ between (i, j) and (j, i). The
 * conversions run without the validity check and must cope with malformed rows themselves. Both
 * write into an existing target, which is why several tests hand them one that already has
 * content.
 */
#include "server/ModelConversion.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Norvek::DeviceModel2ModelData;
using Norvek::IsValidModel;
using Norvek::ModelData2DeviceModel;

// A named model of n points whose edge (i, j) is 10 * i + j, so that a
// transposed or shifted table shows.
ModelData Model(const std::string& name, size_t n) {
    ModelData m;
    m.name = name;
    m.uuid = "uuid-" + name;
    m.id = 7;
    m.status = 1;
    for (size_t i = 0; i < n; ++i) {
        m.points.emplace_back(float(i), 2.0f * float(i), -float(i), 0.5f);
        // The row must exist before the inner loop appends to it. For three points, row 1 becomes
        // 10, 11, 12.
        m.edges.emplace_back();
        for (size_t j = 0; j < n; ++j) m.edges[i].push_back(float(10 * i + j));
    }
    return m;
}

TEST(ModelConversion, Validity) {
    struct Case {
        const char* what;
        ModelData model;
        bool valid;
    };
    std::vector<Case> cases;
    cases.push_back({"three points, 3 x 3 edges", Model("a", 3), true});
    cases.push_back({"a name and nothing else", Model("a", 0), true});
    cases.push_back({"empty name", Model("", 3), false});
    cases.push_back({"empty name, no points", Model("", 0), false});
    ModelData extraRow = Model("a", 3);
    // The added row has the right length of 3, so only the number of rows can make this model
    // invalid.
    extraRow.edges.push_back({1, 2, 3});
    cases.push_back({"3 points, 4 edge rows", extraRow, false});
    ModelData shortRow = Model("a", 3);
    shortRow.edges[1].pop_back();
    cases.push_back({"3 points, a row of 2", shortRow, false});
    ModelData longRow = Model("a", 3);
    longRow.edges[2].push_back(4);
    cases.push_back({"3 points, a row of 4", longRow, false});
    ModelData noEdges = Model("a", 3);
    noEdges.edges.clear();
    cases.push_back({"3 points, no edges", noEdges, false});
    ModelData edgesOnly = Model("a", 0);
    // A model without points may have no rows at all, not even an empty one.
    edgesOnly.edges.emplace_back();
    cases.push_back({"no points, one empty row", edgesOnly, false});

    // Coordinates and edge lengths must be finite numbers; -1 (no edge) and
    // the largest float are.
    const float nan = std::nanf(""), inf = HUGE_VALF;
    // For an edge, row and column index the edge table. For a point, row is the point and column
    // selects x (0), y (1) or z (2).
    struct Value {
        const char* what;
        bool edge;
        size_t row, column;
        float value;
        bool valid;
    };
    const Value values[] = {
        {"nan edge", true, 1, 2, nan, false},        {"inf edge", true, 0, 0, inf, false},
        {"-inf edge", true, 2, 1, -inf, false},      {"no edge (-1)", true, 1, 0, -1.0f, true},
        {"largest edge", true, 2, 2, 3.4e38f, true}, {"nan x", false, 0, 0, nan, false},
        {"inf y", false, 1, 1, inf, false},          {"-inf z", false, 2, 2, -inf, false},
    };
    for (const Value& v : values) {
        // Each value goes into an otherwise valid model, so the result depends on that value
        // alone.
        ModelData m = Model("a", 3);
        if (v.edge)
            m.edges[v.row][v.column] = v.value;
        else
            (v.column == 0   ? m.points[v.row].x
             : v.column == 1 ? m.points[v.row].y
                             : m.points[v.row].z) = v.value;
        cases.push_back({v.what, m, v.valid});
    }

    for (const Case& c : cases) EXPECT_EQ(IsValidModel(c.model), c.valid) << c.what;
}

TEST(ModelConversion, ToDeviceModelCopiesFieldsAndFillsTheTableByColumn) {
    const ModelData m = Model("wand", 3);
    DeviceModel d;
    d.pointsToMatch = 3;
    d.matrix.SetOrder(5);  // replaced, not merged
    ModelData2DeviceModel(m, d);

    EXPECT_EQ(d.name, "wand");
    EXPECT_EQ(d.uuid, "uuid-wand");
    EXPECT_EQ(d.id, 7);
    EXPECT_TRUE(d.active);
    // The value is set by the conversion: the target held 3 before, and the model has 3 points.
    EXPECT_EQ(d.pointsToMatch, 5);
    ASSERT_EQ(d.points.size(), 3u);
    EXPECT_EQ(d.points[2], TVector<float>(2.0f, 4.0f, -2.0f, 0.5f));
    // A fatal check, because the loops below index the table on the assumption of order 3.
    ASSERT_EQ(d.matrix.GetOrder(), 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Edge (1, 2) with value 12 sits at index 1 + 3 * 2 = 7, while index 5 holds edge (2,
            // 1) with value 21.
            EXPECT_EQ(d.matrix[i + 3 * j], m.edges[i][j]) << i << "," << j;
        }
    }

    // Any status other than 0 counts as active, negative ones included.
    for (int status : {0, -1, 2}) {
        ModelData s = Model("wand", 1);
        s.status = status;
        ModelData2DeviceModel(s, d);
        EXPECT_EQ(d.active, status != 0) << status;
    }
}

TEST(ModelConversion, RoundTripKeepsTheEdgeRows) {
    for (size_t n : {0u, 1u, 4u}) {
        const ModelData m = Model("m", n);
        DeviceModel d;
        ModelData2DeviceModel(m, d);
        ModelData back;
        DeviceModel2ModelData(d, back);
        EXPECT_EQ(back.name, m.name);
        EXPECT_EQ(back.uuid, m.uuid);
        EXPECT_EQ(back.id, m.id);
        // Only the active flag travels through the device model, so an active model comes back
        // with status 1.
        EXPECT_EQ(back.status, 1);
        EXPECT_EQ(back.points, m.points);
        EXPECT_EQ(back.edges, m.edges) << n;
    }
}

// Whatever the record held before is cut or extended to n rows of n.
TEST(ModelConversion, ToModelDataReplacesOldContent) {
    DeviceModel d;
    ModelData2DeviceModel(Model("small", 2), d);
    // Clearing the flag by hand makes the status change from the 1 that "big" holds to 0.
    d.active = false;

    ModelData big = Model("big", 4);
    DeviceModel2ModelData(d, big);
    EXPECT_EQ(big.name, "small");
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.points.size(), 2u);
    EXPECT_EQ(big.edges, Model("small", 2).edges);

    ModelData ragged;
    // Three rows of lengths 1, 0 and 0 need both repairs: the third row goes, and the other two
    // grow to 0, 1 and 10, 11.
    ragged.edges = {{1}, {}, {}};
    DeviceModel2ModelData(d, ragged);
    EXPECT_EQ(ragged.edges, Model("small", 2).edges);
}

// The conversion alone does not rely on the validity check: entries missing
// from a short row become "no edge", and a row count too large for a table
// is an error that leaves the target alone.
TEST(ModelConversion, ToDeviceModelOfInvalidInputStaysInBounds) {
    ModelData shortRows = Model("s", 3);
    // Row 0 loses all its entries and row 2 keeps 20 and 21, so edges (0, 1) and (2, 2) read -1
    // while (2, 1) is still 21.
    shortRows.edges[0].clear();
    shortRows.edges[2].pop_back();
    DeviceModel d;
    ModelData2DeviceModel(shortRows, d);
    EXPECT_EQ(d.matrix[0 + 3 * 1], -1.0f);
    EXPECT_EQ(d.matrix[2 + 3 * 2], -1.0f);
    EXPECT_EQ(d.matrix[2 + 3 * 1], 21.0f);

    ModelData huge;
    huge.name = "huge";
    // The rows are empty and there are no points, so the row count alone has to trigger the error.
    huge.edges.resize(static_cast<size_t>(TDistMatrix<float>::kMaxOrder) + 1);
    EXPECT_THROW(ModelData2DeviceModel(huge, d), std::length_error);
    // The target still holds the model converted before, so no field may change ahead of the size
    // error.
    EXPECT_EQ(d.name, "s");
    EXPECT_EQ(d.matrix.GetOrder(), 3);
}

}  // namespace
