#pragma once
// Decoding of the image stream's pictures in the tests.

#include <FreeImage.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/StreamCopier.h>

namespace resttest {

// A decoded grey picture; rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // width × height, top row first
    bool valid() const { return width > 0 && height > 0; }
    unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Mean grey value of the rows [y0, y1).
    double RowsMean(int y0, int y1) const {
        double sum = 0.0;
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < width; ++x) sum += at(x, y);
        }
        return sum / (static_cast<double>(y1 - y0) * width);
    }
};

inline std::string DecodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    Poco::StreamCopier::copyToString(decoder, bytes);
    return bytes;
}

inline Picture DecodeJpeg(const std::string& bytes) {
    Picture picture;
    FIMEMORY* memory = FreeImage_OpenMemory(
        reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()));
    if (memory == nullptr) return picture;
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    if (bitmap == nullptr) return picture;
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(bitmap);
    FreeImage_Unload(bitmap);
    if (grey == nullptr) return picture;
    picture.width = static_cast<int>(FreeImage_GetWidth(grey));
    picture.height = static_cast<int>(FreeImage_GetHeight(grey));
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // FreeImage keeps its rows bottom-up.
        const BYTE* line = FreeImage_GetScanLine(grey, picture.height - 1 - y);
        std::copy(line, line + picture.width,
                  picture.pixels.begin() + static_cast<long>(y) * picture.width);
    }
    FreeImage_Unload(grey);
    return picture;
}

// The pictures of one image event ("data: " lines).
inline std::vector<Picture> DecodeImageEvent(const std::string& event) {
    std::vector<Picture> pictures;
    std::istringstream lines(event);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("data: ", 0) != 0) continue;
        pictures.push_back(DecodeJpeg(DecodeBase64(line.substr(6))));
    }
    return pictures;
}

// A grey image whose top `bright` rows are white and the rest black.
inline std::vector<unsigned char> TopBrightImage(int width, int height, int bright) {
    std::vector<unsigned char> image(static_cast<std::size_t>(width) * height, 0);
    std::fill(image.begin(), image.begin() + static_cast<long>(bright) * width, 255);
    return image;
}

}  // namespace resttest
