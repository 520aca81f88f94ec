/*
 * Turns the camera images of one record into text for the event stream. Each image passes from raw
 * grey bytes through a FreeImage bitmap, a scaled bitmap and an in-memory JPEG to one base64 line.
 * The FreeImage handles are held by owning pointers, so every early return frees them.
 */
#include "remote/rest/JpegCompress.h"

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <sstream>

#include <Poco/Base64Encoder.h>

namespace Norvek {

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using Memory = std::unique_ptr<FIMEMORY, MemoryDeleter>;

std::string Base64(const std::string& bytes) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    // Zero turns off line wrapping; a break inside the base64 would cut the "data: " line short.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writes out the last incomplete group with its padding, so it must come before the text is
    // read.
    encoder.close();
    return text.str();
}

}  // namespace

int StreamPictureHeight(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Multiplied in 64 bits before dividing, rounding down: 1280 × 1024 gives 524288 / 1280 = 409,
    // while 2000 × 3 gives 0, raised to 1 below.
    const std::uint64_t scaled = static_cast<std::uint64_t>(height) * kStreamPictureWidth /
                                 static_cast<std::uint64_t>(width);
    return scaled < 1 ? 1 : static_cast<int>(scaled);
}

std::string EncodeStreamPicture(const unsigned char* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0) return {};
    // The camera's first row is the top of the picture; FreeImage keeps its
    // rows bottom-up, so the rows are copied in top-down order. The copy also
    // leaves the caller's buffer untouched.
    Bitmap source(FreeImage_ConvertFromRawBitsEx(TRUE, const_cast<BYTE*>(pixels), FIT_BITMAP, width,
                                                 height, width, 8, 0, 0, 0, TRUE));
    if (!source) return {};
    Bitmap scaled(FreeImage_Rescale(source.get(), kStreamPictureWidth,
                                    StreamPictureHeight(width, height), FILTER_BOX));
    if (!scaled) return {};
    Memory memory(FreeImage_OpenMemory());
    if (!memory || !FreeImage_SaveToMemory(FIF_JPEG, scaled.get(), memory.get(), 0)) return {};
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &bytes, &size) || bytes == nullptr) return {};
    // The bytes belong to the memory stream, so they are copied before it closes on return.
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string JpegCompressImageFreeImage(const RawImageData& data) {
    std::string event;
    const std::uint64_t expected =
        data.width > 0 && data.height > 0
            ? static_cast<std::uint64_t>(data.width) * static_cast<std::uint64_t>(data.height)
            : 0;
    for (const std::vector<unsigned char>& image : data.images) {
        // A longer buffer passes; only its first width × height bytes are read.
        if (expected == 0 || image.size() < expected) continue;
        const std::string jpeg = EncodeStreamPicture(image.data(), data.width, data.height);
        if (jpeg.empty()) continue;
        event += "data: " + Base64(jpeg) + "\n";
    }
    // The blank line that ends an event is not added here.
    return event;
}

}  // namespace Norvek
