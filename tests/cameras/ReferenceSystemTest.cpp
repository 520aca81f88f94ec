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

#include "LogCapture.h"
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

// Unit columns x and (d, sqrt(1 - d^2), 0): their dot product is d.
TMatrix<float> Skewed(float d) {
    return Rows({1, d, 0, 0, 0, std::sqrt(1 - d * d), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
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

// The acceptance rule at its edges; the table of whole matrices through the
// detector is in PointDetectorReferenceTest.
TEST(ReferenceSystemFile, AcceptanceRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    struct Case {
        const char* name;
        TMatrix<float> m;
        ReferenceCheck check;
    };
    const std::vector<Case> cases = {
        {"identity", TMatrix<float>::Identity(), ReferenceCheck::Usable},
        {"turned and moved", TurnedReference(), ReferenceCheck::Usable},
        {"rounded to six digits",
         Rows({0.955336f, -0.29552f, 0, 5, 0.29552f, 0.955336f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::Usable},
        // A rotation is orthonormal within 0.001 (squared lengths and dot
        // products of the columns) and turns the right way (determinant +1).
        {"mirror image", Rows({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::Reflection},
        {"axes swapped (left-handed)", Rows({0, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}),
         ReferenceCheck::Reflection},
        {"unit columns, not orthogonal", Rows({1, c, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        // Squared column length 1.0008 and 1.0012 around the tolerance 0.001.
        {"length just inside tolerance",
         Rows({1.0004f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), ReferenceCheck::Usable},
        {"length just outside tolerance",
         Rows({1.0006f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        // Two unit columns whose dot product is 0.0009 and 0.0011.
        {"dot product just inside tolerance", Skewed(0.0009f), ReferenceCheck::Usable},
        {"dot product just outside tolerance", Skewed(0.0011f), ReferenceCheck::NotOrthonormal},
        {"columns of length 2", Rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        {"all zero", Filled(0), ReferenceCheck::NotOrthonormal},
        {"nan in rotation", Rows({nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        {"inf in rotation", Rows({1, 0, 0, 0, 0, inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        {"last row 0 0 0 2", Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}),
         ReferenceCheck::NotHomogeneous},
        {"last row 0 0 0 0", Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}),
         ReferenceCheck::NotHomogeneous},
        {"nan in last row", Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, nan, 1}),
         ReferenceCheck::NotHomogeneous},
        {"nan translation", Rows({1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotFinite},
        {"infinite translation", Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -inf, 0, 0, 0, 1}),
         ReferenceCheck::NotFinite},
        {"two equal columns", Rows({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        {"three columns in one plane", Rows({1, 0, s, 0, 0, 1, c, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        // Unit columns, determinant 1.2e-6: no rotation, every point would be
        // squashed onto a plane.
        {"unit columns, nearly singular",
         Rows({1, 1, 0, 0, 0, 1.2e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::NotOrthonormal},
        // The translation's length must stay below 100 m.
        {"translation just inside the range",
         Rows({1, 0, 0, 99.99f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), ReferenceCheck::Usable},
        {"translation just outside the range",
         Rows({1, 0, 0, 0, 0, 1, 0, -100.01f, 0, 0, 1, 0, 0, 0, 0, 1}), ReferenceCheck::OutOfRange},
        {"translation outside the range by its length",
         Rows({1, 0, 0, 60, 0, 1, 0, 60, 0, 0, 1, 60, 0, 0, 0, 1}), ReferenceCheck::OutOfRange},
        {"translation of 1e5 m", Rows({1, 0, 0, 1e5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         ReferenceCheck::OutOfRange},
        {"orthonormal, huge translation",
         Rows({1, 0, 0, 3e38f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), ReferenceCheck::OutOfRange},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CheckReference(k.m), k.check) << k.name;
    }
    EXPECT_STREQ(ReferenceCheckText(ReferenceCheck::Usable), "");
    EXPECT_STRNE(ReferenceCheckText(ReferenceCheck::Reflection), "");
}

// What the owner of the reference ends up with for each kind of file, at
// the first load and at a later one. Only a missing file is written (the
// unit's first start); a stored file that cannot be used stays byte for byte.
TEST(ReferenceSystemFile, LoadKeepsEveryStoredFile) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        bool haveReference;
        ReferenceFileStatus status;
        bool previousKept;  // otherwise R is the identity
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, false, ReferenceFileStatus::Missing, false},
        {"missing later", nullptr, true, ReferenceFileStatus::Missing, false},
        {"nan at first load", "[nan, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", false,
         ReferenceFileStatus::Unreadable, false},
        {"nan later keeps previous", "[nan, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", true,
         ReferenceFileStatus::Unreadable, true},
        {"garbage at first load", "hello", false, ReferenceFileStatus::Unreadable, false},
        {"empty later keeps previous", "", true, ReferenceFileStatus::Unreadable, true},
        {"scaled", "[2, 0, 0, 0 0 2 0 0 0 0 2 0 0 0 0 1]", true, ReferenceFileStatus::Refused,
         false},
        {"singular", "[1, 1, 0, 0 0 0 0 0 0 0 1 0 0 0 0 1]", false, ReferenceFileStatus::Refused,
         false},
        {"mirrored", "[-1, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 1]", true, ReferenceFileStatus::Refused,
         false},
        {"unit columns, nearly singular", "[1, 1, 0, 0 0 1.2e-06 0 0 0 0 1 0 0 0 0 1]", true,
         ReferenceFileStatus::Refused, false},
        {"far away", "[1, 0, 0, 100000 0 1 0 0 0 0 1 0 0 0 0 1]", false,
         ReferenceFileStatus::Refused, false},
        {"last row 0 0 0 0", "[1, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 0]", true,
         ReferenceFileStatus::Refused, false},
        {"last row 0 0 0 2", "[1, 0, 0, 0 0 1 0 0 0 0 1 0 0 0 0 2]", false,
         ReferenceFileStatus::Refused, false},
        {"nearly singular, huge translation",
         "[1, 1, 0, 3e+38 0 2e-06 0 3e+38 0 0 1 3e+38 0 0 0 1]", true, ReferenceFileStatus::Refused,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::TempDir dir;
        const std::string path = dir.file("derovazo.ref");
        if (c.content != nullptr) zavtest::WriteFile(path, c.content);
        const TMatrix<float> previous = TurnedReference();
        TMatrix<float> r = c.haveReference ? previous : Filled(0);
        TMatrix<float> inverse = Filled(0);
        zavtest::LogCapture log;
        EXPECT_EQ(LoadReferenceFile(dir.path(), c.haveReference, r, inverse), c.status);
        // A stored reference that is not used says so, naming the file.
        if (c.status == ReferenceFileStatus::Refused) {
            EXPECT_NE(log.text().find("Reference system file " + path + " is not used: "),
                      std::string::npos)
                << log.text();
        }
        EXPECT_EQ(r, c.previousKept ? previous : TMatrix<float>::Identity());
        const TMatrix<float> product = r * inverse;
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1 : 0, 1e-6);
        EXPECT_EQ(zavtest::ReadFile(path), c.content != nullptr ? c.content : kIdentityText);
        EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);  // nothing copied or left aside
    }
}

// Accepted files are taken as they stand: rotations at the file's six
// digits, translations up to the edge of the working range.
TEST(ReferenceSystemFile, LoadTakesRotationsAsTheyStand) {
    const std::vector<TMatrix<float>> accepted = {
        Rows({0.955336f, -0.29552f, 0, 0.1f, 0.29552f, 0.955336f, 0, 0.2f, 0, 0, 1, 0.3f, 0, 0, 0,
              1}),
        Rows({1, 0, 0, 0, 0, 0, -1, 99.99f, 0, 1, 0, 0, 0, 0, 0, 1}),
    };
    for (const TMatrix<float>& m : accepted) {
        zavtest::TempDir dir;
        const std::string text = ReferenceText(m);
        zavtest::WriteFile(dir.file("derovazo.ref"), text);
        TMatrix<float> r = TurnedReference(), inverse;
        EXPECT_EQ(LoadReferenceFile(dir.path(), true, r, inverse), ReferenceFileStatus::Loaded);
        EXPECT_EQ(r, m);
        const TMatrix<float> product = inverse * m;
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1 : 0, 1e-6);
        EXPECT_EQ(zavtest::ReadFile(dir.file("derovazo.ref")), text);
    }
}

// A stored file that exists but cannot be opened, or a link whose target is
// gone, is not a first start: neither is replaced by the identity.
TEST(ReferenceSystemFile, UnopenableFilesAreNotReplaced) {
    zavtest::TempDir dir;
    const std::string path = dir.file("derovazo.ref");
    const std::string stored = ReferenceText(TurnedReference());
    zavtest::WriteFile(path, stored);
    const std::string folder = dir.path();
    EXPECT_TRUE(zavtest::WithUnreadableFile(path, [&folder] {
        TMatrix<float> r, inverse;
        return LoadReferenceFile(folder, false, r, inverse) == ReferenceFileStatus::Unreadable &&
               r == TMatrix<float>::Identity() && inverse == TMatrix<float>::Identity();
    }));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(zavtest::ReadFile(path), stored);

    zavtest::TempDir linked;
    const std::string link = linked.file("derovazo.ref");
    std::filesystem::create_symlink(linked.file("gone.ref"), link);
    TMatrix<float> r, inverse;
    EXPECT_EQ(LoadReferenceFile(linked.path(), false, r, inverse), ReferenceFileStatus::Unreadable);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(linked.file("gone.ref")));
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
