#pragma once
// An 8-bit single-channel image buffer with binary PGM file input and output.

#include <cstddef>

class GreyscaleImage {
public:
    GreyscaleImage();
    GreyscaleImage(unsigned w, unsigned h);
    // Copies w·h bytes from src.
    GreyscaleImage(unsigned w, unsigned h, unsigned char* src);
    GreyscaleImage(GreyscaleImage const& other);
    GreyscaleImage& operator=(GreyscaleImage const& other);
    virtual ~GreyscaleImage();

    // Takes the other image's size and pixels.
    void copy(GreyscaleImage const& other);
    // Gives the image a buffer of w·h bytes. A buffer of the same size is kept
    // with its pixels; a new one is left uninitialised.
    void realloc(unsigned w, unsigned h);
    // As realloc, then every pixel becomes 0.
    void resize(unsigned w, unsigned h);
    // Every pixel below t becomes 0; the others keep their value.
    void Threshold(unsigned char t);

    bool SavePGM(char const* path);
    bool ReadPGM(char const* path);

    // Pixels row by row from the top: (x, y) sits at y·width + x. Null while
    // the image is empty.
    unsigned char* data;
    unsigned width;
    unsigned height;

protected:
    std::size_t pixelCount() const { return static_cast<std::size_t>(width) * height; }
};
