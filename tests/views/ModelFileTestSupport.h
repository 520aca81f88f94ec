#pragma once
// Models and checks shared by the model file tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "protocol/ModelData.h"

namespace zavtest {

// Three points with a full, symmetric edge matrix of their distances.
inline ModelData SampleModel() {
    ModelData model;
    model.name = "Pointer 3";
    model.id = -123456;
    model.points = {TVector<float>(0.0f, 0.0f, 0.0f), TVector<float>(0.1f, -0.025f, 3.5e-3f),
                    TVector<float>(-1.5e-7f, 0.75f, 1e30f)};
    model.edges = {{0.0f, 0.103f, 0.75f}, {0.103f, 0.0f, 0.7751f}, {0.75f, 0.7751f, 0.0f}};
    return model;
}

// The fields the binary format stores, compared bit for bit (so that NaN
// and -0 count as kept).
inline bool SameStoredFields(const ModelData& a, const ModelData& b) {
    if (a.name != b.name || a.id != b.id || a.points.size() != b.points.size() ||
        a.edges.size() != b.edges.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const float pa[3] = {a.points[i].x, a.points[i].y, a.points[i].z};
        const float pb[3] = {b.points[i].x, b.points[i].y, b.points[i].z};
        if (std::memcmp(pa, pb, sizeof(pa)) != 0) return false;
    }
    for (std::size_t r = 0; r < a.edges.size(); ++r) {
        if (a.edges[r].size() != b.edges[r].size()) return false;
        if (!a.edges[r].empty() &&
            std::memcmp(a.edges[r].data(), b.edges[r].data(), a.edges[r].size() * 4) != 0) {
            return false;
        }
    }
    return true;
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// A fresh folder in memory (below /dev/shm when it is usable, else below
// /tmp) for tests that write many small files; removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (::access("/dev/shm", W_OK) == 0 ? "/dev/shm/zavtest." : "/tmp/zavtest.") +
            zavtest::RunTag() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace zavtest
