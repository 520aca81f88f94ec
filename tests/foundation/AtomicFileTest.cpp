#include "foundation/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "support/FlushRecorder.h"

namespace {

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Sets a file's (or link's) times an hour back, as if it were left there long ago.
void MakeOld(const std::string& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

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

TEST(AtomicFile, TemporaryNamesCarryTheTargetName) {
    EXPECT_EQ(KOA::TemporaryPrefixOf("/cfg/kesa_1.cam"), ".kesa_1.cam.tmp.");
    EXPECT_EQ(KOA::TemporaryPrefixOf("models.db"), ".models.db.tmp.");
    // Long names are cut so that the temporary name stays a valid file name.
    EXPECT_EQ(KOA::TemporaryPrefixOf("/d/" + std::string(250, 'n')).size(), 1u + 200u + 5u);
    zavtest::TempDir dir;
    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file(std::string(250, 'n')), "x"));
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);
}

// Only the target's own temporary files (and those of earlier versions' single
// naming) that no writer holds any more go; a fresh one may belong to a
// writer that has not locked it yet.
TEST(AtomicFile, LeftoversOfKilledWritersAreRemovedBeforeWriting) {
    zavtest::TempDir dir;
    const std::string prefix = KOA::TemporaryPrefixOf("models.db");
    struct Entry {
        std::string name;
        bool old;
        bool removed;
    };
    const std::vector<Entry> files = {
        {prefix + "AbC123", true, true},       {prefix + "zz9ZZ9", true, true},
        {prefix + "Fresh1", false, false},     {prefix + "Held01", true, false},
        {".other.db.tmp.AbC123", true, false}, {prefix + "AbC12", true, false},
        {prefix + "AbC1234", true, false},     {prefix + "AbC-12", true, false},
        {"models.db.tmp.AbC123", true, false},
        // The target-independent name of earlier versions: old ones go too.
        {".tmp.AbC123", true, true},           {".tmp.Fresh2", false, false},
        {".tmp.AbC1234", true, false},
    };
    for (const Entry& e : files) {
        zavtest::WriteFile(dir.file(e.name), "left over");
        if (e.old) MakeOld(dir.file(e.name));
    }
    ASSERT_EQ(::mkdir(dir.file(prefix + "Fold01").c_str(), 0700), 0);
    MakeOld(dir.file(prefix + "Fold01"));
    ASSERT_EQ(::symlink("models.db", dir.file(prefix + "Link01").c_str()), 0);
    MakeOld(dir.file(prefix + "Link01"));
    // A writer that still runs holds a lock on its file.
    int held = ::open(dir.file(prefix + "Held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file("models.db"), "new"));
    ::close(held);

    std::set<std::string> expected = {"models.db", prefix + "Fold01", prefix + "Link01"};
    for (const Entry& e : files)
        if (!e.removed) expected.insert(e.name);
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_EQ(zavtest::ReadFile(dir.file("models.db")), "new");
}

// Writers killed at random moments may leave temporary files; once those are
// old enough, the next write removes every one of them.
TEST(AtomicFile, WritesAfterKilledWritersLeaveOnlyTheTarget) {
    zavtest::TempDir dir;
    const std::string target = dir.file("kesa_1.cam");
    const std::string content(1 << 20, 'c');
    for (int kill = 0; kill < 20; ++kill) {
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) KOA::WriteFileAtomically(target, content);
        }
        ::usleep(static_cast<useconds_t>(20000 + 1000 * kill));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    for (const std::string& name : Entries(dir.path())) MakeOld(dir.file(name));
    ASSERT_TRUE(KOA::WriteFileAtomically(target, "final"));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"kesa_1.cam"});
}

// Many writers of one file: none removes another's temporary file, so every
// write succeeds and the file holds one whole content.
TEST(AtomicFile, ConcurrentWritersOfOneFileAllSucceed) {
    zavtest::TempDir dir;
    const std::string target = dir.file("server.cfg");
    std::vector<std::thread> writers;
    std::vector<int> failures(4, 0);
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            const std::string content(4096, static_cast<char>('a' + w));
            for (int i = 0; i < 100; ++i) failures[w] += !KOA::WriteFileAtomically(target, content);
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    const std::string final = zavtest::ReadFile(target);
    ASSERT_EQ(final.size(), 4096u);
    EXPECT_EQ(final, std::string(4096, final[0]));
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);
}

// Saving through a symbolic link replaces the file the link points to, in
// that file's folder, and keeps the link.
TEST(AtomicFile, WritesThroughSymbolicLinks) {
    zavtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    zavtest::WriteFile(dir.file("real/server.cfg"), "old");
    ASSERT_EQ(::chmod(dir.file("real/server.cfg").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real/server.cfg", dir.file("relative").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("relative").c_str(), dir.file("chained").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.cfg", dir.file("dangling").c_str()), 0);

    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file("relative"), "one"));
    EXPECT_EQ(zavtest::ReadFile(dir.file("real/server.cfg")), "one");
    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file("chained"), "two"));
    EXPECT_EQ(zavtest::ReadFile(dir.file("real/server.cfg")), "two");
    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file("dangling"), "three"));
    EXPECT_EQ(zavtest::ReadFile(dir.file("real/new.cfg")), "three");

    for (const char* link : {"relative", "chained", "dangling"}) {
        struct stat info;
        ASSERT_EQ(::lstat(dir.file(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    struct stat info;
    ASSERT_EQ(::stat(dir.file("real/server.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries(dir.file("real")), (std::set<std::string>{"new.cfg", "server.cfg"}));
    EXPECT_EQ(Entries(dir.path()),
              (std::set<std::string>{"chained", "dangling", "real", "relative"}));

    // A loop of links is an error and creates nothing.
    ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
    std::string error;
    EXPECT_FALSE(KOA::WriteFileAtomically(dir.file("loop-a"), "x", &error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_EQ(zavtest::CountEntries(dir.path()), 6u);
}

// A write is durable only once the folder that names the new file is
// flushed after the rename: the folder is flushed while the target already
// holds the new content. Through a link, that is the folder of the file the
// link points to.
TEST(AtomicFile, FlushesTheFolderAfterTheRename) {
    zavtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("real/linked.cfg", dir.file("link").c_str()), 0);
    const std::string plain = dir.file("server.cfg");
    const std::string linked = dir.file("real/linked.cfg");
    zavtest::WriteFile(plain, "old");
    zavtest::FlushRecorder flushes({plain, linked});

    ASSERT_TRUE(KOA::WriteFileAtomically(plain, "new"));
    EXPECT_TRUE(flushes.FolderFlushedHolding(plain, "new"));
    ASSERT_TRUE(KOA::WriteFileAtomically(dir.file("link"), "through the link"));
    EXPECT_TRUE(flushes.FolderFlushedHolding(linked, "through the link"));
    EXPECT_EQ(flushes.FolderFlushCount(), 2u);
}

// What a failed flush of the folder gives: a file system that cannot flush a
// folder (EINVAL) is no failure; any other error is, and names the step,
// while the target already holds the new content and no temporary file is
// left.
int g_folderFlushError = 0;
int FailFolderFlush(int fd) {
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = g_folderFlushError;
        return -1;
    }
    return ::fsync(fd);
}

TEST(AtomicFile, AFailedFolderFlushIsReportedUnlessTheFileSystemCannotFlushFolders) {
    struct Case {
        int error;
        bool succeeds;
    };
    for (const Case& c : {Case{EINVAL, true}, Case{EIO, false}, Case{ENOSPC, false}}) {
        SCOPED_TRACE(std::strerror(c.error));
        zavtest::TempDir dir;
        const std::string target = dir.file("models.db");
        zavtest::WriteFile(target, "old");
        g_folderFlushError = c.error;
        KOA::SetFlushForTesting(&FailFolderFlush);
        std::string error;
        const bool ok = KOA::WriteFileAtomically(target, "new", &error);
        KOA::SetFlushForTesting(nullptr);

        EXPECT_EQ(ok, c.succeeds) << error;
        if (!c.succeeds) {
            EXPECT_NE(error.find("cannot flush the folder " + dir.path()), std::string::npos)
                << error;
            EXPECT_NE(error.find(std::strerror(c.error)), std::string::npos) << error;
        }
        EXPECT_EQ(zavtest::ReadFile(target), "new");
        EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);
    }
}

}  // namespace
