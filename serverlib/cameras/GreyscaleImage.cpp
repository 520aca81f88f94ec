#include "cameras/GreyscaleImage.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The largest image ReadPGM accepts. A PGM header may announce any size; a
// garbled or hostile one must not make us allocate and clear gigabytes.
constexpr unsigned long long kMaxPgmPixels = 1ULL << 28;

}  // namespace

GreyscaleImage::GreyscaleImage() : data(nullptr), width(0), height(0) {}

GreyscaleImage::GreyscaleImage(unsigned w, unsigned h) : GreyscaleImage() {
    resize(w, h);
}

GreyscaleImage::GreyscaleImage(unsigned w, unsigned h, unsigned char* src) : GreyscaleImage() {
    realloc(w, h);
    if (data == nullptr) return;
    // Without a source the pixels start dark rather than undefined.
    if (src != nullptr) {
        std::memcpy(data, src, pixelCount());
    } else {
        std::memset(data, 0, pixelCount());
    }
}

GreyscaleImage::GreyscaleImage(GreyscaleImage const& other) : GreyscaleImage() {
    copy(other);
}

GreyscaleImage& GreyscaleImage::operator=(GreyscaleImage const& other) {
    if (this != &other) copy(other);
    return *this;
}

GreyscaleImage::~GreyscaleImage() {
    delete[] data;
}

void GreyscaleImage::copy(GreyscaleImage const& other) {
    if (this == &other) return;
    realloc(other.width, other.height);
    if (data != nullptr) std::memcpy(data, other.data, pixelCount());
}

void GreyscaleImage::realloc(unsigned w, unsigned h) {
    if (w == width && h == height) return;
    delete[] data;
    data = nullptr;
    width = 0;
    height = 0;
    std::size_t count = static_cast<std::size_t>(w) * h;
    if (count > 0) data = new unsigned char[count];
    width = w;
    height = h;
}

void GreyscaleImage::resize(unsigned w, unsigned h) {
    realloc(w, h);
    if (data != nullptr) std::memset(data, 0, pixelCount());
}

void GreyscaleImage::Threshold(unsigned char t) {
    std::size_t count = pixelCount();
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] < t) data[i] = 0;
    }
}

bool GreyscaleImage::SavePGM(char const* path) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::printf("Cannot create %s\n", path);
        return false;
    }
    bool ok = std::fprintf(file, "P5\n%u %u\n%d\n", width, height, 255) > 0;
    std::size_t count = pixelCount();
    if (ok && count > 0) ok = std::fwrite(data, 1, count, file) == count;
    // A full disk shows up only here; the caller must not take a cut file
    // for a saved image.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::printf("Cannot write %s\n", path);
    return ok;
}

bool GreyscaleImage::ReadPGM(char const* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::printf("Could not read %s\n", path);
        return false;
    }
    char comment[80];
    char line[80];
    unsigned w = 0;
    unsigned h = 0;
    // The magic and one optional comment line are skipped, not checked.
    std::fscanf(file, "P5\n");
    std::fscanf(file, "#%79[^\n]\n", comment);
    bool sized =
        std::fgets(line, sizeof line, file) != nullptr && std::sscanf(line, "%u %u", &w, &h) == 2;
    // The maximum grey value is read past and ignored: pixels are one byte.
    if (sized && std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    if (!sized) {
        std::printf("Not a valid PPM file\n");
        std::fclose(file);
        return false;
    }
    unsigned long long count = static_cast<unsigned long long>(w) * h;
    if (count > kMaxPgmPixels) {
        std::printf("Image size %u x %u too large in %s\n", w, h, path);
        std::fclose(file);
        return false;
    }
    resize(w, h);
    // A short pixel block leaves the missing pixels at 0.
    if (count > 0) {
        std::size_t got = std::fread(data, 1, static_cast<std::size_t>(count), file);
        static_cast<void>(got);
    }
    std::fclose(file);
    return true;
}
