#include "shell/CalibrationKey.h"

namespace zavclient {

namespace {

// ASCII only: the classification functions of <cctype> follow the locale.
bool IsKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

bool IsValidCameraKey(const std::string& key) {
    if (key.empty()) return false;
    for (const char c : key) {
        if (!IsKeyCharacter(c)) return false;
    }
    return true;
}

std::string CalibrationFileName(const std::string& key) {
    return "kesa_" + key + ".cam";
}

}  // namespace zavclient
