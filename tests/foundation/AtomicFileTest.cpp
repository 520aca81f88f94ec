#include "foundation/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
    zavtest::TempDir dir;
    std::string target = dir.file("models.db");
    ASSERT_TRUE(KOA::WriteFileAtomically(target, "first"));
    ASSERT_TRUE(KOA::WriteFileAtomically(target, std::string("second\0bytes", 12)));
    EXPECT_EQ(zavtest::ReadFile(target), std::string("second\0bytes", 12));
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);
}

TEST(AtomicFile, KeepsPermissionsOfReplacedFile) {
    zavtest::TempDir dir;
    std::string target = dir.file("server.cfg");
    ASSERT_TRUE(KOA::WriteFileAtomically(target, "a"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(KOA::WriteFileAtomically(target, "b"));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write that fails half-way (here: the file-size limit, which also binds
// root) must keep the old file and report the failure.
TEST(AtomicFile, FailedWriteKeepsOldFileAndReportsStep) {
    zavtest::TempDir dir;
    std::string target = dir.file("models.db");
    ASSERT_TRUE(KOA::WriteFileAtomically(target, "old"));

    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    std::string error;
    bool ok = KOA::WriteFileAtomically(target, std::string(4096, 'x'), &error);
    limit.reset();

    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(zavtest::ReadFile(target), "old");
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);
}

TEST(AtomicFile, MissingFolderIsReported) {
    std::string error;
    EXPECT_FALSE(KOA::WriteFileAtomically("/nonexistent-zav-folder/x.cfg", "x", &error));
    EXPECT_NE(error.find("temporary"), std::string::npos);
}

TEST(AtomicFile, FolderOfPath) {
    EXPECT_EQ(KOA::FolderOfPath("models.db"), ".");
    EXPECT_EQ(KOA::FolderOfPath("/models.db"), "/");
    EXPECT_EQ(KOA::FolderOfPath("/home/u/.zavkesa/models.db"), "/home/u/.zavkesa");
}

}  // namespace
