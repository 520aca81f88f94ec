// The server programs' reset of their application-data folder: the model
// database and the log are closed first, then the folder goes with all it
// holds; a link in its place is taken away without touching what it leads to.

#include "ServerStart.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/Logger.h"
#include "tracking/DeviceModelDB.h"

namespace {

TEST(ServerStart, ResetAppDataClosesAndRemovesTheFolder) {
    zavtest::TempDir dir;
    const std::string folder = dir.file(".zavkesa");
    std::filesystem::create_directories(folder + "/sub");
    zavtest::WriteFile(folder + "/sub/file", "x");
    ASSERT_TRUE(DeviceModelDB::Inst()->Open(folder + "/models.db"));
    LOG.open(folder + "/zavtrack.log");
    LOG << "a line" << std::endl;

    EXPECT_TRUE(zavserver::ResetAppData(folder));
    EXPECT_FALSE(LOG.is_open());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A folder that is not there is nothing to remove.
    EXPECT_TRUE(zavserver::ResetAppData(folder));

    const std::string elsewhere = dir.file("elsewhere");
    std::filesystem::create_directory(elsewhere);
    zavtest::WriteFile(elsewhere + "/keep", "x");
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_TRUE(zavserver::ResetAppData(folder));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/keep"));
}

}  // namespace
