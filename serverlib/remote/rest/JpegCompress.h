#pragma once
// The camera pictures of the REST image stream: each camera image scaled to
// 512 pixels wide (box filter, the aspect ratio kept) and saved as a grey
// JPEG, in base64.

#include <string>

#include "protocol/RawImageData.h"

namespace Norvek {

// Width of every picture of the image stream.
constexpr int kStreamPictureWidth = 512;

// The picture height for a camera image: height × 512 / width, in whole
// pixels, at least 1.
int StreamPictureHeight(int width, int height);

// One event of the image stream: a line "data: " + base64 JPEG + "\n" per
// image of the record, in camera order; empty for a record without images.
// The picture shows the image as the camera delivers it: the buffer's first
// row is the picture's top row. An image whose size does not fit its buffer
// is left out.
std::string JpegCompressImageFreeImage(const RawImageData& data);

// The JPEG bytes of one 8-bit grey image of width × height bytes, scaled to
// the stream's picture size; empty when it cannot be encoded.
std::string EncodeStreamPicture(const unsigned char* pixels, int width, int height);

}  // namespace Norvek
