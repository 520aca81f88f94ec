#pragma once
// Pieces of a fake tracker unit for the tracker view's tests and benchmark:
// the calibration text of a default camera and a plain placement. Free of
// GoogleTest, so that the benchmark can use it too.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "foundation/TMatrix.h"

namespace viewstest {

// The ".cam" text of the default camera `index`, as the calibration writer
// stores it and a unit hands it out; empty when it could not be written.
inline std::string CalibrationText(int index) {
    KOA_CAMERA camera{};
    koa_init_camera(&camera, index);
    camera.dist2cormap = nullptr;
    std::string name = "/tmp/trackerview-cam" + zavtest::RunTag() + "XXXXXX";
    const int fd = mkstemp(name.data());
    const char* path = name.c_str();
    if (fd < 0) return {};
    close(fd);
    std::string text;
    if (koa_writecam(path, &camera) == 1) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    std::remove(path);
    return text;
}

// A translation to (x, y, z) with no rotation.
inline TMatrix<float> Place(float x, float y, float z) {
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

}  // namespace viewstest
