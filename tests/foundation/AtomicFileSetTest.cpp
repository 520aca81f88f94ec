// Several files replaced as one change, and the seam that makes the writes
// of chosen files fail as the system would.

#include "foundation/AtomicFileSet.h"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/AtomicFile.h"
#include "support/WriteFault.h"

namespace {

using zavtest::WriteFault;

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each injected failure fails its step with the system's reason; the target
// keeps its content and no temporary file stays.
TEST(AtomicFileSeam, InjectedFailuresFailTheirStepAndKeepTheTarget) {
    zavtest::TempDir dir;
    const std::string file = dir.file("a.cfg");
    zavtest::WriteFile(file, "old");
    struct Case {
        WriteFault::Kind kind;
        std::vector<std::string> where;
        const char* step;
        const char* reason;
    };
    const Case cases[] = {
        {WriteFault::Kind::FolderUnwritable, {dir.path()}, "cannot create", "Permission denied"},
        {WriteFault::Kind::FileUnwritable, {file}, "cannot rename", "Operation not permitted"},
        {WriteFault::Kind::DiskFull, {dir.path()}, "cannot write", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WriteFault::Name(c.kind));
        WriteFault fault(c.kind, c.where);
        std::string error;
        EXPECT_FALSE(KOA::WriteFileAtomically(file, "new", &error));
        EXPECT_EQ(error.rfind(c.step, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(zavtest::ReadFile(file), "old");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.cfg"}));
        EXPECT_EQ(fault.Seen(), (std::set<std::string>{file}));
    }
    EXPECT_TRUE(KOA::WriteFileAtomically(file, "new"));
    EXPECT_EQ(zavtest::ReadFile(file), "new");
}

// All files take their content, or all keep what they held: a file written
// before the one that failed is given its old content back, and one that did
// not exist before is removed again. The reason names the file that failed.
TEST(AtomicFileSet, WritesAllFilesOrNone) {
    zavtest::TempDir dir;
    const std::string a = dir.file("a.cam");
    const std::string b = dir.file("b.cam");
    const std::string c = dir.file("c.cam");
    zavtest::WriteFile(a, "a old");
    zavtest::WriteFile(c, "c old");
    const std::vector<KOA::FileReplacement> change = {{a, "a new"}, {b, "b new"}, {c, "c new"}};
    {
        WriteFault fault(WriteFault::Kind::FileUnwritable, {c});
        std::string error;
        EXPECT_FALSE(KOA::WriteFilesTogether(change, &error));
        EXPECT_EQ(error.rfind("could not write " + c + " (cannot rename", 0), 0u) << error;
        EXPECT_NE(error.find("Operation not permitted"), std::string::npos) << error;
        EXPECT_NE(error.find("; no file was changed"), std::string::npos) << error;
    }
    EXPECT_EQ(zavtest::ReadFile(a), "a old");
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(zavtest::ReadFile(c), "c old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.cam", "c.cam"}));

    std::string error;
    EXPECT_TRUE(KOA::WriteFilesTogether(change, &error)) << error;
    EXPECT_EQ(zavtest::ReadFile(a), "a new");
    EXPECT_EQ(zavtest::ReadFile(b), "b new");
    EXPECT_EQ(zavtest::ReadFile(c), "c new");

    // Files that already hold their content are not written at all: an
    // unwritable one among them does not stop the change.
    {
        WriteFault fault(WriteFault::Kind::FileUnwritable, {a});
        EXPECT_TRUE(KOA::WriteFilesTogether({{a, "a new"}, {b, "b newer"}}, &error)) << error;
    }
    EXPECT_EQ(zavtest::ReadFile(b), "b newer");
}

// An old content that cannot be read could not be put back: nothing is
// written.
TEST(AtomicFileSet, NothingIsWrittenWhenAnOldFileCannotBeKept) {
    zavtest::TempDir dir;
    const std::string a = dir.file("a.cam");
    zavtest::WriteFile(a, "a old");
    std::filesystem::create_directories(dir.file("b.cam") + "/inside");
    std::string error;
    EXPECT_FALSE(KOA::WriteFilesTogether({{a, "a new"}, {dir.file("b.cam"), "b new"}}, &error));
    EXPECT_EQ(error.rfind("cannot read " + dir.file("b.cam"), 0), 0u) << error;
    EXPECT_EQ(zavtest::ReadFile(a), "a old");
}

}  // namespace
