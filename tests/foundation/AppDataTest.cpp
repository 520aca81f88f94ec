#include "foundation/AppData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Saves HOME and TMPDIR and puts them back after each test.
class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = Get("HOME");
        tmpdir_ = Get("TMPDIR");
    }
    void TearDown() override {
        Restore("HOME", home_);
        Restore("TMPDIR", tmpdir_);
    }

    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 07777;
    }

    zavtest::TempDir dir_;

private:
    std::optional<std::string> home_;
    std::optional<std::string> tmpdir_;
};

TEST_F(AppDataTest, FolderBelowHomeIsCreatedPrivate) {
    setenv("HOME", dir_.path().c_str(), 1);
    const std::string expected = dir_.path() + "/.abc";
    EXPECT_EQ(GetCommonAppdataDirectory("maker", "product", "abc"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(Mode(expected), 0700u);
    // An existing folder is no error, and the other two names behave the same.
    EXPECT_EQ(GetCommonAppdataDirectory("", "", "abc"), expected);
    EXPECT_EQ(GetAppdataDirectory("", "", "abc"), expected);
    EXPECT_EQ(GetLocalAppdataDirectory("", "", "abc"), expected);
    // Without a folder name the home folder itself is the answer.
    EXPECT_EQ(GetCommonAppdataDirectory("maker", "product", ""), dir_.path());
}

// Without HOME the base is "/usr/lib", not the user database's home folder.
// The folder name is left empty so that nothing is made below /usr/lib: the
// answer is the base itself, which exists already.
TEST_F(AppDataTest, WithoutHomeTheBaseIsUsrLib) {
    for (bool unset : {true, false}) {
        if (unset) {
            unsetenv("HOME");
        } else {
            setenv("HOME", "", 1);
        }
        EXPECT_EQ(GetCommonAppdataDirectory("maker", "product", ""), "/usr/lib")
            << (unset ? "unset" : "empty");
        EXPECT_EQ(GetLocalAppdataDirectory("", "", ""), "/usr/lib");
    }
}

TEST_F(AppDataTest, FolderProblemsAreNamed) {
    const std::string file = dir_.file("plain");
    zavtest::WriteFile(file, "x");
    struct Case {
        std::string path;
        std::string problemStart;  // "" when the folder is usable
    };
    const Case cases[] = {
        {dir_.path(), ""},
        {dir_.path() + "/missing", "cannot be created"},
        {file + "/.abc", "cannot be created"},
        {file, "is not a folder"},
    };
    for (const Case& c : cases) {
        const std::string problem = AppdataDirectoryProblem(c.path);
        EXPECT_EQ(problem.compare(0, c.problemStart.size(), c.problemStart), 0)
            << c.path << ": " << problem;
        EXPECT_EQ(problem.empty(), c.problemStart.empty()) << c.path;
    }
    // Made where HOME cannot hold a folder: the path comes back, the problem
    // is reported.
    setenv("HOME", file.c_str(), 1);
    EXPECT_FALSE(AppdataDirectoryProblem(GetCommonAppdataDirectory("", "", "abc")).empty());
}

// The reason given is mkdir's own, not the later look-up's "No such file or
// directory". /sys refuses new folders even to root, whose permission bits
// would not stop it elsewhere.
TEST_F(AppDataTest, AFolderThatCannotBeMadeNamesMkdirsReason) {
    const std::string folder = "zavtest-appdata-" + std::to_string(getpid());
    const std::string path = "/sys/." + folder;
    if (mkdir(path.c_str(), 0700) == 0) {
        rmdir(path.c_str());
        GTEST_SKIP() << "/sys takes new folders here";
    }
    const int reason = errno;
    if (reason == ENOENT) GTEST_SKIP() << "/sys is not mounted here";
    setenv("HOME", "/sys", 1);
    EXPECT_EQ(AppdataDirectoryProblem(GetCommonAppdataDirectory("", "", folder)),
              "cannot be created: " + std::string(std::strerror(reason)));
}

TEST_F(AppDataTest, UncreatableFolderStillGivesPath) {
    setenv("HOME", (dir_.path() + "/missing/home").c_str(), 1);
    EXPECT_EQ(GetCommonAppdataDirectory("", "", "abc"), dir_.path() + "/missing/home/.abc");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/missing"));
}

TEST_F(AppDataTest, TempDirectoryFollowsTmpdir) {
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(), "/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(GetTempDirectory(), "");
    setenv("TMPDIR", dir_.path().c_str(), 1);
    EXPECT_EQ(GetTempDirectory(), dir_.path());
}

TEST_F(AppDataTest, UniqueDirectoriesJoinPrefixOnce) {
    struct Case {
        std::string tmpdir;
        std::string prefix;
        std::string expectedStart;
    };
    const std::string base = dir_.path();
    std::filesystem::create_directory(base + "/t");
    const Case cases[] = {
        {base + "/t", "cal", base + "/t/cal"},
        {base + "/t/", "cal", base + "/t/cal"},
        {base + "/t", "/cal", base + "/t/cal"},
        {base + "/t", "", base + "/t"},  // a sibling of the temporary folder
    };
    for (const Case& c : cases) {
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        const std::string made = CreateUniqueDirectory(c.prefix);
        ASSERT_EQ(made.size(), c.expectedStart.size() + 6) << made;
        EXPECT_EQ(made.compare(0, c.expectedStart.size(), c.expectedStart), 0) << made;
        EXPECT_TRUE(std::filesystem::is_directory(made)) << made;
    }
    // Two calls never give the same folder.
    setenv("TMPDIR", (base + "/t").c_str(), 1);
    EXPECT_NE(CreateUniqueDirectory("x"), CreateUniqueDirectory("x"));

    setenv("TMPDIR", (base + "/no/such/folder").c_str(), 1);
    EXPECT_EQ(CreateUniqueDirectory("cal"), "");
    ClearTempDirectory();
}

}  // namespace
