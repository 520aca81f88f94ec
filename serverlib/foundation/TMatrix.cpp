#include "foundation/TMatrix.h"

#include <ios>
#include <sstream>
#include <string>

// One per-stream word index for the whole process, reserved at start-up.
template <>
int TMatrix<float>::m_alloc = std::ios_base::xalloc();

namespace {

// The value of one component word: the text before its first comma, read as
// a float from its start (0 when it does not start with a number).
float ComponentValue(const std::string& part) {
    if (part.empty()) {
        return 0.0f;
    }
    std::istringstream number(part);
    float value = 0.0f;
    number >> value;  // on failure the stream leaves 0 (or the nearest float for an overflow)
    return value;
}

}  // namespace

template <>
bool TMatrix<float>::robust_read(std::istream& in, TMatrix<float>& m) {
    char opening = 0;
    if (!(in >> opening)) {  // the opening "[", whose value is not checked
        return false;
    }
    float components[16];
    bool valid = true;
    int count = 0;
    std::string word;
    while (count < 16) {
        if (!(in >> word)) {
            valid = false;  // the input ended before all components were read
            break;
        }
        const std::string part = word.substr(0, word.find(','));
        if (part == "nan") {
            valid = false;
        }
        components[count++] = ComponentValue(part);
    }
    if (valid) {
        m = TMatrix<float>::FromRowMajor(components);
    }
    return valid;
}
