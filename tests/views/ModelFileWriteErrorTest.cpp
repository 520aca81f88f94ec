// The model writers report failed writes and closes instead of success: a
// full device, a file-size limit reached half-way, and places that cannot be
// written to.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFileTestSupport.h"
#include "TestSupport.h"
#include "views/ModelFile.h"

namespace {

using zavtest::TempDir;

// Runs `body` with the folder closed to writing. Root writes everywhere, so
// as root the body runs in a forked child that has become user "nobody";
// `body` must not use GoogleTest assertions.
bool WithReadOnlyFolder(const std::string& folder, const std::function<bool()>& body) {
    if (::chmod(folder.c_str(), 0555) != 0) return false;
    if (::geteuid() != 0) return body();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string> kExtensions = {"nrm", "json"};

TEST(ModelFileWriteErrorTest, FullDeviceIsReported) {
    if (!zavtest::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const std::string& extension : kExtensions) {
        EXPECT_FALSE(WriteModelFile(extension, "/dev/full", zavtest::SampleModel())) << extension;
    }
}

TEST(ModelFileWriteErrorTest, WriteCutShortIsReported) {
    TempDir dir;
    for (const std::string& extension : kExtensions) {
        const std::string path = dir.file("limited." + extension);
        bool written = true;
        {
            // Room for the first 24 bytes only (the binary sample is 92).
            zavtest::FileSizeLimit limit(24);
            written = WriteModelFile(extension, path, zavtest::SampleModel());
        }
        EXPECT_FALSE(written) << extension;
    }
}

TEST(ModelFileWriteErrorTest, PlacesThatCannotBeWrittenAreReported) {
    TempDir dir;
    for (const std::string& extension : kExtensions) {
        EXPECT_FALSE(WriteModelFile(extension, dir.path(), zavtest::SampleModel()))
            << extension << ": a folder";
        EXPECT_FALSE(WriteModelFile(extension, dir.file("no/such/folder/m." + extension),
                                    zavtest::SampleModel()))
            << extension << ": a missing folder";
    }
    // The folder above must let another user through.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const std::string folder = dir.file("locked");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const bool refused = WithReadOnlyFolder(folder, [&folder] {
        for (const std::string& extension : kExtensions) {
            if (WriteModelFile(extension, folder + "/m." + extension, zavtest::SampleModel())) {
                return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(refused) << "a folder without write permission";
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(0u, zavtest::CountEntries(folder));
}

}  // namespace
