/*
 * Checks the KOA path and file helpers against real entries on disk and against plain strings. The
 * tests that need files make their own zavtest::TempDir, fill it through WriteBytes, call a helper
 * and look at what is left with ReadBytes or FileExists. The FilePathPieces tests only compare
 * returned strings, so their paths need not exist. For copying and renaming, a failed call is
 * followed by a look at the target, which must still hold its old bytes.
 */
#include "foundation/FileUtils.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Replaces any earlier content of the path. The stream closes when the function returns, so the
// bytes are written out before a test goes on to use the file.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileExistsTest, AnyKindOfEntryCounts) {
    zavtest::TempDir dir;
    WriteBytes(dir.file("plain"), "x");
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(dir.file("plain"), dir.file("link"));
    // Nothing ever creates "gone", so this link exists as an entry while its target does not.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));

    EXPECT_TRUE(KOA::FileExists(dir.file("plain")));
    EXPECT_TRUE(KOA::FileExists(dir.file("plain").c_str()));
    EXPECT_TRUE(KOA::FileExists(dir.file("folder")));
    EXPECT_TRUE(KOA::FileExists(dir.file("link")));
    EXPECT_TRUE(KOA::FileExists("/dev/null"));
    EXPECT_FALSE(KOA::FileExists(dir.file("dangling")));  // links are followed
    EXPECT_FALSE(KOA::FileExists(dir.file("missing")));
    // Here a plain file stands where the path needs a folder, so the lookup fails for another
    // reason than a missing name.
    EXPECT_FALSE(KOA::FileExists(dir.file("plain") + "/below/a/file"));
    EXPECT_FALSE(KOA::FileExists(std::string()));
    // The cast gives the null a pointer type, so this checks the C string form with no string at
    // all.
    EXPECT_FALSE(KOA::FileExists(static_cast<const char*>(nullptr)));
}

TEST(FilePathPieces, NamesAndExtensions) {
    struct Case {
        std::string path;
        std::string basename;
        std::string extension;  // without the dot
        std::string extensionWithDot;
    };
    // GetExtension and GetBasename cut at different places: the first at the last dot of the whole
    // path, the second after the last slash. "ends." has a dot but nothing behind it, so it counts
    // as having no extension.
    const Case cases[] = {
        {"/a/b/file.txt", "file.txt", "txt", ".txt"},
        {"name", "name", "", ""},
        {"/a/b/", "", "", ""},
        {"/a.b/c", "c", "b/c", ".b/c"},  // the last dot of the whole path counts
        {"ends.", "ends.", "", "."},
        {"Model.NRM", "Model.NRM", "NRM", ".NRM"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KOA::GetBasename(c.path), c.basename) << c.path;
        EXPECT_EQ(KOA::GetExtension(c.path, false), c.extension) << c.path;
        EXPECT_EQ(KOA::GetExtension(c.path, true), c.extensionWithDot) << c.path;
        EXPECT_EQ(KOA::FileHasExtension(c.path), !c.extension.empty()) << c.path;
    }
}

TEST(FilePathPieces, StripExtensionAndNumber) {
    // A named extension is cut where it is found, together with all that follows it; an empty one
    // means cutting at the last dot.
    EXPECT_EQ(KOA::StripExtension("a.txt.bak", ".txt"), "a");
    EXPECT_EQ(KOA::StripExtension("a.txt.bak", ""), "a.txt");
    EXPECT_EQ(KOA::StripExtension("a.txt", ".cam"), "a.txt");
    EXPECT_EQ(KOA::StripExtension("noext", ""), "noext");

    EXPECT_EQ(KOA::StripNumberFromFilename("camera12"), "camera");
    EXPECT_EQ(KOA::StripNumberFromFilename("camera"), "camera");
    // Digits go when they end the name or stand right before the extension. In "a1b" a letter
    // follows the digit, so it stays, and in "dir.v2/cam7" the 2 of the folder stays.
    EXPECT_EQ(KOA::StripNumberFromFilename("img001.png"), "img.png");
    EXPECT_EQ(KOA::StripNumberFromFilename("dir.v2/cam7"), "dir.v2/cam");
    EXPECT_EQ(KOA::StripNumberFromFilename("a1b"), "a1b");
    EXPECT_EQ(KOA::StripNumberFromFilename(""), "");
}

TEST(FileCopyTest, CopiesBytesAndReplacesDestination) {
    zavtest::TempDir dir;
    // The length is given because the text holds a zero byte: 4 letters, 2 line end bytes, the
    // zero, 6 letters and 0xff make 14. Without it the string would end after 6 bytes.
    const std::string bytes("line\r\n\0binary\xff", 14);
    WriteBytes(dir.file("source"), bytes);
    // With 100 old bytes under 14 new ones, a copy that did not shorten the target would leave a
    // visible tail.
    WriteBytes(dir.file("target"), std::string(100, 'o'));  // longer than the source

    EXPECT_TRUE(KOA::CopyFile(dir.file("source"), dir.file("target")));
    EXPECT_EQ(ReadBytes(dir.file("target")), bytes);
    EXPECT_EQ(ReadBytes(dir.file("source")), bytes);

    WriteBytes(dir.file("empty"), "");
    EXPECT_TRUE(KOA::CopyFile(dir.file("empty"), dir.file("target")));
    EXPECT_EQ(ReadBytes(dir.file("target")), "");
}

// The target must not be emptied before the source has proved readable. The folder is the harder
// case, since it exists and fails only as a source of bytes.
TEST(FileCopyTest, FailedCopyLeavesDestinationAlone) {
    zavtest::TempDir dir;
    WriteBytes(dir.file("target"), "keep me");
    std::filesystem::create_directory(dir.file("folder"));

    // Missing source.
    EXPECT_FALSE(KOA::CopyFile(dir.file("missing"), dir.file("target")));
    EXPECT_EQ(ReadBytes(dir.file("target")), "keep me");
    // A source that exists but cannot be read as a file.
    EXPECT_FALSE(KOA::CopyFile(dir.file("folder"), dir.file("target")));
    EXPECT_EQ(ReadBytes(dir.file("target")), "keep me");
    // A destination that cannot be written.
    EXPECT_FALSE(KOA::CopyFile(dir.file("target"), dir.file("no/such/folder/file")));
}

TEST(FileDeleteTest, RemovesOnlyWhatExists) {
    zavtest::TempDir dir;
    WriteBytes(dir.file("doomed"), "x");
    EXPECT_FALSE(KOA::DeleteFile(""));
    EXPECT_FALSE(KOA::DeleteFile(dir.file("missing")));
    EXPECT_TRUE(KOA::DeleteFile(dir.file("doomed")));
    EXPECT_FALSE(KOA::FileExists(dir.file("doomed")));
}

TEST(FileRenameTest, ReplacesTargetInOneStep) {
    zavtest::TempDir dir;
    WriteBytes(dir.file("new"), "new content");
    WriteBytes(dir.file("old"), "old content");
    EXPECT_TRUE(KOA::AtomicRename(dir.file("new"), dir.file("old")));
    EXPECT_EQ(ReadBytes(dir.file("old")), "new content");
    EXPECT_FALSE(KOA::FileExists(dir.file("new")));
    // A failed rename must not remove the target first.
    EXPECT_FALSE(KOA::AtomicRename(dir.file("missing"), dir.file("old")));
    EXPECT_EQ(ReadBytes(dir.file("old")), "new content");
}

TEST(FileExecutablePath, NamesTheRunningProgram) {
    const std::string path = KOA::GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(KOA::FileExists(path));
    // Ties the test to the name of its own executable: renaming the test program means changing
    // this text.
    EXPECT_EQ(KOA::GetBasename(path), "foundation_tests");
    EXPECT_EQ(KOA::UnicodePath(path), path);
    EXPECT_EQ(KOA::NonUnicodePath(path), path);
}

}  // namespace
