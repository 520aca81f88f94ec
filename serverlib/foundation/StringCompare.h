#pragma once
// Name matching for the settings classes: section, key and attribute names
// are found without regard to ASCII letter case, so a settings file may spell
// them in any case.

#include <string>

// Compares two names byte by byte, ASCII letters without regard to case,
// ending at the first NUL byte of either (the rule of strcasecmp in the C
// locale, independent of the process locale).
inline bool NamesEqualIgnoringCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    const char* p = a.c_str();
    const char* q = b.c_str();
    for (;; ++p, ++q) {
        unsigned char x = lower(static_cast<unsigned char>(*p));
        unsigned char y = lower(static_cast<unsigned char>(*q));
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The form of a name under which NamesEqualIgnoringCase compares it: the text
// up to its first NUL byte with ASCII capitals made small. Two names match
// exactly when their folded forms are equal, so the folded form can key a
// hash index of names.
inline std::string FoldedName(const std::string& name) {
    std::string folded(name.c_str());
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Predicate for std::find_if over a list of named elements (anything with a
// public `name` text): matches the elements whose name equals the given text
// without regard to case.
template <class T>
class TStringCompare {
public:
    explicit TStringCompare(const std::string& name) : name_(name) {}

    bool operator()(const T& element) const { return NamesEqualIgnoringCase(element.name, name_); }

private:
    std::string name_;
};
