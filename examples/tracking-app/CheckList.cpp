#include "CheckList.h"

#include <iostream>

namespace example {

namespace {

// The detail on the check's own line: line ends become blanks, and the
// trailing ones go.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

bool CheckList::Check(bool passed, const std::string& what, const std::string& detail) {
    ++m_count;
    if (!passed) ++m_failures;
    std::cout << (passed ? "ok    " : "FAIL  ") << what;
    if (!detail.empty()) std::cout << " (" << OneLine(detail) << ")";
    std::cout << std::endl;
    return passed;
}

}  // namespace example
