#pragma once
// The outcome of the example's checks: each is printed as it is made, and
// the program succeeds only when every one passed.

#include <string>

namespace example {

class CheckList {
public:
    // Records and prints one check; returns `passed`.
    bool Check(bool passed, const std::string& what, const std::string& detail = std::string());
    int Failures() const { return m_failures; }
    int Count() const { return m_count; }

private:
    int m_count = 0;
    int m_failures = 0;
};

}  // namespace example
