#include "cameras/ReferenceSystem.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const char* const kIdentityText = "[1, 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]";

TMatrix<float> Rows(std::initializer_list<float> values) {
    return TMatrix<float>::FromRowMajor(std::data(values));
}

// 90 degrees about z, translated by (0.1, 0.2, 0.3).
TMatrix<float> TurnedReference() {
    return Rows({0, -1, 0, 0.1f, 1, 0, 0, 0.2f, 0, 0, 1, 0.3f, 0, 0, 0, 1});
}

TMatrix<float> Filled(float v) {
    TMatrix<float> m;
    for (float& x : m.m) x = v;
    return m;
}

TEST(ReferenceSystemFile, SaveWritesTextFormAndLoadReadsItBack) {
    zavtest::TempDir dir;
    ASSERT_TRUE(SaveReferenceFile(dir.path(), TMatrix<float>::Identity()));
    const std::string text = zavtest::ReadFile(dir.file("derovazo.ref"));
    EXPECT_EQ(text, kIdentityText);
    EXPECT_EQ(text.size(), 51u);
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);  // no temporary file left behind

    TMatrix<float> r = Filled(7), inverse = Filled(7);
    EXPECT_EQ(LoadReferenceFile(dir.path(), false, r, inverse), ReferenceFileStatus::Loaded);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    EXPECT_EQ(inverse, TMatrix<float>::Identity());

    // A turned and moved reference survives with six significant digits.
    TMatrix<float> turned = TurnedReference();
    turned(0, 3) = 0.12345678f;
    ASSERT_TRUE(SaveReferenceFile(dir.path(), turned));
    EXPECT_NE(zavtest::ReadFile(dir.file("derovazo.ref")).find("0.123457\r\n"), std::string::npos);
    EXPECT_EQ(LoadReferenceFile(dir.path(), true, r, inverse), ReferenceFileStatus::Loaded);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.m[i], turned.m[i], 1e-6) << i;
    const TMatrix<float> product = r * inverse;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1 : 0, 1e-6) << i;
}

TEST(ReferenceSystemFile, RobustReadOfComponentTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        float first;   // component (0, 0)
        float second;  // component (0, 1)
        float last;    // component (3, 3)
    };
    const std::string tail = ", 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]";
    const std::vector<Case> cases = {
        {"identity", kIdentityText, true, 1, 0, 1},
        {"small values", "[1e-05, -0.000123457" + tail, true, 1e-05f, -0.000123457f, 1},
        // Words split at any blank; text after a comma inside a word is dropped.
        {"one line, any blanks", "  [2, 3,7 0 0\n0 1 0 0 0 0 1 0 0 0 0 1]", true, 2, 3, 1},
        // A blank before the comma makes the comma a word of its own, read as
        // a 0; the later components move by one place.
        {"lone comma", "[1 , 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]", true, 1, 0, 0},
        {"inf reads as 0", "[inf, -nan" + tail, true, 0, 0, 1},
        {"nan fails", "[nan, 0" + tail, false, 0, 0, 0},
        {"nan later fails", "[1, 0, 0, 0\r\n 0, 1, nan, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]", false, 0,
         0, 0},
        {"nan] is not nan", "[1, 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, nan]", true, 1,
         0, 0},
        {"too short", "[1, 0, 0, 0\r\n 0, 1, 0, 0]", false, 0, 0, 0},
        {"empty", "", false, 0, 0, 0},
        {"only blanks", " \r\n ", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        TMatrix<float> m = Filled(9);
        EXPECT_EQ(TMatrix<float>::robust_read(in, m), c.ok);
        if (c.ok) {
            EXPECT_EQ(m(0, 0), c.first);
            EXPECT_EQ(m(0, 1), c.second);
            EXPECT_EQ(m(3, 3), c.last);
        } else {
            EXPECT_EQ(m, Filled(9));  // a failed read leaves the matrix alone
        }
    }
}

TEST(ReferenceSystemFile, RigidRotationCheck) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    struct Case {
        const char* name;
        TMatrix<float> m;
        bool rigid;
    };
    const std::vector<Case> cases = {
        {"identity", TMatrix<float>::Identity(), true},
        {"turned and moved", TurnedReference(), true},
        {"rounded to six digits",
         Rows({0.955336f, -0.29552f, 0, 5, 0.29552f, 0.955336f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         true},
        {"last row ignored", Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}), true},
        {"columns of length 2", Rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}), false},
        {"unit columns, not orthogonal", Rows({1, c, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         false},
        {"mirror image", Rows({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false},
        {"all zero", Filled(0), false},
        {"nan", Rows({nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false},
        {"just outside tolerance", Rows({1.0006f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         false},
        {"just inside tolerance", Rows({1.0004f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(IsRigidRotation(k.m), k.rigid) << k.name;
    }
}

// What the owner of the reference ends up with for each kind of file, at
// the first load and at a later one.
TEST(ReferenceSystemFile, LoadFallsBackForMissingMalformedAndNonRigidFiles) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        bool haveReference;
        ReferenceFileStatus status;
        bool identityWritten;  // otherwise the file and a valid previous R stay
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, false, ReferenceFileStatus::Missing, true},
        {"missing later", nullptr, true, ReferenceFileStatus::Missing, true},
        {"nan at first load", "[nan, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", false,
         ReferenceFileStatus::Unreadable, true},
        {"nan later keeps previous", "[nan, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", true,
         ReferenceFileStatus::Unreadable, false},
        {"garbage later keeps previous", "hello", true, ReferenceFileStatus::Unreadable, false},
        {"scaled", "[2, 0, 0, 0 0 2 0 0 0 0 2 0 0 0 0 1]", true, ReferenceFileStatus::NotRigid,
         true},
        {"sheared", "[1, 0.5, 0, 0 0 0.866025 0 0 0 0 1 0 0 0 0 1]", true,
         ReferenceFileStatus::NotRigid, true},
        {"mirrored", "[-1, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", false, ReferenceFileStatus::NotRigid,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::TempDir dir;
        const std::string path = dir.file("derovazo.ref");
        if (c.content != nullptr) zavtest::WriteFile(path, c.content);
        const TMatrix<float> previous = TurnedReference();
        TMatrix<float> r = c.haveReference ? previous : Filled(0);
        TMatrix<float> inverse = Filled(0);
        EXPECT_EQ(LoadReferenceFile(dir.path(), c.haveReference, r, inverse), c.status);
        if (c.identityWritten) {
            EXPECT_EQ(r, TMatrix<float>::Identity());
            EXPECT_EQ(inverse, TMatrix<float>::Identity());
            EXPECT_EQ(zavtest::ReadFile(path), kIdentityText);
        } else {
            EXPECT_EQ(r, previous);
            EXPECT_EQ(zavtest::ReadFile(path), c.content);
            const TMatrix<float> product = r * inverse;
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1 : 0, 1e-6);
        }
    }
}

// The last row is not part of the check when loading: a stored (0, 0, 0, 2)
// row is taken as it stands.
TEST(ReferenceSystemFile, LastRowIsNotCheckedOnLoad) {
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("derovazo.ref"),
                       "[1, 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 2]");
    TMatrix<float> r, inverse;
    EXPECT_EQ(LoadReferenceFile(dir.path(), false, r, inverse), ReferenceFileStatus::Loaded);
    EXPECT_EQ(r(3, 3), 2.0f);
}

// A write that fails half-way (the file-size limit binds root too) keeps the
// old file and is reported.
TEST(ReferenceSystemFile, FailedWriteKeepsOldFileAndIsReported) {
    zavtest::TempDir dir;
    ASSERT_TRUE(SaveReferenceFile(dir.path(), TurnedReference()));
    const std::string before = zavtest::ReadFile(dir.file("derovazo.ref"));

    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    std::string error;
    const bool ok = SaveReferenceFile(dir.path(), TMatrix<float>::Identity(), &error);
    limit.reset();

    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(zavtest::ReadFile(dir.file("derovazo.ref")), before);
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);

    EXPECT_FALSE(SaveReferenceFile(dir.file("no-such-folder"), TMatrix<float>::Identity(), &error));
}

}  // namespace
