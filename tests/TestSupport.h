#pragma once
// Small helpers shared by the test suites.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace zavtest {

// A fresh folder below the system's temporary folder, removed again when the
// object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/zavtest.XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string dataFile(const std::string& name) {
    return std::string(ZAV_TEST_DATA_DIR) + "/" + name;
}

}  // namespace zavtest
