#pragma once
// Camera images as the tracking server hands them out and the client's
// connection reads them: one 8-bit grey image of width × height bytes per
// camera that has a current image, in camera order. The record owns its
// arrays and frees them when destroyed.

#include <cstdint>
#include <vector>

struct RawImageData {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<unsigned char>> images;
};
