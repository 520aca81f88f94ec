// Image buffers and their PGM files.

#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "cameras/CameraImage.h"

namespace {

// Binary mode keeps every byte as stored, which the exact file comparisons below depend on. A path
// that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces whatever the path held before, so one file name can serve several cases. The stream is
// closed on return, so the content is on file before a reader opens it.
void writeAll(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace

TEST(CameraImageTest, NewCameraImageHasInitialFrameValues) {
    CameraImage image;
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_DOUBLE_EQ(image.syncvalue(), -1.0);
    EXPECT_DOUBLE_EQ(image.time(), 0.0);
    EXPECT_EQ(image.frameid(), 0u);
    EXPECT_FALSE(image.updated());

    CameraImage sized(4, 3);
    ASSERT_NE(sized.data, nullptr);
    // Without a pixel source the constructor still allocates 4 * 3 = 12 bytes, and they start at
    // zero.
    for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(sized.data[i], 0) << i;
    EXPECT_DOUBLE_EQ(sized.syncvalue(), -1.0);
}

TEST(CameraImageTest, CopiesOwnTheirPixels) {
    unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
    CameraImage source(3, 2, pixels);
    pixels[0] = 99;  // the image holds a copy, not the caller's buffer
    EXPECT_EQ(source.data[0], 1);

    source.time(2.5);
    source.frameid(7);
    CameraImage copy(source);
    EXPECT_NE(copy.data, source.data);
    EXPECT_EQ(copy.data[5], 6);
    EXPECT_DOUBLE_EQ(copy.time(), 2.5);

    GreyscaleImage assigned(10, 10);
    // The target changes from 10x10 to 3x2 here, so index 3 becomes the first pixel of the second
    // row, value 4.
    assigned = source;
    EXPECT_EQ(assigned.width, 3u);
    EXPECT_EQ(assigned.height, 2u);
    EXPECT_EQ(assigned.data[3], 4);
    // If the two images shared a buffer, the next check would read 40.
    source.data[3] = 40;
    EXPECT_EQ(assigned.data[3], 4);

    GreyscaleImage& self = assigned;
    // An assignment that released its own buffer before copying would lose the pixels here.
    assigned = self;
    EXPECT_EQ(assigned.data[3], 4);

    GreyscaleImage empty;
    assigned = empty;
    EXPECT_EQ(assigned.data, nullptr);
    EXPECT_EQ(assigned.width, 0u);
}

TEST(CameraImageTest, ResizeClearsButReallocToSameSizeKeepsPixels) {
    unsigned char pixels[4] = {9, 9, 9, 9};
    GreyscaleImage image(2, 2, pixels);
    image.realloc(2, 2);
    EXPECT_EQ(image.data[3], 9);
    image.resize(2, 2);
    EXPECT_EQ(image.data[3], 0);
    // A zero width leaves no buffer, yet the height of 5 is stored. A nonzero dimension alone
    // therefore does not mean that there are pixels to read.
    image.resize(0, 5);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.height, 5u);
}

TEST(CameraImageTest, ThresholdZeroesOnlyPixelsBelowIt) {
    unsigned char pixels[4] = {0, 127, 128, 255};
    GreyscaleImage image(4, 1, pixels);
    // The comparison is strict: 127 becomes 0, while 128 equals the threshold and stays. Values
    // that pass keep their grey level and are not raised to 255.
    image.Threshold(128);
    EXPECT_EQ(image.data[0], 0);
    EXPECT_EQ(image.data[1], 0);
    EXPECT_EQ(image.data[2], 128);
    EXPECT_EQ(image.data[3], 255);
}

TEST(CameraImageTest, PgmRoundTripHasThreeHeaderLinesAndRawPixels) {
    zavtest::TempDir dir;
    // The newline and the space (32) are pixel values here. A reader that skipped whitespace after
    // the header, or read the pixels as text, would lose or shift them.
    unsigned char pixels[6] = {0, 10, 255, '\n', 32, 200};
    GreyscaleImage image(3, 2, pixels);
    std::string path = dir.file("img.pgm");
    ASSERT_TRUE(image.SavePGM(path.c_str()));
    EXPECT_EQ(readAll(path), std::string("P5\n3 2\n255\n") + std::string(pixels, pixels + 6));

    GreyscaleImage back;
    ASSERT_TRUE(back.ReadPGM(path.c_str()));
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.data[i], pixels[i]) << i;

    // An empty image is a valid file too.
    GreyscaleImage empty;
    ASSERT_TRUE(empty.SavePGM(path.c_str()));
    EXPECT_EQ(readAll(path), "P5\n0 0\n255\n");
    // The target still holds the 3x2 image, so this also shows that reading an empty file drops
    // the old pixels.
    ASSERT_TRUE(back.ReadPGM(path.c_str()));
    EXPECT_EQ(back.width, 0u);
    EXPECT_EQ(back.data, nullptr);
}

TEST(CameraImageTest, ReadPgmHandlesHeaderVariants) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        unsigned width, height;
        std::string pixels;  // expected pixel bytes when ok
    };
    // The short block supplies one of 2 * 2 = 4 bytes and the rest must read as zero; its expected
    // string needs an explicit length because it contains zero bytes. A maximum of 65535 still
    // means one byte per pixel. In the huge case each side fits in 32 unsigned bits, but the
    // product, 1.6e19, does not.
    const Case cases[] = {
        {"one comment line", "P5\n# made by hand\n2 1\n255\nAB", true, 2, 1, "AB"},
        {"two comment lines", "P5\n# one\n# two\n2 1\n255\nAB", false, 0, 0, ""},
        {"short pixel block", "P5\n2 2\n255\nA", true, 2, 2, std::string("A\0\0\0", 4)},
        {"other grey maximum", "P5\n2 1\n65535\nAB", true, 2, 1, "AB"},
        {"no size", "P5\n\n255\n", false, 0, 0, ""},
        {"one number", "P5\n7\n255\n", false, 0, 0, ""},
        {"letters for size", "P5\nab cd\n255\n", false, 0, 0, ""},
        {"empty file", "", false, 0, 0, ""},
        {"huge size", "P5\n4000000000 4000000000\n255\n", false, 0, 0, ""},
        {"negative size", "P5\n-1 -1\n255\n", false, 0, 0, ""},
    };
    zavtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("in.pgm");
        writeAll(path, c.content);
        // The value 77 appears in none of the inputs, so finding it after a failed read means that
        // the old pixel survived.
        unsigned char old[1] = {77};
        GreyscaleImage image(1, 1, old);
        EXPECT_EQ(image.ReadPGM(path.c_str()), c.ok);
        if (c.ok) {
            // The size checks stop the test on a mismatch, since the comparison below reads as
            // many bytes as the expected string has.
            ASSERT_EQ(image.width, c.width);
            ASSERT_EQ(image.height, c.height);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data), c.pixels.size()), c.pixels);
        } else {
            // A rejected file leaves the image as it was.
            ASSERT_EQ(image.width, 1u);
            EXPECT_EQ(image.data[0], 77);
        }
    }
}

TEST(CameraImageTest, FileErrorsReturnFalse) {
    zavtest::TempDir dir;
    GreyscaleImage image(2, 2);
    EXPECT_FALSE(image.ReadPGM(dir.file("missing.pgm").c_str()));
    EXPECT_FALSE(image.SavePGM(dir.file("no/such/folder/x.pgm").c_str()));
    // A write that fails after the file was opened is not reported as saved.
    EXPECT_FALSE(image.SavePGM("/dev/full"));
}
