/*
 * Checks how raw camera images become the text of a stream event with one base64 JPEG per line.
 * Most tests build a record, compress it and decode the event again, then compare sizes and
 * brightness rather than exact bytes, because JPEG is lossy. The last test takes its image from a
 * simulated camera to check that the picture is not turned upside down on the way.
 */
#include "remote/rest/JpegCompress.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cameras/CameraImage.h"
#include "rest/JpegTestSupport.h"
#include "simcam/SimCamFixture.h"

namespace {

using Norvek::JpegCompressImageFreeImage;
using resttest::DecodeImageEvent;
using resttest::Picture;

// Does not check the image sizes against width and height, so tests can also build records that do
// not fit.
RawImageData Record(int width, int height, std::vector<std::vector<unsigned char>> images) {
    RawImageData record;
    record.width = width;
    record.height = height;
    record.images = std::move(images);
    return record;
}

// Mean row of the pixels brighter than mid-grey, as a fraction of the height.
double BrightRow(const unsigned char* pixels, int width, int height) {
    // Averages the row numbers of bright pixels and divides by the height, which makes images of
    // different sizes comparable. Bright rows 10 to 19 of 100 give 14.5 / 100 = 0.145. Without a
    // bright pixel the result is -1, outside the range of real rows.
    double sum = 0.0;
    double count = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<std::size_t>(y) * width + x] > 128) {
                sum += y;
                count += 1.0;
            }
        }
    }
    return count > 0 ? sum / count / height : -1.0;
}

TEST(JpegCompressTest, PicturesAre512WideWithTheImagesAspectRatio) {
    struct Case {
        int width;
        int height;
        int pictureHeight;
    };
    // The height is 512 * height / width, rounded down but at least 1: 1280x1024 gives 409.6 and
    // so 409, 256x100 is enlarged to 200, and 4096x2 gives 0.25 and so 1.
    const std::vector<Case> cases = {
        {1280, 1024, 409}, {640, 480, 384}, {512, 512, 512}, {256, 100, 200}, {4096, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The computed height and the height of the decoded JPEG are checked separately, so the
        // two cannot drift apart.
        EXPECT_EQ(Norvek::StreamPictureHeight(c.width, c.height), c.pictureHeight);
        const RawImageData record =
            Record(c.width, c.height, {resttest::TopBrightImage(c.width, c.height, c.height / 2)});
        const std::vector<Picture> pictures = DecodeImageEvent(JpegCompressImageFreeImage(record));
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].width, 512);
        EXPECT_EQ(pictures[0].height, c.pictureHeight);
    }
}

TEST(JpegCompressTest, EventHasOneDataLinePerImageAndNothingWithoutImages) {
    EXPECT_EQ(JpegCompressImageFreeImage(RawImageData()), "");
    const RawImageData two =
        Record(64, 48,
               {std::vector<unsigned char>(64 * 48, 10), std::vector<unsigned char>(64 * 48, 200)});
    const std::string event = JpegCompressImageFreeImage(two);
    // rfind with position 0 can only match at the very start, which makes it a prefix test.
    ASSERT_EQ(event.rfind("data: ", 0), 0u);
    // One newline per image and none beyond, so the event text has no blank line of its own at the
    // end.
    EXPECT_EQ(std::count(event.begin(), event.end(), '\n'), 2);
    EXPECT_EQ(event.back(), '\n');
    const std::string second = event.substr(event.find('\n') + 1);
    ASSERT_EQ(second.rfind("data: ", 0), 0u);
    // Base64 of the standard alphabet, padded, no line breaks inside.
    const std::string text = second.substr(6, second.size() - 7);
    // The text was cut by 7 characters: 6 for "data: " and 1 for the final newline. Base64 turns
    // three bytes into four characters, so a padded text has a length divisible by four.
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    const std::vector<Picture> pictures = DecodeImageEvent(event);
    ASSERT_EQ(pictures.size(), 2u);
    // The bounds leave room for JPEG loss around the grey values 10 and 200. Different values also
    // show that the images keep their order.
    EXPECT_LT(pictures[0].RowsMean(0, pictures[0].height), 30.0);
    EXPECT_GT(pictures[1].RowsMean(0, pictures[1].height), 170.0);
}

TEST(JpegCompressTest, ImagesThatDoNotFitTheirSizeAreLeftOut) {
    // 64x48 needs 3072 bytes, and only 100 are there.
    EXPECT_EQ(JpegCompressImageFreeImage(Record(64, 48, {std::vector<unsigned char>(100, 1)})), "");
    EXPECT_EQ(JpegCompressImageFreeImage(Record(0, 48, {std::vector<unsigned char>(100, 1)})), "");
    // The product of the two negative sides is a positive 16, which 100 bytes would cover, so
    // looking at the product alone would not be enough.
    EXPECT_EQ(JpegCompressImageFreeImage(Record(-4, -4, {std::vector<unsigned char>(100, 1)})), "");
    // The other images of the record are still sent.
    const RawImageData mixed =
        Record(8, 8, {std::vector<unsigned char>(10, 1), std::vector<unsigned char>(64, 1)});
    // The first image has 10 of the 64 bytes it needs and is dropped; the second fits exactly and
    // remains.
    EXPECT_EQ(DecodeImageEvent(JpegCompressImageFreeImage(mixed)).size(), 1u);
}

TEST(JpegCompressTest, TheFirstRowOfTheImageIsThePicturesTopRow) {
    const RawImageData record = Record(640, 480, {resttest::TopBrightImage(640, 480, 100)});
    const std::vector<unsigned char> before = record.images[0];
    const std::vector<Picture> pictures = DecodeImageEvent(JpegCompressImageFreeImage(record));
    ASSERT_EQ(pictures.size(), 1u);
    // Scaling 640x480 to 512x384 multiplies rows by 0.8, so the bright top 100 rows end near
    // picture row 80. The checks stop at 70 and start again at 100 to stay clear of the blurred
    // edge.
    EXPECT_GT(pictures[0].RowsMean(0, 70), 200.0);
    EXPECT_LT(pictures[0].RowsMean(100, 384), 30.0);
    // The caller's image is read, never changed.
    EXPECT_EQ(record.images[0], before);
}

TEST(JpegCompressTest, SimulatedCameraImageKeepsItsOrientation) {
    zavtest::TempDir dir;
    const std::vector<std::string> keys =
        simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), dir.path());
    // One marker well off the middle of the pictures.
    const std::string settings = simfixture::CameraSettings(keys, dir.path()) +
                                 "<pacing>lockstep</pacing>"
                                 "<looseMarker><position>0 0.25 1.5</position></looseMarker>";
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera =
        simfixture::LoadCamera(loader, dir.path(), simfixture::PluginList({settings}));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->Start());
    // Image transfer is switched on before the frame is fetched, since the test needs the picture
    // as well as the markers.
    camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_ON);
    ASSERT_TRUE(camera->HasNewFrame());
    std::map<std::string, MarkerList> markers;
    camera->GetMarkers(markers);
    std::map<std::string, CameraImage*> images;
    camera->GetImages(images);
    ASSERT_FALSE(images.empty());
    const CameraImage& image = *images.begin()->second;
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    const double imageRow = BrightRow(image.data, width, height);
    // A flip turns row r into 1 - r, which would go unnoticed near 0.5. More than 0.1 off the
    // middle, a flip moves the marker by over 0.2, ten times the tolerance used below.
    ASSERT_GT(std::abs(imageRow - 0.5), 0.1) << "the marker must sit off the middle row";

    RawImageData record;
    record.width = width;
    record.height = height;
    // Copies the pixels out of the camera's image, so the record does not depend on the camera's
    // memory.
    record.images.emplace_back(image.data, image.data + static_cast<std::size_t>(width) * height);
    const std::vector<Picture> pictures = DecodeImageEvent(JpegCompressImageFreeImage(record));
    ASSERT_EQ(pictures.size(), 1u);
    const double pictureRow =
        BrightRow(pictures[0].pixels.data(), pictures[0].width, pictures[0].height);
    // Both rows are fractions of their own height, so the change to a picture 512 wide does not
    // matter; 0.02 allows for scaling and JPEG loss.
    EXPECT_NEAR(pictureRow, imageRow, 0.02);
    camera->Stop();
}

}  // namespace
